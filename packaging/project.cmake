# Release facts shared by the manual pages, the software-centre data and the package, and the
# function that builds a program's manual page. Included before the program folders.

# The software-centre id. The project has no web site yet, so the metainfo and the package
# give no address.
set(KRT01_APPSTREAM_ID org.example.krt01_configure)

# The licence (LICENSE, packaging/copyright), as every program's --version states it on the
# line after its name and version; help2man copies it into the manual pages. (No ";": CMake
# would take it for a list.)
set(KRT01_COPYRIGHT "Copyright 2026 The KRT-01 configure developers. Released under the MIT License.")

# packaging/changelog is the release record: its newest entry must carry the project version,
# and gives the release date and the package's maintainer.
file(READ ${PROJECT_SOURCE_DIR}/packaging/changelog KRT01_CHANGELOG)
if(NOT KRT01_CHANGELOG MATCHES "^krt01-configure \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with a krt01-configure entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog's newest entry is ${CMAKE_MATCH_1}, "
                      "the project version is ${PROJECT_VERSION}")
endif()
if(NOT KRT01_CHANGELOG MATCHES
   "\n -- ([^\n]+>)  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog's newest entry has no sign-off line")
endif()
set(KRT01_MAINTAINER "${CMAKE_MATCH_1}")
set(day ${CMAKE_MATCH_2})
set(month ${CMAKE_MATCH_3})
set(year ${CMAKE_MATCH_4})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${month} month)
math(EXPR month "${month} + 1")
string(REGEX REPLACE "^([0-9])$" "0\\1" month ${month})
string(REGEX REPLACE "^([0-9])$" "0\\1" day ${day})
set(KRT01_RELEASE_DATE ${year}-${month}-${day})

# Manual pages are made by help2man from each program's --help and --version texts:
#   krt01_man_page(TARGET DESCRIPTION "what it does, for the NAME line" [INCLUDE FILE])
# INCLUDE adds sections in help2man's include format ([ENVIRONMENT], [SEE ALSO], ...) that
# --help leaves out. The page is built with the program, gzipped and installed in section 1.
option(KRT01_MAN_PAGES "Build and install the manual pages (needs help2man)" ON)

function(krt01_man_page target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;INCLUDE" "")
  if(NOT arg_DESCRIPTION)
    message(FATAL_ERROR "krt01_man_page(${target}): DESCRIPTION is missing")
  endif()
  if(NOT KRT01_MAN_PAGES)
    return()
  endif()
  find_program(KRT01_HELP2MAN help2man REQUIRED)
  find_program(KRT01_GZIP gzip REQUIRED)
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
  set(include)
  if(arg_INCLUDE)
    set(include --include=${arg_INCLUDE})
  endif()
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${KRT01_HELP2MAN} --no-info --name=${arg_DESCRIPTION} ${include} --output=${page}
            $<TARGET_FILE:${target}>
    COMMAND ${KRT01_GZIP} -9nkf ${page}
    DEPENDS ${target} ${arg_INCLUDE}
    COMMENT "Manual page ${target}(1)"
    VERBATIM)
  add_custom_target(${target}-man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# Debian's build flags (dpkg-buildflags, with every hardening feature: the stack protector,
# _FORTIFY_SOURCE, format checks, read-only relocations bound at start), so that the package
# is built as Debian builds its own. Set before the compiler flags of the build type, which
# keep deciding the optimisation and the debug information. Left out of the sanitizer and
# fuzz builds: _FORTIFY_SOURCE gets in AddressSanitizer's way, and those builds are never
# packaged.
option(KRT01_DEB_BUILDFLAGS "Build with Debian's flags from dpkg-buildflags, where it is found" ON)
find_program(KRT01_DPKG_BUILDFLAGS dpkg-buildflags)
if(KRT01_DEB_BUILDFLAGS AND KRT01_DPKG_BUILDFLAGS AND NOT KRT01_SANITIZE AND NOT KRT01_FUZZ)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${KRT01_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE deb_${kind}
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  string(APPEND CMAKE_CXX_FLAGS " ${deb_CPPFLAGS} ${deb_CXXFLAGS}")
  foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${deb_LDFLAGS}")
  endforeach()
endif()
