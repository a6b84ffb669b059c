# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, see packaging.cmake) on the staged package tree,
# after the install rules and before the .deb is made: what Debian asks of a package and a
# plain install does not need.
#   - the copyright file and a changelog in /usr/share/doc/kestrune
#   - manual pages and that changelog compressed with gzip -9n (no name, no time stamp)
set(doc "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
configure_file("${CPACK_KESTRUNE_DEBIAN_DIR}/copyright" "${doc}/copyright" COPYONLY)
file(WRITE "${doc}/changelog"
  "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) stable; urgency=medium\n\n"
  "  * Kestrune ${CPACK_PACKAGE_VERSION}, built from its sources.\n\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${CPACK_KESTRUNE_CHANGELOG_DATE}\n")

file(GLOB_RECURSE manpages LIST_DIRECTORIES false
  "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/*")
list(FILTER manpages EXCLUDE REGEX "\\.gz$")
foreach(f IN LISTS manpages ITEMS "${doc}/changelog")
  execute_process(COMMAND gzip -9nf "${f}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9nf ${f} failed")
  endif()
endforeach()
