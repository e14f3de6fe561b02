# SPDX-License-Identifier: GPL-2.0-or-later
# Run by `cmake --install` after every other install rule: writes the list of the files this
# install put in place (as CMake lists them, without DESTDIR) to DATA_DIR/orbfield/
# install-manifest.txt, itself included, for scripts/uninstall.cmake. Each install writes the
# list anew, so it always names what the last install of this prefix put there.
# Set by the caller: data_dir (GNUInstallDirs' value, relative to the prefix unless absolute).
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
if(IS_ABSOLUTE "${data_dir}")
  set(manifest "${data_dir}/orbfield/install-manifest.txt")
else()
  set(manifest "${CMAKE_INSTALL_PREFIX}/${data_dir}/orbfield/install-manifest.txt")
endif()
cmake_path(NORMAL_PATH manifest)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${manifest}")
list(REMOVE_DUPLICATES CMAKE_INSTALL_MANIFEST_FILES)
list(JOIN CMAKE_INSTALL_MANIFEST_FILES "\n" listed)
message(STATUS "Installing: $ENV{DESTDIR}${manifest}")
file(WRITE "$ENV{DESTDIR}${manifest}" "${listed}\n")
cmake_policy(POP)
