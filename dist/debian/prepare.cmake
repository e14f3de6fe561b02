# SPDX-License-Identifier: GPL-2.0-or-later
# Lays out debian/ in an unpacked source tree for dpkg-buildpackage: the files of dist/debian,
# with control naming the publisher's maintainer and home page, the changelog written from
# NEWS.md, and identity.cmake giving the build the publisher's identity. The facts come from a
# configured build's release-info.txt, so the package and that build agree.
# Usage: cmake -DTREE=unpacked-source -DINFO=build/release/release-info.txt \
#          -P dist/debian/prepare.cmake
cmake_minimum_required(VERSION 3.25)
include("${TREE}/cmake/release.cmake")
file(STRINGS "${INFO}" lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^([a-z_]+)=(.*)$")
    string(TOUPPER "ORBFIELD_${CMAKE_MATCH_1}" key)
    set(${key} "${CMAKE_MATCH_2}")
  endif()
endforeach()
orbfield_check_identity("${ORBFIELD_APPSTREAM_ID}" "${ORBFIELD_HOMEPAGE}"
                        "${ORBFIELD_SCREENSHOT_URL}" "${ORBFIELD_MAINTAINER}")

set(from "${TREE}/dist/debian")
set(to "${TREE}/debian")
file(REMOVE_RECURSE "${to}")
file(COPY "${from}/rules" "${from}/copyright" "${from}/source" DESTINATION "${to}")
configure_file("${from}/control.in" "${to}/control" @ONLY)

orbfield_read_news("${TREE}/NEWS.md")
list(GET news_versions 0 newest)
if(NOT newest STREQUAL ORBFIELD_VERSION)
  message(FATAL_ERROR "prepare: NEWS.md's newest release is ${newest}, the build's ${ORBFIELD_VERSION}")
endif()
orbfield_news_debian(orbfield "${ORBFIELD_MAINTAINER}" changelog)
file(WRITE "${to}/changelog" "${changelog}")

set(identity "")
foreach(setting ORBFIELD_APPSTREAM_ID ORBFIELD_HOMEPAGE ORBFIELD_SCREENSHOT_URL ORBFIELD_MAINTAINER)
  string(APPEND identity "set(${setting} [==[${${setting}}]==] CACHE STRING \"\")\n")
endforeach()
file(WRITE "${to}/identity.cmake" "${identity}")
