# SPDX-License-Identifier: GPL-2.0-or-later
# Loads a save the x86-64 build made (the shipped demo's first 25 s, tests/e2e/data) and checks
# that the run it gives is there the same: the load replays it checking every checkpoint and
# refuses it on the first difference, and the picture at 25 s after the load is byte for byte
# the one a playback of the shipped demo shows at 25 s.
#   cmake -DEMULATOR=a|b -DPROGRAM=orbfield -DSOURCE=tree -DWORK=folder -P save_and_load.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/load.script"
     "at 0.5s load ${SOURCE}/tests/e2e/data/save_at_25s.demo\n"
     "at 25s screenshot ${WORK}/loaded.png\nat 25.5s end\n")
file(WRITE "${WORK}/watch.script" "at 25s screenshot ${WORK}/watched.png\nat 25.5s end\n")
execute_process(COMMAND ${emulator} "${PROGRAM}" --headless --script "${WORK}/load.script"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the run loading the save ended with ${status}")
endif()
execute_process(
  COMMAND ${emulator} "${PROGRAM}" --headless --playback "${SOURCE}/demos/short_game.demo"
          --script "${WORK}/watch.script"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the playback ended with ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/loaded.png"
                        "${WORK}/watched.png" RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${WORK}/loaded.png differs from the playback's picture at 25 s")
endif()
