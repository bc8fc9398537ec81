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
install(FILES packaging/examples/80-can0.network DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Manual pages, user guide, changelog and copyright file, made in the build
# folder (the manual pages and the guide when CMake configures, the .gz files
# by the target tq5_package_files, part of all; scripts/package names it).
set(package_files_dir ${CMAKE_CURRENT_BINARY_DIR}/package-files)

# The user guide is README.md without what only a clone has: the lines from
# "<!-- from a clone -->" to "<!-- end: from a clone -->" (building from the
# source, scripts/, build/ paths) are left out of the installed copy.
file(READ README.md user_guide)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
while(TRUE)
  string(FIND "${user_guide}" "<!-- from a clone -->\n" begin)
  if(begin EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${user_guide}" ${begin} -1 rest)
  string(FIND "${rest}" "<!-- end: from a clone -->\n" length)
  if(length EQUAL -1)
    message(FATAL_ERROR "README.md: a \"<!-- from a clone -->\" without its \"<!-- end: from a clone -->\"")
  endif()
  string(LENGTH "<!-- end: from a clone -->\n" marker)
  math(EXPR end "${begin} + ${length} + ${marker}")
  string(SUBSTRING "${user_guide}" 0 ${begin} head)
  string(SUBSTRING "${user_guide}" ${end} -1 tail)
  set(user_guide "${head}${tail}")
endwhile()
file(WRITE ${package_files_dir}/README.md "${user_guide}")
install(FILES ${package_files_dir}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The pages share their bus, trace and settings text through the common-*.roff
# pieces; common-history.roff (its ENVIRONMENT items, then after the line
# '.\" FILES' its FILES items) only for the programs with a history and a
# bus lock.
set(man_dir ${PROJECT_SOURCE_DIR}/packaging/man)
foreach(piece options bus files history)
  file(READ ${man_dir}/common-${piece}.roff man_common_${piece})
  string(STRIP "${man_common_${piece}}" man_common_${piece})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${man_dir}/common-${piece}.roff)
endforeach()
string(FIND "${man_common_history}" "\n.\\\" FILES\n" files_at)
if(files_at EQUAL -1)
  message(FATAL_ERROR "${man_dir}/common-history.roff has no line '.\\\" FILES'")
endif()
string(SUBSTRING "${man_common_history}" 0 ${files_at} man_history_environment)
math(EXPR files_at "${files_at} + 10")
string(SUBSTRING "${man_common_history}" ${files_at} -1 man_history_files)
set(gzipped_files)
foreach(program tq5config tq5ctl tq5sim)
  set(TQ5_MAN_PROGRAM ${program})
  if(program STREQUAL tq5sim)
    set(TQ5_MAN_HISTORY_ENVIRONMENT "")
    set(TQ5_MAN_HISTORY_FILES "")
  else()
    set(TQ5_MAN_HISTORY_ENVIRONMENT "${man_history_environment}")
    set(TQ5_MAN_HISTORY_FILES "${man_history_files}")
  endif()
  string(CONFIGURE "${man_common_options}" TQ5_MAN_OPTIONS @ONLY)
  string(CONFIGURE "${man_common_bus}" TQ5_MAN_BUS @ONLY)
  string(CONFIGURE "${man_common_files}" TQ5_MAN_FILES @ONLY)
  # A piece left out leaves an empty line, which roff would print.
  string(REGEX REPLACE "\n\n+" "\n" TQ5_MAN_FILES "${TQ5_MAN_FILES}")
  string(STRIP "${TQ5_MAN_FILES}" TQ5_MAN_FILES)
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
# One completion file serves the three programs; bash-completion loads it by
# the name typed, so it lies there under each name.
foreach(program tq5ctl tq5sim tq5config)
  install(FILES packaging/tq5.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
endforeach()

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
