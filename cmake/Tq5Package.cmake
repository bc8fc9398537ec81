# What a Debian package installs, and the package itself (scripts/package runs
# cpack). The three programs go on the PATH; tq5config finds its help pages in
# the data folder (app/datafolder.cpp looks there when none lie beside it).
include(GNUInstallDirs)

# The package's maintainer: the Maintainer field, the changelog's trailer and
# the copyright file's contact. Packagers set their own.
set(TQ5_MAINTAINER "TQ5 Configuration developers <tq5config@example.org>"
    CACHE STRING "Maintainer of the Debian package: Name <mail address>")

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
install(FILES packaging/examples/80-can0.network DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Manual pages, changelog and copyright file, made in the build folder by the
# target tq5_package_files (part of all; scripts/package names it). The pages
# share their bus, trace and settings text through the common-*.roff pieces.
set(package_files_dir ${CMAKE_CURRENT_BINARY_DIR}/package-files)
set(man_dir ${PROJECT_SOURCE_DIR}/packaging/man)
foreach(piece options bus files)
  file(READ ${man_dir}/common-${piece}.roff man_common_${piece})
  string(STRIP "${man_common_${piece}}" man_common_${piece})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${man_dir}/common-${piece}.roff)
endforeach()
set(gzipped_files)
foreach(program tq5config tq5ctl tq5sim)
  set(TQ5_MAN_PROGRAM ${program})
  string(CONFIGURE "${man_common_options}" TQ5_MAN_OPTIONS @ONLY)
  string(CONFIGURE "${man_common_bus}" TQ5_MAN_BUS @ONLY)
  string(CONFIGURE "${man_common_files}" TQ5_MAN_FILES @ONLY)
  configure_file(${man_dir}/${program}.1.in ${package_files_dir}/${program}.1 @ONLY)
  list(APPEND gzipped_files ${program}.1)
endforeach()

# A native package's changelog; its newest entry must name this version.
file(STRINGS packaging/changelog.in changelog_top LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern ${PROJECT_VERSION})
if(NOT changelog_top MATCHES "^tq5config \\(${version_pattern}\\) ")
  message(FATAL_ERROR "The newest entry of packaging/changelog.in is not version ${PROJECT_VERSION}: add one on top")
endif()
configure_file(packaging/changelog.in ${package_files_dir}/changelog @ONLY)
list(APPEND gzipped_files changelog)
configure_file(packaging/copyright.in ${package_files_dir}/copyright @ONLY)

# gzip -9n: best compression, no name or time stamp, so the package is reproducible.
set(gzipped_paths)
foreach(file ${gzipped_files})
  add_custom_command(OUTPUT ${package_files_dir}/${file}.gz
                     COMMAND gzip -9nkf ${file}
                     DEPENDS ${package_files_dir}/${file}
                     WORKING_DIRECTORY ${package_files_dir}
                     VERBATIM)
  list(APPEND gzipped_paths ${package_files_dir}/${file}.gz)
endforeach()
add_custom_target(tq5_package_files ALL DEPENDS ${gzipped_paths})

install(FILES ${package_files_dir}/tq5config.1.gz ${package_files_dir}/tq5ctl.1.gz
              ${package_files_dir}/tq5sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${package_files_dir}/changelog.gz ${package_files_dir}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/tq5ctl.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tq5ctl)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tq5config)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TQ5_MAINTAINER}")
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
# Qt SQL loads its database drivers as plugins, which dpkg-shlibdeps cannot
# see: the history's SQLite file needs one, a team's PostgreSQL server the other.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libqt6sql6-psql")
set(CPACK_STRIP_FILES ON)
include(CPack)
