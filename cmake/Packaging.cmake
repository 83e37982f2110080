# Install rules and the Debian package.
#
#   cmake --install build --prefix /usr/local   installs the program, its
#                                               default template and the manual
#   cd build && cpack -G DEB                    builds quillmark_<version>_<arch>.deb
include(GNUInstallDirs)

install(TARGETS quillmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program reads html_head.txt from the working directory (or wherever
# /tpl= points) and has the shipped one built in for folders without it; the
# installed copy is a starting point for users' templates.
install(FILES ${PROJECT_SOURCE_DIR}/html_head.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/quillmark)
install(FILES ${PROJECT_SOURCE_DIR}/examples/sample.bbl DESTINATION ${CMAKE_INSTALL_DATADIR}/quillmark/examples)
install(FILES ${PROJECT_SOURCE_DIR}/docs/quillmark.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The values are written into CPackConfig.cmake as they are, escaped: the
# description's backslashes stay backslashes.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME quillmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillmark developers")
set(CPACK_PACKAGE_CONTACT "${QUILLMARK_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY quillmark)
set(CPACK_PACKAGE_FILE_NAME_DEFAULT ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME quillmark)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillmark developers <${QUILLMARK_CONTACT}>")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is the first line of the package description; CPack
# indents these lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Quillmark reads a thebibliography environment as BibTeX writes it, with
the \\BibAuthor, \\BibTitle, \\BibAnnote, \\BibUrl and \\BibSection macros,
and writes one HTML page: a contents list of the sections, then numbered,
linked entries. Cyrillic letter macros become Windows-1251 text.")
# dpkg-shlibdeps (from dpkg-dev) works out the library dependencies from the
# binary; without it the package names the shared libraries the program is
# linked against: the C library alone when the C++ runtime and libutf8proc
# are linked in.
find_program(QUILLMARK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUILLMARK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(QUILLMARK_RUNTIME_LINKED_IN)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libutf8proc2, libgcc-s1, libstdc++6")
endif()

include(CPack)
