# SPDX-License-Identifier: GPL-2.0-or-later
# Removes what the last `cmake --install` of a build put in place, as its install_manifest.txt
# lists it, and then the folders that leaves empty below the install's prefix (never the prefix
# itself, nor a folder that still holds anything).
# Usage: cmake -DBUILD_DIR=build/release -P scripts/uninstall.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT BUILD_DIR)
  message(FATAL_ERROR "uninstall: give -DBUILD_DIR=the build that was installed")
endif()
set(manifest "${BUILD_DIR}/install_manifest.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "uninstall: ${manifest} is missing: nothing was installed from this build")
endif()
file(STRINGS "${manifest}" files)
include("${BUILD_DIR}/install_location.cmake")
set(prefix "${installed_destdir}${installed_prefix}")
cmake_path(NORMAL_PATH prefix)
string(REGEX REPLACE "/$" "" prefix "${prefix}")

set(folders "")
foreach(file IN LISTS files)
  set(file "${installed_destdir}${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
  cmake_path(GET file PARENT_PATH folder)
  list(APPEND folders "${folder}")
endforeach()

# Each file's folder, and the folders above it, while they are empty: a folder shared by two
# files goes with the second.
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  while(TRUE)
    cmake_path(IS_PREFIX prefix "${folder}" NORMALIZE below)
    if(NOT below OR folder STREQUAL prefix OR NOT IS_DIRECTORY "${folder}")
      break()
    endif()
    file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    if(left)
      break()
    endif()
    file(REMOVE_RECURSE "${folder}")
    cmake_path(GET folder PARENT_PATH folder)
  endwhile()
endforeach()
file(REMOVE "${manifest}")
