# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: `cmake --build build --target package` (or `cpack -G DEB` in the build
# folder) makes build/kestrune_<version>_<arch>.deb from what the install() rules install
# (the two programs, the resources, the desktop entry, icons, metainfo and man pages), with
# /usr as its prefix, and Debian's copyright file and changelog. Tests, benchmarks and build
# tools have no install rule and stay out (tests/package checks the package's file list).
#
# Depends: what dpkg-shlibdeps (dpkg-dev) finds the installed programs linked against, plus
# ffmpeg, whose ffmpeg and ffprobe programs Kestrune runs for extraction and rendering.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR BKW)
set(KESTRUNE_PACKAGE_MAINTAINER "Kestrune maintainers <maintainers@kestrune.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${KESTRUNE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRUNE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "syncs film clips on the SMPTE LTC timecode in their audio")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
Kestrune reads SMPTE linear timecode (LTC) from the sound of camera clips and
audio recordings with its own decoder, and syncs clips without timecode of
their own to those clips. It writes the synced day as Final Cut Pro 7 XML and
FCPXML timelines, renders the clips with their matched sound through FFmpeg,
and writes the timecode found into QuickTime, MXF and Broadcast WAV files,
keeping a backup of QuickTime movies.
.
The package holds the desktop program (kestrune) and the command-line front
(kestrune-cli), which runs the same steps and prints its results as JSON.]=])
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(EXISTS ${CMAKE_SOURCE_DIR}/LICENSE)
  set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
endif()

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
find_program(KESTRUNE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT KESTRUNE_DPKG_SHLIBDEPS)
  message(STATUS "dpkg-shlibdeps not found: install dpkg-dev to make the Debian package")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS ffmpeg)
# the copyright file and changelog Debian asks for, compressed manual pages: added to the
# staged tree only, a plain install stays as the install rules make it
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-staging.cmake)
set(CPACK_KESTRUNE_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
if(DEFINED KESTRUNE_RELEASE_DATE)
  execute_process(COMMAND date -u -R -d "${KESTRUNE_RELEASE_DATE}"
    OUTPUT_VARIABLE CPACK_KESTRUNE_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT CPACK_KESTRUNE_CHANGELOG_DATE)
  string(TIMESTAMP CPACK_KESTRUNE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
# control files with the modes dpkg-deb itself would give them (0644, scripts 0755)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# the package is the whole install: no per-component packages
set(CPACK_DEB_COMPONENT_INSTALL OFF)

include(CPack)
