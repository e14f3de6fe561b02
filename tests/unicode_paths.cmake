# SPDX-License-Identifier: GPL-2.0-or-later
# A player whose files lie in a folder named outside ASCII: the script named on the command line
# is read, and the screenshot it names and the demo the command line names are written, at those
# very names (on Windows the command line and the file system speak UTF-16, and the program's
# own text is UTF-8).
#   cmake -DEMULATOR=a|b -DPROGRAM=orbfield -DWORK=folder -P unicode_paths.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${WORK}")
set(folder "${WORK}/Zoë 小明")
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${folder}/title.script" "at 1s screenshot ${folder}/title.png\nat 1s end\n")
execute_process(
  COMMAND ${emulator} "${PROGRAM}" --headless --script "${folder}/title.script"
          --record "${folder}/title.demo"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the run in ${folder} ended with ${status}")
endif()
foreach(made title.png title.demo)
  if(NOT EXISTS "${folder}/${made}")
    file(GLOB_RECURSE found RELATIVE "${WORK}" "${WORK}/*")
    message(FATAL_ERROR "no ${folder}/${made}; the folder holds: ${found}")
  endif()
endforeach()
