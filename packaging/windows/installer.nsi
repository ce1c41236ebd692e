; The Windows installer (scripts/build-windows makes it):
;   makensis -DVERSION=1.0.0 -DSTAGE=folder -DSOURCE=tree -DOUTFILE=setup.exe installer.nsi
; STAGE holds what the zip holds. Silent installs:
;   setup.exe /S /VAZ=C:\path\to\VAZ.dll     names the vendor's device library
;   setup.exe /S /SIMULATOR                  the simulated device network instead, for trying
;   setup.exe /S                             leaves CorvalintaAPI3Path as it is
; (/D=folder, last, installs elsewhere.) Exit code 2: a wrong option or library path.
Unicode true
Target amd64-unicode

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include Sections.nsh
!include WinMessages.nsh

!define PRODUCT "Corvalinta Firmware Updater"
!define SETTINGS_KEY "SOFTWARE\VELMORIN\MODULES\CV"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\CorvalintaFirmwareUpdater"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define START_MENU "$SMPROGRAMS\Corvalinta"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Corvalinta"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ManifestSupportedOS all
ManifestDPIAware true
SetCompressor /SOLID lzma
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "Velmorin"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 Velmorin"

!define MUI_ICON "${SOURCE}/src/ui/res/device.ico"
!define MUI_UNICON "${SOURCE}/src/ui/res/device.ico"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
Page custom LibraryPage LibraryPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\corvalinta-updater.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var LibraryPath   ; what CorvalintaAPI3Path is to hold; empty: leave it as it is
Var LibraryField

; An absolute path: a drive letter and a backslash, or a share. The program loads no other kind.
Function IsAbsolutePath  ; path on the stack -> 1 or 0 on the stack
  Exch $0
  Push $1
  StrCpy $1 $0 2 1
  ${If} $1 == ":\"
    StrCpy $0 1
  ${Else}
    StrCpy $1 $0 2
    ${If} $1 == "\\"
      StrCpy $0 1
    ${Else}
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

Function UsageError  ; message on the stack
  Exch $0
  ${IfNot} ${Silent}
    MessageBox MB_ICONSTOP|MB_OK "$0"
  ${EndIf}
  SetErrorLevel 2
  Quit
FunctionEnd

Section "Corvalinta Firmware Updater" SecProgram
  SectionIn RO
  SetRegView 64
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${STAGE}/corvalinta-updater.exe"
  File "${STAGE}/cvfw.exe"
  File "${STAGE}/README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "${START_MENU}"
  CreateShortcut "${START_MENU}\Corvalinta Firmware Updater.lnk" "$INSTDIR\corvalinta-updater.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Velmorin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvalinta-updater.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Simulated device network, for trying (instead of a vendor's library)" SecSimulator
  SetRegView 64
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${STAGE}/vaz-sim.dll"
  File "${STAGE}/scenario.json"
  File "${STAGE}/cvfw-simulator.cmd"
  SetOutPath "$INSTDIR\samples"
  File "${STAGE}/samples/*.rbt"
  StrCpy $LibraryPath "$INSTDIR\vaz-sim.dll"
  ; For every program started from now on (the window from the Start menu too): the sample
  ; network, and the simulated devices' memories in one folder for all users.
  CreateDirectory "$APPDATA\Corvalinta\sim-state"
  WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "VAZ_SIM_SCENARIO" "$INSTDIR\scenario.json"
  WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "VAZ_SIM_STATE" "$APPDATA\Corvalinta\sim-state"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "SimulatorEnvironment" "$INSTDIR\scenario.json"
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
  CreateShortcut "${START_MENU}\Corvalinta command line (simulator).lnk" "$INSTDIR\cvfw-simulator.cmd"
SectionEnd

; CorvalintaAPI3Path, with what it held before, so that the uninstaller gives that back.
Section "-DeviceLibrary"
  SetRegView 64
  ${If} $LibraryPath == ""
    Return
  ${EndIf}
  ReadRegStr $0 HKLM "${SETTINGS_KEY}" "CorvalintaAPI3Path"
  ${If} $0 == $LibraryPath
    Return
  ${EndIf}
  ; A repeated install keeps the value from before the first one.
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "WroteAPI3Path"
  ${If} $1 == ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousAPI3Path" $0
  ${EndIf}
  WriteRegStr HKLM "${SETTINGS_KEY}" "CorvalintaAPI3Path" $LibraryPath
  WriteRegStr HKLM "${UNINSTALL_KEY}" "WroteAPI3Path" $LibraryPath
SectionEnd

