# SPDX-License-Identifier: GPL-2.0-or-later
# Run by the windows-x64 build's windows_packages target: lays out the files a player gets (the
# program, the shipped demo, the licences, notes and documents), zips them as the portable
# version, and has makensis build the installer of the same files.
# Set by the caller: SOURCE_DIR, PROGRAM, VERSION, HOMEPAGE, WORK, OUT_DIR, MAKENSIS, and ICON
# (empty where the build has no .ico).
cmake_minimum_required(VERSION 3.25)
set(name "orbfield-${VERSION}-windows-x64")
set(tree "${WORK}/${name}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${tree}/demos" "${tree}/docs/pictures" "${OUT_DIR}")
# Where each file comes from, and its name for a player on Windows.
set(files
  "${PROGRAM}|orbfield.exe"
  "${SOURCE_DIR}/demos/short_game.demo|demos/short_game.demo"
  "${SOURCE_DIR}/demos/short_game.script|demos/short_game.script"
  "${SOURCE_DIR}/README.md|README.md"
  "${SOURCE_DIR}/NEWS.md|NEWS.md"
  "${SOURCE_DIR}/LICENSE|LICENSE.txt"
  "${SOURCE_DIR}/tools/generate/font8x16-LICENSE|font8x16-LICENSE.txt")
# The README's links lead into docs/: the documents go beside it, with their pictures.
file(GLOB docs RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/docs/*.md" "${SOURCE_DIR}/docs/pictures/*.png")
foreach(doc IN LISTS docs)
  list(APPEND files "${SOURCE_DIR}/${doc}|${doc}")
endforeach()
set(install "!macro InstallFiles\n")
set(uninstall "!macro UninstallFiles\n")
set(folders)
set(bytes 0)
foreach(entry IN LISTS files)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 from)
  list(GET entry 1 to)
  file(COPY_FILE "${from}" "${tree}/${to}")
  file(SIZE "${from}" size)
  math(EXPR bytes "${bytes} + ${size}")
  cmake_path(GET to PARENT_PATH folder)
  string(REPLACE "/" "\\" to_windows "${to}")
  if(folder STREQUAL "")
    string(APPEND install "  SetOutPath \"$INSTDIR\"\n")
  else()
    string(REPLACE "/" "\\" folder "${folder}")
    string(APPEND install "  SetOutPath \"$INSTDIR\\${folder}\"\n")
    list(APPEND folders "${folder}")
  endif()
  string(APPEND install "  File \"${tree}/${to}\"\n")
  string(APPEND uninstall "  Delete \"$INSTDIR\\${to_windows}\"\n")
endforeach()
list(REMOVE_DUPLICATES folders)
# A folder goes after the ones within it.
list(REVERSE folders)
foreach(folder IN LISTS folders)
  string(APPEND uninstall "  RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
file(WRITE "${WORK}/files.nsh" "${install}!macroend\n${uninstall}!macroend\n")

file(REMOVE "${OUT_DIR}/${name}.zip")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUT_DIR}/${name}.zip" --format=zip "${name}"
                WORKING_DIRECTORY "${WORK}" COMMAND_ERROR_IS_FATAL ANY)

math(EXPR kilobytes "(${bytes} + 1023) / 1024")
set(icon_define)
if(ICON)
  set(icon_define "-DICON=${ICON}")
endif()
execute_process(
  COMMAND "${MAKENSIS}" -V2 -NOCD "-DVERSION=${VERSION}" "-DHOMEPAGE=${HOMEPAGE}"
          "-DOUTFILE=${OUT_DIR}/${name}-setup.exe" "-DTREE=${tree}" "-DFILES=${WORK}/files.nsh"
          "-DSIZE_KB=${kilobytes}" ${icon_define} "${SOURCE_DIR}/dist/windows/orbfield.nsi"
  COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "windows packages: ${OUT_DIR}/${name}-setup.exe and ${name}.zip")
