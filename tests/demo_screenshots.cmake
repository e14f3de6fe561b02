# SPDX-License-Identifier: GPL-2.0-or-later
# Plays the shipped demo back with a script that takes the README's two screenshots, and checks
# that each is byte for byte the picture in demos/: palette, attributes and PNG encoding.
#   cmake -DEMULATOR=a|b -DPROGRAM=orbfield -DSOURCE=tree -DWORK=folder -P demo_screenshots.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/shots.script"
     "at 12s screenshot ${WORK}/play.png\nat 40s screenshot ${WORK}/game_over.png\n")
execute_process(
  COMMAND ${emulator} "${PROGRAM}" --headless --playback "${SOURCE}/demos/short_game.demo"
          --script "${WORK}/shots.script"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the playback with screenshots ended with ${status}")
endif()
foreach(picture play.png game_over.png)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/${picture}"
                          "${SOURCE}/demos/${picture}" RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${WORK}/${picture} differs from demos/${picture}")
  endif()
endforeach()
