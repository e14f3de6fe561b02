# SPDX-License-Identifier: GPL-2.0-or-later
# The shipped demo played back into a second of lossless clip and of GIF around the README's
# first picture: the picture each shows at 12 s is the screenshot taken there, doubled, pixel
# for pixel, as this machine's own ffmpeg decodes them. A build that writes no clips says so
# in one line with exit code 2.
#   cmake -DEMULATOR=a|b -DPROGRAM=orbfield -DSOURCE=tree -DWORK=folder -DFFMPEG=ffmpeg
#         -DFORMATS=mkv|gif -P clips.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" formats "${FORMATS}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(demo "${SOURCE}/demos/short_game.demo")

if(NOT formats)
  execute_process(COMMAND ${emulator} "${PROGRAM}" --headless --playback "${demo}"
                          --video "${WORK}/none.mkv"
                  RESULT_VARIABLE status ERROR_VARIABLE said)
  if(NOT status EQUAL 2 OR NOT said MATCHES "this build has no video")
    message(FATAL_ERROR "a build without clips ended with ${status}: ${said}")
  endif()
  return()
endif()

file(WRITE "${WORK}/shot.script" "at 12s screenshot ${WORK}/shot.png\n")
foreach(format IN LISTS formats)
  set(clip "${WORK}/part.${format}")
  execute_process(
    COMMAND ${emulator} "${PROGRAM}" --headless --playback "${demo}" --script "${WORK}/shot.script"
            --video "${clip}" --from 11.5 --to 12.5
    RESULT_VARIABLE status ERROR_VARIABLE said)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the clip ${clip} ended with ${status}: ${said}")
  endif()
  # 0.5 s into the clip: picture 30 of its sixtieths, or 50 of a GIF's hundredths.
  if(format STREQUAL "gif")
    set(select "fps=100,select=eq(n\\,50)")
  else()
    set(select "fps=60,select=eq(n\\,30)")
  endif()
  execute_process(COMMAND "${FFMPEG}" -v error -i "${clip}" -map 0:v -vf "${select}" -frames:v 1
                          -f rawvideo -pix_fmt rgb24 -y "${WORK}/${format}.rgb"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ffmpeg could not decode ${clip}")
  endif()
endforeach()
# The screenshot doubled: made RGB first, so that the scaling only repeats pixels.
execute_process(COMMAND "${FFMPEG}" -v error -i "${WORK}/shot.png" -vf
                        "format=rgb24,scale=iw*2:ih*2:flags=neighbor" -f rawvideo -pix_fmt rgb24
                        -y "${WORK}/shot.rgb"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ffmpeg could not read ${WORK}/shot.png")
endif()
foreach(format IN LISTS formats)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/${format}.rgb"
                          "${WORK}/shot.rgb" RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "the .${format} clip's picture at 12 s is not the screenshot's, doubled")
  endif()
endforeach()
