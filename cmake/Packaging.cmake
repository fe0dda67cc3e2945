# The Debian package (cpack -G DEB, see scripts/package.sh).
#
# The program reads and writes mac.txt beside itself, so it lives in a folder of its own under /opt, owned by
# root; only the data files there are writable, by the group below (set by postinst). The package never carries
# mac.txt: an example address could end up in real devices, and an upgrade must never touch the real file.
set(MACWRITER_PACKAGE mac-writer)
set(MACWRITER_GROUP mac-writer)
set(MACWRITER_DIR opt/${MACWRITER_PACKAGE})

# Installing must not rebuild everything: the package takes what the build made.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# The programs a line uses; the test tools (devsim, vtdump, vtscreen) stay in the build folder.
set(package_programs mac-writer)
foreach(tool mac-station)
  if(TARGET ${tool})
    list(APPEND package_programs ${tool})
  endif()
endforeach()
install(TARGETS ${package_programs} RUNTIME DESTINATION ${MACWRITER_DIR})

# Launchers on the PATH are links: the program finds its folder through /proc/self/exe, which follows them.
set(launcher_dir ${CMAKE_BINARY_DIR}/package/bin)
file(MAKE_DIRECTORY ${launcher_dir})
foreach(program mac-writer mac-station)
  if(TARGET ${program})
    file(CREATE_LINK /${MACWRITER_DIR}/${program} ${launcher_dir}/${program} SYMBOLIC)
    install(FILES ${launcher_dir}/${program} DESTINATION usr/bin)
  endif()
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/packaging/mac-writer.desktop DESTINATION usr/share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/app-icon.xpm DESTINATION usr/share/pixmaps RENAME mac-writer.xpm)
install(FILES ${CMAKE_SOURCE_DIR}/resources/app-icon.svg DESTINATION usr/share/icons/hicolor/scalable/apps
        RENAME mac-writer.svg)

# Manual pages of the programs on the PATH, with the version filled in.
foreach(program mac-writer mac-station)
  if(TARGET ${program})
    configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${program}.1 ${CMAKE_BINARY_DIR}/package/man/${program}.1 @ONLY)
    execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/package/man/${program}.1 COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${CMAKE_BINARY_DIR}/package/man/${program}.1.gz DESTINATION usr/share/man/man1)
  endif()
endforeach()

# The program keeps mac.txt beside itself, so it lives in /opt; lintian is told that this is meant.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides DESTINATION usr/share/lintian/overrides
        RENAME ${MACWRITER_PACKAGE})

# The maintainer named in the package and its changelog: the plant's own address belongs here.
set(MACWRITER_MAINTAINER "Production engineering <production-engineering@quorvel.example>"
    CACHE STRING "Maintainer of the Debian package, \"Name <address>\"")

# Debian's documentation of every package: its copyright, and its changelog compressed (a native package's is
# changelog.gz: the version has no Debian revision).
set(package_doc usr/share/doc/${MACWRITER_PACKAGE})
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/package/changelog COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/package/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
        DESTINATION ${package_doc})

set(package_scripts ${CMAKE_BINARY_DIR}/package/debian)
foreach(script postinst postrm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/${script}.in ${package_scripts}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${MACWRITER_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${MACWRITER_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Writes MAC addresses into devices over a serial line")
# Lines of the extended description stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "A window with the device's console in a VT100 terminal and a button that\n"
    "sends the next address from mac.txt, kept beside the program in\n"
    "/opt/${MACWRITER_PACKAGE}, and mac-station, the same exchange without a\n"
    "window. Members of the group ${MACWRITER_GROUP} may issue addresses.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the binaries do not link but Qt loads at run time: the X11 platform plugin, and the fonts the layout names
# (Liberation for the terminal and the Latin texts, Nanum for the Korean ones). groupadd comes from passwd.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation, fonts-nanum, passwd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${package_scripts}/postinst ${package_scripts}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
