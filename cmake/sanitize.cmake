# Sanitizer and fuzzing builds, each in a build folder of its own (the Makefile's test and
# test-sanitize targets make build-asan and build-tsan; make fuzz makes build-fuzz).
#
# VELKARI_SANITIZE=address,undefined or VELKARI_SANITIZE=thread instruments every target of the
# folder. VELKARI_FUZZ (clang only) instruments everything for libFuzzer's coverage and for
# AddressSanitizer and UndefinedBehaviorSanitizer, and builds the fuzz targets as fuzzers.
set(VELKARI_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread (empty: none)")
option(VELKARI_FUZZ "Build the fuzz targets as libFuzzer fuzzers (clang only)" OFF)

if(VELKARI_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELKARI_FUZZ needs clang (CC=clang-19 CXX=clang++-19)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VELKARI_SANITIZE)
  add_compile_options(-fsanitize=${VELKARI_SANITIZE} -fno-omit-frame-pointer)
  # Undefined behaviour stops the test that met it instead of printing a line CTest ignores.
  if(NOT VELKARI_SANITIZE STREQUAL "thread")
    add_compile_options(-fno-sanitize-recover=all)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Boost.Asio closes each handler call with a standalone fence, which ThreadSanitizer does
    # not model, and GCC warns about every one (an error here with -Werror). The hand-offs
    # those fences guard also pass through the scheduler's mutex, which it does model, so it
    # still sees them ordered and the warning says nothing about our own code.
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=${VELKARI_SANITIZE})
  # GCC's flow analysis sees the sanitizers' checks as paths on which libstdc++'s own members
  # are unset, and warns about code that is fine (its manual says so for -Wmaybe-uninitialized).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
