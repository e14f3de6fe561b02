# SPDX-License-Identifier: GPL-2.0-or-later
# The windows-x64 build's release files: windows_packages makes the installer (Debian's nsis)
# and the portable zip in ORBFIELD_PACKAGE_DIR, and the build makes them whenever makensis is
# installed, so that the suite's installer test has them.
find_program(ORBFIELD_MAKENSIS makensis NO_CMAKE_FIND_ROOT_PATH)
set(ORBFIELD_PACKAGE_DIR "${PROJECT_SOURCE_DIR}/build/packages" CACHE PATH
    "Where the release's files are made")
# The game's icon for the installer, where the build draws one; else NSIS's own.
set(windows_icon "${PROJECT_SOURCE_DIR}/dist/icons/orbfield.ico")
if(NOT EXISTS "${windows_icon}")
  set(windows_icon "")
endif()
set(windows_setup "${ORBFIELD_PACKAGE_DIR}/orbfield-${PROJECT_VERSION}-windows-x64-setup.exe")
if(ORBFIELD_MAKENSIS)
  add_custom_command(
    OUTPUT "${windows_setup}" "${ORBFIELD_PACKAGE_DIR}/orbfield-${PROJECT_VERSION}-windows-x64.zip"
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DPROGRAM=$<TARGET_FILE:orbfield>
            -DVERSION=${PROJECT_VERSION} -DHOMEPAGE=${ORBFIELD_HOMEPAGE}
            -DWORK=${PROJECT_BINARY_DIR}/windows-packages -DOUT_DIR=${ORBFIELD_PACKAGE_DIR}
            -DMAKENSIS=${ORBFIELD_MAKENSIS} -DICON=${windows_icon}
            -P ${PROJECT_SOURCE_DIR}/dist/windows/make-packages.cmake
    DEPENDS orbfield ${PROJECT_SOURCE_DIR}/dist/windows/orbfield.nsi
            ${PROJECT_SOURCE_DIR}/dist/windows/make-packages.cmake ${PROJECT_SOURCE_DIR}/NEWS.md
            ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/demos/short_game.demo
    VERBATIM)
  add_custom_target(windows_packages ALL DEPENDS "${windows_setup}")
else()
  add_custom_target(windows_packages
    COMMAND ${CMAKE_COMMAND} -E echo "windows_packages: makensis is not installed (scripts/install-deps test installs nsis)"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
