# What `cmake --install` puts where, and the Debian package made of it.
#
#   bin/l7
#   share/man/man1/l7.1.gz             English manual page
#   share/man/ru/man1/l7.1.gz          Russian manual page (UTF-8)
#   share/doc/l7/README.md
#   share/doc/l7/changelog.gz, copyright
#   share/doc/l7/examples/*.dat        the sample inputs, in code page 866
#   share/doc/l7/examples/utf-8/*.dat  the same in UTF-8
#   share/lintian/overrides/l7         the one lintian warning the package keeps

# The manual pages carry the project's version: they are configured into the
# build tree, laid out as a manual tree (MANPATH=build/man man l7 reads them).
set(L7_MAN_DIR ${PROJECT_BINARY_DIR}/man)
configure_file(doc/l7.1.in ${L7_MAN_DIR}/man1/l7.1 @ONLY)
configure_file(doc/l7.ru.1.in ${L7_MAN_DIR}/ru/man1/l7.1 @ONLY)
configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)

# The manual pages and the changelog are installed compressed, as Debian
# wants them: gzip -9n keeps no name or time, so the same text gives the same
# bytes.
find_program(L7_GZIP gzip REQUIRED)
set(L7_GZ_DIR ${PROJECT_BINARY_DIR}/gz)
set(l7_compressed)
foreach(pair "${L7_MAN_DIR}/man1/l7.1|man1/l7.1.gz" "${L7_MAN_DIR}/ru/man1/l7.1|ru/man1/l7.1.gz"
             "${PROJECT_BINARY_DIR}/debian/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 plain)
  list(GET pair 1 packed)
  get_filename_component(packed_dir ${L7_GZ_DIR}/${packed} DIRECTORY)
  add_custom_command(OUTPUT ${L7_GZ_DIR}/${packed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${packed_dir}
                     COMMAND ${L7_GZIP} -9nc ${plain} > ${L7_GZ_DIR}/${packed}
                     DEPENDS ${plain} VERBATIM)
  list(APPEND l7_compressed ${L7_GZ_DIR}/${packed})
endforeach()
add_custom_target(l7_compressed_docs ALL DEPENDS ${l7_compressed})

install(TARGETS l7 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${L7_GZ_DIR}/man1/l7.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${L7_GZ_DIR}/ru/man1/l7.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1)
install(FILES README.md ${L7_GZ_DIR}/changelog.gz cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.dat")
install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME l7)

# The Debian package: cpack --config build/CPackConfig.cmake, or the target
# "package". Its file is build/package/l7_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME l7)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "l7 developers <l7-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sports-section records: a data file, searches and a report")
set(CPACK_PACKAGE_DESCRIPTION
  "l7 keeps a binary data file of sports-section records (section, trainer,\n"
  "duration, cost of a lesson, number of sportsmen) and runs one fixed script\n"
  "over it: it creates the file from a text file, appends records, looks up\n"
  "trainers and sections, corrects costs in place and lists the file after\n"
  "each change. Every table and answer goes into a report drawn with box\n"
  "characters. The texts are in Russian, the files in code page 866.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries' packages, found by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The answer "y" opens the report in a text editor.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sensible-utils, editor")
include(CPack)
