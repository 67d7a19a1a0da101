# The Debian package, built by `cmake --build build --target package` as
# krt01-configure_<version>_amd64.deb: every installed program with its manual page, the
# desktop integration, the README and the documents in docs/, the copyright file and the Debian
# changelog. The package is made by the project itself (a native package, no Debian revision),
# so its changelog is changelog.gz.
# Included after the program folders, so that their install rules and run-time needs are known.

set(KRT01_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/krt01-configure)
install(FILES README.md DESTINATION ${KRT01_DOC_DIR})
# Every document the README links to in docs/, where its links find them.
file(GLOB KRT01_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${KRT01_DOCS} DESTINATION ${KRT01_DOC_DIR}/docs)
install(FILES packaging/copyright DESTINATION ${KRT01_DOC_DIR})
# Found already where the manual pages are built; looked up here for when they are not.
find_program(KRT01_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog changelog
  COMMAND ${KRT01_GZIP} -9nf changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  VERBATIM)
add_custom_target(krt01-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${KRT01_DOC_DIR})

# A stripped install (the package's, and `cmake --install --strip`) also loses the compiler's
# .comment notes, as Debian's own packages do: the programs are the files installed in bin.
install(CODE "set(KRT01_STRIP \"${CMAKE_STRIP}\")")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    # The manifest names each file where it is installed for, without the staging DESTDIR.
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      if(file MATCHES "/bin/[^/]+$")
        execute_process(COMMAND ${KRT01_STRIP} --remove-section=.comment $ENV{DESTDIR}${file}
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME krt01-configure)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${KRT01_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KRT01_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration tool for the KRT-01 signal generator")
set(CPACK_PACKAGE_DESCRIPTION
    "A small desktop tool that sets and checks the settings of a KRT-01, a
battery-powered signal generator on a serial port: the output frequencies
F1 to F4, the output level, the operating mode, a text label, the
generator number and the sync frequency, and its battery charge.

The package also holds krt01, the same exchanges from the command line for
scripts and test benches, with settings files in JSON, and krt01-sim, an
emulator of the generator on a pseudo-terminal, for trying the tool
without hardware.")
# Libraries the programs link to are found by dpkg-shlibdeps; what they load at run time is
# named by the program folders in the global property KRT01_RUNTIME_DEPENDS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_property(runtime_depends GLOBAL PROPERTY KRT01_RUNTIME_DEPENDS)
list(JOIN runtime_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The window runs on X11 without it; on a Wayland desktop Qt uses it when it is there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
