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
    ${PROJECT_SOURCE_DIR}/src/app/window_background.cpp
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

  # The window and file icon, as the executable's resource 1, and the application manifest
  # (resource type 24, the one the system reads when it starts a program).
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/velkari.rc CONTENT
    "1 ICON \"${PROJECT_SOURCE_DIR}/icons/icon.ico\"\n1 24 \"${PROJECT_SOURCE_DIR}/src/platform/windows/velkari.manifest\"\n")
  set_source_files_properties(${CMAKE_BINARY_DIR}/velkari.rc PROPERTIES
    OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/icons/icon.ico;${PROJECT_SOURCE_DIR}/src/platform/windows/velkari.manifest")

  add_library(velkari_host STATIC
    ${PROJECT_SOURCE_DIR}/src/assets/embedded.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/environment_options.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/shell.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/shell_bridge.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/shell_dialogs.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/shell_drop.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/windows/shell_policy.cpp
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

# The per-user installer (NSIS, packaging/windows/velkari.nsi): the product, the WebView2
# loader and the daemon, stripped, in build-windows/installer/velkari-setup.exe. The loader that
# ships is Microsoft's WebView2Loader.dll (x64) from the WebView2 SDK, named by
# VELKARI_WEBVIEW2_LOADER; this machine cannot fetch the SDK, so without it the installer holds
# the tests' stand-in loader and is fit for tests only (scripts/package-windows names it so).
# Its runtime check alone is built as a small program for the installer test.
find_program(VELKARI_MAKENSIS makensis)
if(TARGET velkari-desktop AND VELKARI_MAKENSIS)
  set(VELKARI_WEBVIEW2_LOADER "" CACHE FILEPATH "Microsoft's WebView2Loader.dll (x64) for the installer; empty: the tests' stand-in")
  if(VELKARI_WEBVIEW2_LOADER)
    set(velkari_loader ${VELKARI_WEBVIEW2_LOADER})
  else()
    set(velkari_loader $<TARGET_FILE:fake_webview2_loader>)
  endif()
  set(velkari_stage ${CMAKE_BINARY_DIR}/installer/stage)
  set(velkari_setup ${CMAKE_BINARY_DIR}/installer/velkari-setup.exe)
  set(velkari_nsis ${PROJECT_SOURCE_DIR}/packaging/windows)
  add_custom_command(OUTPUT ${velkari_setup}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${velkari_stage}
    COMMAND ${CMAKE_STRIP} -o ${velkari_stage}/velkari-desktop.exe $<TARGET_FILE:velkari-desktop>
    COMMAND ${CMAKE_STRIP} -o ${velkari_stage}/velkari.exe $<TARGET_FILE:velkari_daemon_win>
    COMMAND ${CMAKE_COMMAND} -E copy ${velkari_loader} ${velkari_stage}/WebView2Loader.dll
    COMMAND ${VELKARI_MAKENSIS} -V2 -INPUTCHARSET UTF8 -WX "-X!addincludedir ${velkari_nsis}"
      -DVERSION=${PROJECT_VERSION} -DDESKTOP_EXE=${velkari_stage}/velkari-desktop.exe -DDAEMON_EXE=${velkari_stage}/velkari.exe
      -DLOADER_DLL=${velkari_stage}/WebView2Loader.dll -DICON=${PROJECT_SOURCE_DIR}/icons/icon.ico -DOUTFILE=${velkari_setup}
      ${velkari_nsis}/velkari.nsi
    DEPENDS velkari-desktop velkari_daemon_win fake_webview2_loader ${velkari_loader} ${velkari_nsis}/velkari.nsi ${velkari_nsis}/webview2.nsh
      ${PROJECT_SOURCE_DIR}/icons/icon.ico
    COMMENT "Building the Windows installer"
    VERBATIM)
  set(velkari_check ${CMAKE_BINARY_DIR}/installer/runtime_check.exe)
  add_custom_command(OUTPUT ${velkari_check}
    COMMAND ${VELKARI_MAKENSIS} -V2 -INPUTCHARSET UTF8 -WX "-X!addincludedir ${velkari_nsis}" -DOUTFILE=${velkari_check}
      ${PROJECT_SOURCE_DIR}/tests/installer/runtime_check.nsi
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/installer/runtime_check.nsi ${velkari_nsis}/webview2.nsh
    VERBATIM)
  add_custom_target(velkari-installer DEPENDS ${velkari_setup} ${velkari_check})
endif()
