# The installed layout and the Debian package (`make package`, CPack).
#   <prefix>/bin/velkari-desktop                 the product executable
#   <prefix>/share/velkari-desktop/velkari       the daemon, where the host's resource-directory
#                                                rule looks first (<exe>/../share/velkari-desktop)
#   <prefix>/share/applications/…desktop         the menu entry
#   <prefix>/share/icons/hicolor/<size>/apps/    the icon in the sizes we draw it in
#   <prefix>/share/doc/velkari-desktop/fonts/    the licences of the faces built into the page
#   <prefix>/share/doc/velkari-desktop/code/     the licences of the code highlighter built into it
# Only these are installed: test and bench executables have no install rules.
include(GNUInstallDirs)

install(TARGETS velkari-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velkari RUNTIME DESTINATION ${CMAKE_INSTALL_DATADIR}/velkari-desktop)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/pro.brannock.velkari.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(icon "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
    RENAME velkari-desktop.png)
endforeach()
# The page embeds faces from these font packages (npm ci puts them under ui/node_modules); their
# licence asks that its text travel with the fonts.
foreach(face "jetbrains-mono;JetBrains-Mono" "fraunces;Fraunces")
  list(GET face 0 package)
  list(GET face 1 name)
  install(FILES ${PROJECT_SOURCE_DIR}/ui/node_modules/@fontsource-variable/${package}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velkari-desktop/fonts
    RENAME ${name}-OFL.txt)
endforeach()
# The page also embeds the code highlighter and its grammars; their licences ask that their
# notices travel with the program.
install(FILES ${PROJECT_SOURCE_DIR}/ui/node_modules/highlight.js/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velkari-desktop/code
  RENAME highlight.js-BSD-3-Clause.txt)
install(FILES ${PROJECT_SOURCE_DIR}/ui/node_modules/lowlight/license
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velkari-desktop/code
  RENAME lowlight-MIT.txt)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velkari-desktop)
set(CPACK_PACKAGE_VENDOR "Brannock")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the Velkari AI assistant")
set(CPACK_PACKAGE_CONTACT "Velkari Desktop developers <desktop@velkari.pro>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the executables link come from dpkg-shlibdeps. The web view also needs programs it
# only starts: bubblewrap and xdg-dbus-proxy for the web content sandbox, which the host refuses
# to run without, and xdg-open for the addresses the page hands to the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy, xdg-utils")
include(CPack)