; Only what the installer put there: the transcript and the NvRam copies
; (%LOCALAPPDATA%\corvalinta) and anything else in the folder stay.
Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Delete "$INSTDIR\corvalinta-updater.exe"
  Delete "$INSTDIR\cvfw.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\vaz-sim.dll"
  Delete "$INSTDIR\scenario.json"
  Delete "$INSTDIR\cvfw-simulator.cmd"
  Delete "$INSTDIR\samples\cv3090.rbt"
  Delete "$INSTDIR\samples\cv2900.rbt"
  RMDir "$INSTDIR\samples"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${START_MENU}\Corvalinta Firmware Updater.lnk"
  Delete "${START_MENU}\Corvalinta command line (simulator).lnk"
  RMDir "${START_MENU}"

  ; The library value only while it still holds what the installer wrote.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "WroteAPI3Path"
  ReadRegStr $1 HKLM "${SETTINGS_KEY}" "CorvalintaAPI3Path"
  ${If} $0 != ""
  ${AndIf} $0 == $1
    ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "PreviousAPI3Path"
    ${If} $2 == ""
      DeleteRegValue HKLM "${SETTINGS_KEY}" "CorvalintaAPI3Path"
    ${Else}
      WriteRegStr HKLM "${SETTINGS_KEY}" "CorvalintaAPI3Path" $2
    ${EndIf}
  ${EndIf}
  DeleteRegKey /ifempty HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\VELMORIN\MODULES"
  DeleteRegKey /ifempty HKLM "SOFTWARE\VELMORIN"

  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "SimulatorEnvironment"
  ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "VAZ_SIM_SCENARIO"
  ${If} $0 != ""
  ${AndIf} $0 == $1
    DeleteRegValue HKLM "${ENVIRONMENT_KEY}" "VAZ_SIM_SCENARIO"
    DeleteRegValue HKLM "${ENVIRONMENT_KEY}" "VAZ_SIM_STATE"
    RMDir /r "$APPDATA\Corvalinta\sim-state"
    RMDir "$APPDATA\Corvalinta"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/VAZ=" $LibraryPath
  ${If} ${Errors}
    StrCpy $LibraryPath ""
  ${ElseIf} $LibraryPath == ""
    Push "/VAZ= needs the device library's path."
    Call UsageError
  ${Else}
    Push $LibraryPath
    Call IsAbsolutePath
    Pop $1
    ${If} $1 != 1
      Push "The device library path must be absolute: $LibraryPath"
      Call UsageError
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/SIMULATOR" $1
  ${IfNot} ${Errors}
    ${If} $LibraryPath != ""
      Push "/SIMULATOR installs the simulated device network instead of the library /VAZ= names: give one of them."
      Call UsageError
    ${EndIf}
    !insertmacro SelectSection ${SecSimulator}
  ${EndIf}
  ${If} $LibraryPath == ""
  ${AndIfNot} ${Silent}
    SetRegView 64
    ReadRegStr $LibraryPath HKLM "${SETTINGS_KEY}" "CorvalintaAPI3Path"
  ${EndIf}
FunctionEnd

Function LibraryPage
  ${If} ${SectionIsSelected} ${SecSimulator}
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Device library" "The vendor's device-network library (the VAZ DLL) the updater loads."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "The updater finds the library through the registry value CorvalintaAPI3Path. Give its full path (install the library with the vendor's own installer). Leave the field empty to keep the value as it is."
  Pop $0
  ${NSD_CreateText} 0 44u 80% 12u "$LibraryPath"
  Pop $LibraryField
  ${NSD_CreateBrowseButton} 82% 43u 18% 14u "Browse..."
  Pop $0
  ${NSD_OnClick} $0 BrowseLibrary
  nsDialogs::Show
FunctionEnd

Function BrowseLibrary
  ${NSD_GetText} $LibraryField $0
  nsDialogs::SelectFileDialog open "$0" "Libraries (*.dll)|*.dll|All files|*.*"
  Pop $0
  ${If} $0 != ""
    ${NSD_SetText} $LibraryField $0
  ${EndIf}
FunctionEnd

Function LibraryPageLeave
  ${NSD_GetText} $LibraryField $LibraryPath
  ${If} $LibraryPath == ""
    Return
  ${EndIf}
  Push $LibraryPath
  Call IsAbsolutePath
  Pop $0
  ${If} $0 != 1
    MessageBox MB_ICONEXCLAMATION|MB_OK "The path must be absolute, for example C:\Program Files\Velmorin\CV\VAZ.dll."
    Abort
  ${EndIf}
  ${IfNot} ${FileExists} $LibraryPath
    MessageBox MB_ICONQUESTION|MB_YESNO "$LibraryPath does not exist yet. Name it all the same?" IDYES +2
    Abort
  ${EndIf}
FunctionEnd
