# What a Debian package installs, and the package itself (scripts/package runs
# cpack). The three programs go on the PATH; tq5config finds its help pages in
# the data folder (app/datafolder.cpp looks there when none lie beside it).
include(GNUInstallDirs)

install(TARGETS tq5config tq5ctl tq5sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES app/help/100.html app/help/200.html
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tq5config/TQ5Config.help)
install(FILES packaging/tq5config.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/tq5config.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES packaging/tq5config-48.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
        RENAME tq5config.png)
install(FILES packaging/tq5config-256.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME tq5config.png)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tq5config)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TQ5 Configuration developers <tq5config@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TQ5 Beacon Receiver configuration tool, simulator and command line")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "tq5config reads, edits and sends the configuration of a TQ5 Beacon Receiver\n"
       "on a CAN bus (any Qt SerialBus plugin, e.g. socketcan). tq5ctl does the same\n"
       "from scripts; tq5sim is a simulated receiver that joins a bus.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The Qt 6 libraries (Widgets, SerialBus with its plugins) come from Debian;
# dpkg-shlibdeps names the exact packages and versions.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
