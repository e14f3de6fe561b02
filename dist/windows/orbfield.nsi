; SPDX-License-Identifier: GPL-2.0-or-later
; The Windows installer: orbfield in Program Files, a Start menu entry with the game's icon,
; and an uninstaller that Windows lists among its installed programs. /S installs and
; uninstalls silently. dist/windows/make-packages.cmake runs makensis with VERSION, HOMEPAGE,
; OUTFILE, TREE (the files to install, the portable zip's own), FILES (files.nsh, which installs
; and removes each of them by name), SIZE_KB (theirs, for Windows' list of programs), and ICON
; where the build has the game's .ico.
; A 64-bit installer for the 64-bit program: it starts on 64-bit Windows only, and wine64 runs it.
Target amd64-unicode
!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\orbfield"

Name "orbfield ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\orbfield"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "orbfield"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "orbfield ${VERSION} installer"
VIAddVersionKey "LegalCopyright" "GPL-2.0-or-later"

!insertmacro MUI_PAGE_LICENSE "${TREE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

!include "${FILES}"

Section "orbfield"
  SetShellVarContext all
  !insertmacro InstallFiles
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\orbfield.lnk" "$INSTDIR\orbfield.exe" "" "$INSTDIR\orbfield.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "orbfield"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The orbfield developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${HOMEPAGE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\orbfield.exe$\",0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

; Only what the installer put there goes, each file by name: a folder the user chose that holds
; files of their own keeps them.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\orbfield.lnk"
  !insertmacro UninstallFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
