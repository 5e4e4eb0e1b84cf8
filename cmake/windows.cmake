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

# The Windows host: the portable app code, the Brotli decoder, the UI table and the WebView2
# shell. The UI is built and embedded by a Linux build of this tree (its embed tool is a
# program for the build machine), named by VELKARI_NATIVE_BUILD; without one the host is left
# out and the command tests still build.
enable_language(RC)
set(VELKARI_NATIVE_BUILD "" CACHE PATH "A Linux build folder of this tree, whose embed tool and built UI the Windows host takes")
set(VELKARI_BROTLI_SOURCE /usr/local/src/velkari-brotli CACHE PATH "Debian's brotli source, fetched by scripts/setup")

if(VELKARI_NATIVE_BUILD AND EXISTS ${VELKARI_NATIVE_BUILD}/tools/embed/velkari-embed AND EXISTS ${VELKARI_NATIVE_BUILD}/ui-dist/index.html
   AND EXISTS ${VELKARI_BROTLI_SOURCE}/c/dec/decode.c)
  # Only the decoder: the host never compresses.
  file(GLOB velkari_brotli_sources ${VELKARI_BROTLI_SOURCE}/c/common/*.c ${VELKARI_BROTLI_SOURCE}/c/dec/*.c)
  add_library(velkari_brotli_decoder STATIC ${velkari_brotli_sources})
  target_include_directories(velkari_brotli_decoder SYSTEM PUBLIC ${VELKARI_BROTLI_SOURCE}/c/include)
  target_compile_options(velkari_brotli_decoder PRIVATE -w)

  add_library(velkari_app STATIC
    ${PROJECT_SOURCE_DIR}/src/app/bridge.cpp
    ${PROJECT_SOURCE_DIR}/src/app/config.cpp
    ${PROJECT_SOURCE_DIR}/src/app/dispatch.cpp
    ${PROJECT_SOURCE_DIR}/src/app/drag_drop.cpp
    ${PROJECT_SOURCE_DIR}/src/app/facilities.cpp
    ${PROJECT_SOURCE_DIR}/src/app/facility_runner.cpp
    ${PROJECT_SOURCE_DIR}/src/app/page_scripts.cpp
    ${PROJECT_SOURCE_DIR}/src/app/rules.cpp
    ${PROJECT_SOURCE_DIR}/src/app/work_queue.cpp
    ${PROJECT_SOURCE_DIR}/src/assets/assets.cpp)
  target_include_directories(velkari_app PUBLIC ${PROJECT_SOURCE_DIR}/src)
  find_package(Threads REQUIRED)
  target_link_libraries(velkari_app PUBLIC velkari_commands velkari_brotli_decoder Threads::Threads)
  target_compile_definitions(velkari_app PRIVATE
    VELKARI_VERSION_VALUE="${PROJECT_VERSION}"
    VELKARI_SERVICE_ORIGIN_VALUE="${VELKARI_SERVICE_ORIGIN}"
    VELKARI_DEV_SERVER_VALUE=$<BOOL:${VELKARI_DEV_SERVER}>)
  velkari_warnings(velkari_app)

  add_executable(velkari-embed IMPORTED)
  set_target_properties(velkari-embed PROPERTIES IMPORTED_LOCATION ${VELKARI_NATIVE_BUILD}/tools/embed/velkari-embed)
  include(${PROJECT_SOURCE_DIR}/cmake/embed.cmake)
  velkari_embed_table(velkari_ui_table ui INPUT ${VELKARI_NATIVE_BUILD}/ui-dist DEPENDS ${VELKARI_NATIVE_BUILD}/ui-dist.stamp)

  # The window and file icon, as the executable's resource 1.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/velkari.rc CONTENT "1 ICON \"${PROJECT_SOURCE_DIR}/icons/icon.ico\"\n")

  add_library(velkari_host STATIC
    ${PROJECT_SOURCE_DIR}/src/assets/embedded.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/environment_options.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/shell.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/shell_bridge.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/shell_dialogs.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/shell_drop.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/shell_scheme.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/shell_view.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/shell_window.cpp)
  target_link_libraries(velkari_host PUBLIC velkari_app velkari_ui_table dwmapi shlwapi gdi32)
  velkari_warnings(velkari_host)

  # The product, and the automation executable the shell tests drive (it may write the
  # addresses it would open to a file instead of opening them).
  foreach(variant Product Automation)
    if(variant STREQUAL Product)
      set(name velkari-desktop)
    else()
      set(name velkari-desktop-test)
    endif()
    add_executable(${name} WIN32 ${PROJECT_SOURCE_DIR}/src/main.cpp ${CMAKE_BINARY_DIR}/velkari.rc)
    target_link_libraries(${name} PRIVATE velkari_host)
    target_compile_definitions(${name} PRIVATE VELKARI_HOST_VARIANT=${variant})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    velkari_warnings(${name})
  endforeach()

  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows-shell ${CMAKE_BINARY_DIR}/tests/windows-shell)
else()
  message(STATUS "Windows host left out: VELKARI_NATIVE_BUILD must name a built Linux folder, and scripts/setup must have fetched the brotli source")
endif()
