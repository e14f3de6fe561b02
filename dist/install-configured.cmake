# SPDX-License-Identifier: GPL-2.0-or-later
# Run by `cmake --install`: the menu entry and the man page name where the program is installed,
# so they are written as they are installed, for the prefix of this install (--prefix, DESTDIR).
# Set by the caller: source_dir, binary_dir, version, release_date, appstream_id (the menu
# entry's name), bin_dir, data_dir, doc_dir, man_dir
# (GNUInstallDirs' values, relative to the prefix unless absolute).

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

function(below_prefix dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

below_prefix("${bin_dir}" bin)
below_prefix("${data_dir}" data)
below_prefix("${doc_dir}" doc)
below_prefix("${man_dir}" man)
cmake_path(NORMAL_PATH bin)

# A menu started from a desktop session has the system's PATH, without ~/.local/bin unless the
# login added it; a program installed anywhere else is named by its whole path.
set(default_path /usr/local/bin /usr/bin /bin /usr/local/games /usr/games)
file(READ "${source_dir}/dist/orbfield.desktop" entry)
if(NOT bin IN_LIST default_path)
  set(program "${bin}/orbfield")
  string(REPLACE "%" "%%" program "${program}")
  # The menu entry's Exec quoting: a path with anything beyond these characters is quoted,
  # with ", `, $ and \ escaped, and each backslash doubled again for the file's string rules.
  if(NOT program MATCHES "^[A-Za-z0-9/._+-]+$")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" program "${program}")
    string(REPLACE "\\" "\\\\" program "${program}")
    set(program "\"${program}\"")
  endif()
  string(REGEX REPLACE "\nExec=orbfield\n" "\nExec=${program}\n" entry "${entry}")
endif()
# Named by the AppStream id, as the metainfo's launchable and software centres expect.
file(WRITE "${binary_dir}/dist/${appstream_id}.desktop" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${binary_dir}/dist/${appstream_id}.desktop")

set(ORBFIELD_VERSION "${version}")
set(ORBFIELD_RELEASE_DATE "${release_date}")
set(ORBFIELD_DATA_DIR "${data}/orbfield")
set(ORBFIELD_DOC_DIR "${doc}")
file(READ "${source_dir}/dist/orbfield.6" page)
string(CONFIGURE "${page}" page @ONLY)
file(WRITE "${binary_dir}/dist/orbfield.6" "${page}")
file(INSTALL DESTINATION "${man}/man6" TYPE FILE FILES "${binary_dir}/dist/orbfield.6")

cmake_policy(POP)
