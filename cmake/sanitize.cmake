# Sanitizer and fuzzing builds.
#
# VELKARI_SANITIZE=address,undefined or VELKARI_SANITIZE=thread instruments every target of the
# build folder (make test-sanitize uses its own folders for them). VELKARI_FUZZ (clang only)
# instruments everything for libFuzzer's coverage and builds the fuzz targets as fuzzers.
#
# Independently of those, velkari_sanitized_clone() makes a second, AddressSanitizer and
# UndefinedBehaviorSanitizer build of one target inside an ordinary build folder, so that the
# ordinary `make test` runs the host's and the commands' tests under the sanitizers too.
set(VELKARI_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread (empty: none)")
option(VELKARI_FUZZ "Build the fuzz targets as libFuzzer fuzzers (clang only)" OFF)

set(VELKARI_ASAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

if(VELKARI_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELKARI_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VELKARI_SANITIZE)
  add_compile_options(-fsanitize=${VELKARI_SANITIZE} -fno-omit-frame-pointer)
  if(NOT VELKARI_SANITIZE STREQUAL "thread")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
  add_link_options(-fsanitize=${VELKARI_SANITIZE})
endif()

# velkari_sanitized_clone(<new> <original> [REPLACE <dependency> <replacement> ...])
# Compiles <original>'s sources again as <new> with the sanitizer flags, with the same include
# folders, definitions and options, linking the given replacements instead of dependencies
# that have sanitized clones of their own.
function(velkari_sanitized_clone new original)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "REPLACE")
  get_target_property(type ${original} TYPE)
  get_target_property(sources ${original} SOURCES)
  get_target_property(dir ${original} SOURCE_DIR)
  set(absolute)
  foreach(source IN LISTS sources)
    if(IS_ABSOLUTE "${source}" OR source MATCHES "^\\$<")
      list(APPEND absolute "${source}")
    else()
      list(APPEND absolute "${dir}/${source}")
    endif()
  endforeach()
  if(type STREQUAL "EXECUTABLE")
    add_executable(${new} ${absolute})
  else()
    add_library(${new} STATIC ${absolute})
  endif()
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS
                   INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS
                   LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(value ${original} ${property})
    if(value)
      set(index 0)
      list(LENGTH arg_REPLACE count)
      while(index LESS count)
        list(GET arg_REPLACE ${index} from)
        math(EXPR next "${index} + 1")
        list(GET arg_REPLACE ${next} to)
        list(TRANSFORM value REPLACE "^${from}$" "${to}")
        math(EXPR index "${index} + 2")
      endwhile()
      set_property(TARGET ${new} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  target_compile_options(${new} PRIVATE ${VELKARI_ASAN_FLAGS})
  target_link_options(${new} PUBLIC -fsanitize=address,undefined)
endfunction()
