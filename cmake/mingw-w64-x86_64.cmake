# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix thread model, so that the C++
# thread library is complete). Usage:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELKARI_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELKARI_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKARI_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKARI_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VELKARI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static runtime: the programs run under wine (and on a clean Windows) without mingw's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
