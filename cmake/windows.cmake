# The Windows build: the portable command code with the Win32 os layer, the Windows reference
# daemon, and the command tests, which scripts/test-windows runs under wine. The GTK shell and
# the UI are not part of it.

# nlohmann_json is header-only; the cross-build uses the system's copy through a folder that
# holds nothing else, so no other Linux header can leak into a Windows compile.
set(velkari_json_include ${CMAKE_BINARY_DIR}/nlohmann-include)
if(NOT EXISTS ${velkari_json_include}/nlohmann)
  file(MAKE_DIRECTORY ${velkari_json_include})
  file(CREATE_LINK /usr/include/nlohmann ${velkari_json_include}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json_cross INTERFACE)
target_include_directories(nlohmann_json_cross SYSTEM INTERFACE ${velkari_json_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_cross)

# GoogleTest from the sources Debian ships, built with the cross compiler.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

add_subdirectory(${PROJECT_SOURCE_DIR}/src/commands ${CMAKE_BINARY_DIR}/src/commands)
add_subdirectory(${PROJECT_SOURCE_DIR}/reference/daemon/windows ${CMAKE_BINARY_DIR}/reference/daemon/windows)
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/commands ${CMAKE_BINARY_DIR}/tests/commands)
