; The Windows installer (scripts/build-windows makes it):
;   makensis -DVERSION=1.0.0 -DSTAGE=folder -DSOURCE=tree -DOUTFILE=setup.exe
;            -DLIBRARY_CHECK=cv-library-check.exe installer.nsi
;   (-DABOUT_URL=... -DHELP_URL=... name Add/Remove Programs' links: the README unless given)
; STAGE holds what the zip holds. Silent installs:
;   setup.exe /S /VAZ=C:\path\to\VAZ.dll     names the vendor's device library (the whole switch
;                                            or the path quoted, or bare up to the next switch)
;   setup.exe /S /SIMULATOR                  the simulated device network instead, for trying
;   setup.exe /S                             keeps what is installed and CorvalintaAPI3Path
;   setup.exe /?                             the switches and exit codes
; (/D=folder, last, installs elsewhere.) Exit code 2: a wrong switch or library path. Every run
; appends what it did to %ProgramData%\Corvalinta\install.log.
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
!ifndef ABOUT_URL
  !define ABOUT_URL "$INSTDIR\README.txt"
!endif
!ifndef HELP_URL
  !define HELP_URL "$INSTDIR\README.txt"
!endif
!define USAGE "Corvalinta Firmware Updater ${VERSION} setup$\r$\n$\r$\n\
setup.exe [/S] [/VAZ=path | /SIMULATOR] [/D=folder]$\r$\n$\r$\n\
/S           silent: no pages and no questions$\r$\n\
/VAZ=path    the vendor's device library (CorvalintaAPI3Path): an absolute path on a$\r$\n             \
local drive; quote the whole switch or the path when it has spaces$\r$\n\
/SIMULATOR   the simulated device network instead, for trying$\r$\n\
/D=folder    another folder than C:\Program Files\Corvalinta (last, no quotes)$\r$\n\
/?           this text$\r$\n$\r$\n\
Without /VAZ= and /SIMULATOR a first install keeps CorvalintaAPI3Path as it is and a$\r$\n\
repeated one keeps what is installed.$\r$\n\
Exit codes: 0 installed, 1 cancelled or failed, 2 a wrong switch or library path.$\r$\n\
Each run is logged in %ProgramData%\Corvalinta\install.log.$\r$\n"

; Signed as they are made (scripts/build-windows passes scripts/sign-windows when a key is set).
!ifdef SIGN_COMMAND
  !finalize '"${SIGN_COMMAND}" "%1"'
  !uninstfinalize '"${SIGN_COMMAND}" "%1"'
!endif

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
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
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
Var Installed     ; the version found installed at the start; empty: none
Var LogFile
Var Switches      ; the command line without /VAZ= and its value

; Each run's steps in %ProgramData%\Corvalinta\install.log, for the administrator who deployed it.
!macro LogFunction prefix
  Function ${prefix}WriteLog  ; line on the stack
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    ${GetTime} "" "L" $1 $2 $3 $4 $5 $6 $7
    CreateDirectory "$APPDATA\Corvalinta"
    ClearErrors
    FileOpen $4 "$LogFile" a
    ${IfNot} ${Errors}
      FileSeek $4 0 END
      FileWrite $4 "$3-$2-$1 $5:$6:$7 $0$\r$\n"
      FileClose $4
    ${EndIf}
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd
!macroend
!insertmacro LogFunction ""
!insertmacro LogFunction "un."
!macro Log text
  Push `${text}`
  !ifdef __UNINSTALL__
    Call un.WriteLog
  !else
    Call WriteLog
  !endif
!macroend
!define Log "!insertmacro Log"

; Where needle starts in haystack at or after start, -1 when it does not (case-insensitive).
Var FindHaystack
Var FindNeedle
Var FindAt
Var FindEnd
Function FindText
  StrLen $FindEnd $FindNeedle
  StrLen $R9 $FindHaystack
  IntOp $R9 $R9 - $FindEnd
  ${Do}
    ${If} $FindAt > $R9
      StrCpy $FindAt -1
      ${Break}
    ${EndIf}
    StrCpy $R8 $FindHaystack $FindEnd $FindAt
    ${If} $R8 == $FindNeedle
      ${Break}
    ${EndIf}
    IntOp $FindAt $FindAt + 1
  ${Loop}
FunctionEnd
!macro FindText result haystack needle start
  StrCpy $FindHaystack `${haystack}`
  StrCpy $FindNeedle `${needle}`
  StrCpy $FindAt `${start}`
  Call FindText
  StrCpy ${result} $FindAt
!macroend
!define FindText "!insertmacro FindText"

Function UsageError  ; message on the stack
  Exch $0
  ${Log} "refused: $0"
  ${IfNot} ${Silent}
    MessageBox MB_ICONSTOP|MB_OK "$0"
  ${EndIf}
  SetErrorLevel 2
  Quit
FunctionEnd
!macro UsageError text
  Push `${text}`
  Call UsageError
!macroend
!define UsageError "!insertmacro UsageError"

; /VAZ= as deployment tools pass it: "/VAZ=C:\a b\VAZ.dll" (quoted whole), /VAZ="C:\a b\VAZ.dll"
; (quoted after the =) or /VAZ=C:\a b\VAZ.dll (bare, up to the next switch). Sets $LibraryPath
; (unchanged without the switch) and $Switches, the rest of the command line.
Function ParseVazSwitch  ; command line on the stack
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $Switches $0
  ${FindText} $1 $0 "/VAZ=" 0
  ${If} $1 < 0
    Goto done
  ${EndIf}
  IntOp $2 $1 + 5            ; the value's first character
  StrCpy $3 $0 1 $2
  IntOp $4 $1 - 1
  ${If} $1 > 0
    StrCpy $4 $0 1 $4
  ${Else}
    StrCpy $4 ""
  ${EndIf}
  ${If} $4 == '"'
  ${OrIf} $3 == '"'
    ${If} $4 == '"'
      IntOp $1 $1 - 1        ; the segment starts at the opening quote
    ${Else}
      IntOp $2 $2 + 1
    ${EndIf}
    ${FindText} $3 $0 '"' $2
    ${If} $3 < 0
      ${UsageError} "/VAZ= has an opening quote and no closing one."
    ${EndIf}
    IntOp $4 $3 - $2
    StrCpy $LibraryPath $0 $4 $2
    IntOp $3 $3 + 1          ; past the closing quote
  ${Else}
    ${FindText} $3 $0 " /" $2
    ${If} $3 < 0
      StrLen $3 $0
    ${EndIf}
    IntOp $4 $3 - $2
    StrCpy $LibraryPath $0 $4 $2
    ; Bare: the spaces before the next switch are not the path's.
    ${Do}
      StrCpy $4 $LibraryPath 1 -1
      ${If} $4 != " "
        ${Break}
      ${EndIf}
      StrCpy $LibraryPath $LibraryPath -1
    ${Loop}
  ${EndIf}
  StrCpy $4 $0 $1
  StrCpy $Switches "$4 "
  StrCpy $4 $0 "" $3
  StrCpy $Switches "$Switches$4"
  ${FindText} $4 $Switches "/VAZ=" 0
  ${If} $4 >= 0
    ${UsageError} "/VAZ= is given twice."
  ${EndIf}
  ${FindText} $4 $LibraryPath '"' 0
  ${If} $4 >= 0
    ${UsageError} "The device library path has a quote inside: $LibraryPath"
  ${EndIf}
  ${If} $LibraryPath == ""
    ${UsageError} "/VAZ= needs the device library's path."
  ${EndIf}
done:
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Every switch but /VAZ= must be one the setup knows: a mistyped one is no silent default.
Function CheckSwitches
  Push $0
  Push $1
  Push $2
  StrCpy $0 "$Switches "
  ${Do}
    ; The next word, quotes dropped.
    ${Do}
      StrCpy $1 $0 1
      ${If} $1 != " "
        ${Break}
      ${EndIf}
      StrCpy $0 $0 "" 1
    ${Loop}
    ${If} $0 == ""
      ${Break}
    ${EndIf}
    ${FindText} $1 $0 " " 0
    StrCpy $2 $0 $1
    StrCpy $0 $0 "" $1
    ${FindText} $1 $2 '"' 0
    ${DoWhile} $1 >= 0
      StrCpy $R0 $2 $1
      IntOp $1 $1 + 1
      StrCpy $R1 $2 "" $1
      StrCpy $2 "$R0$R1"
      ${FindText} $1 $2 '"' 0
    ${Loop}
    StrCpy $1 $2 3
    ${If} $1 == "/D="
      ${Break}              ; the folder, the last switch, may have spaces
    ${EndIf}
    ${If} $2 != "/S"
    ${AndIf} $2 != "/SIMULATOR"
    ${AndIf} $2 != "/NCRC"
    ${AndIf} $2 != "/?"
    ${AndIf} $2 != ""
      ${UsageError} "Unknown switch $2 (setup.exe /? lists them)."
    ${EndIf}
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The program's own rule for the library: an absolute path on a drive (forward slashes read as
; backslashes); a share or a device path is refused by every administrator run. The path, with
; backslashes, on the stack -> the reason it is refused, or empty.
Function LibraryPathProblem
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $2 ""
  StrLen $3 $0
  StrCpy $1 0
  ${DoWhile} $1 < $3
    StrCpy $R0 $0 1 $1
    ${If} $R0 == "/"
      StrCpy $R0 "\"
    ${EndIf}
    StrCpy $2 "$2$R0"
    IntOp $1 $1 + 1
  ${Loop}
  StrCpy $LibraryPath $2
  StrCpy $1 $2 2
  StrCpy $3 $2 2 1
  ${If} $1 == "\\"
    StrCpy $0 "The device library must be on a local drive, not a share or a device path: $2"
  ${ElseIf} $3 != ":\"
    StrCpy $0 "The device library path must be absolute, for example C:\Program Files\Velmorin\CV\VAZ.dll: $2"
  ${Else}
    StrCpy $0 ""
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; The program's own rule for the library (packaging/windows/LibraryCheck.cpp), as an
; administrator run applies it: the path, its folder and the folders above it. $RuleKind --file or
; --folder, $RulePath; $R0 1 with the reason in $R1 when it would be refused, 0 when it would load.
Var RuleKind
Var RulePath
Function LibraryRule
  InitPluginsDir
  File "/oname=$PLUGINSDIR\cv-library-check.exe" "${LIBRARY_CHECK}"
  nsExec::ExecToStack '"$PLUGINSDIR\cv-library-check.exe" $RuleKind "$RulePath"'
  Pop $R0
  Pop $R1
  ${Do}
    StrCpy $R2 $R1 1 -1
    ${If} $R2 != "$\n"
    ${AndIf} $R2 != "$\r"
      ${Break}
    ${EndIf}
    StrCpy $R1 $R1 -1
  ${Loop}
  ${If} $R0 != 0
  ${AndIf} $R0 != 1
    ${Log} "the library check could not run ($R0): $RulePath"
    StrCpy $R0 0
  ${EndIf}
FunctionEnd

; What the simulator option put in place, when the vendor's library takes its place (or the
; uninstall): the DLL, its network, the samples, the variables and the shortcut.
!macro RemoveSimulator
  Delete "$INSTDIR\vaz-sim.dll"
  Delete "$INSTDIR\scenario.json"
  Delete "$INSTDIR\cvfw-simulator.cmd"
  Delete "$INSTDIR\samples\cv3090.rbt"
  Delete "$INSTDIR\samples\cv2900.rbt"
  RMDir "$INSTDIR\samples"
  Delete "${START_MENU}\Corvalinta command line (simulator).lnk"
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "SimulatorEnvironment"
  ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "VAZ_SIM_SCENARIO"
  ${If} $0 != ""
  ${AndIf} $0 == $1
    DeleteRegValue HKLM "${ENVIRONMENT_KEY}" "VAZ_SIM_SCENARIO"
    DeleteRegValue HKLM "${ENVIRONMENT_KEY}" "VAZ_SIM_STATE"
    RMDir /r "$APPDATA\Corvalinta\sim-state"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
  ${EndIf}
  DeleteRegValue HKLM "${UNINSTALL_KEY}" "SimulatorEnvironment"
!macroend

; CorvalintaAPI3Path given back as it was before the first install, while it still holds what
; the installer wrote.
!macro RestoreLibraryValue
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
    ${Log} "CorvalintaAPI3Path given back: $2"
  ${EndIf}
  DeleteRegValue HKLM "${UNINSTALL_KEY}" "WroteAPI3Path"
  DeleteRegValue HKLM "${UNINSTALL_KEY}" "PreviousAPI3Path"
!macroend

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
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${ABOUT_URL}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "${HELP_URL}"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${Log} "installed the program in $INSTDIR"
SectionEnd

Section /o "Simulated device network (for trying)" SecSimulator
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
  ${Log} "installed the simulated device network"
SectionEnd

; CorvalintaAPI3Path, with what it held before, so that the uninstaller gives that back.
Section "-DeviceLibrary"
  SetRegView 64
  SetShellVarContext all
  ${IfNot} ${SectionIsSelected} ${SecSimulator}
    ; The vendor's library in the simulator's place: nothing of the simulator stays.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "SimulatorEnvironment"
    ${If} $0 != ""
    ${OrIf} ${FileExists} "$INSTDIR\vaz-sim.dll"
      !insertmacro RemoveSimulator
      ${Log} "removed the simulated device network"
    ${EndIf}
    ReadRegStr $0 HKLM "${SETTINGS_KEY}" "CorvalintaAPI3Path"
    ${If} $LibraryPath == ""
    ${AndIf} $0 == "$INSTDIR\vaz-sim.dll"
      !insertmacro RestoreLibraryValue
    ${EndIf}
  ${EndIf}
  ${If} $LibraryPath == ""
    ${Log} "CorvalintaAPI3Path kept as it is"
    Return
  ${EndIf}
  ReadRegStr $0 HKLM "${SETTINGS_KEY}" "CorvalintaAPI3Path"
  ${If} $0 == $LibraryPath
    ${Log} "CorvalintaAPI3Path already names $LibraryPath"
    Return
  ${EndIf}
  ; A repeated install keeps the value from before the first one.
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "WroteAPI3Path"
  ${If} $1 == ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousAPI3Path" $0
  ${EndIf}
  WriteRegStr HKLM "${SETTINGS_KEY}" "CorvalintaAPI3Path" $LibraryPath
  WriteRegStr HKLM "${UNINSTALL_KEY}" "WroteAPI3Path" $LibraryPath
  ${Log} "CorvalintaAPI3Path set to $LibraryPath (before: $0)"
SectionEnd

Section "-Size"
  SetRegView 64
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${Log} "done: ${PRODUCT} ${VERSION}, $0 KiB"
SectionEnd

; Only what the installer put there: the transcript and the NvRam copies
; (%LOCALAPPDATA%\corvalinta) and anything else in the folder stay.
Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  ${Log} "uninstalling ${PRODUCT} ${VERSION} from $INSTDIR"
  Delete "$INSTDIR\corvalinta-updater.exe"
  Delete "$INSTDIR\cvfw.exe"
  Delete "$INSTDIR\README.txt"
  !insertmacro RemoveSimulator
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${START_MENU}\Corvalinta Firmware Updater.lnk"
  RMDir "${START_MENU}"
  !insertmacro RestoreLibraryValue
  DeleteRegKey /ifempty HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\VELMORIN\MODULES"
  DeleteRegKey /ifempty HKLM "SOFTWARE\VELMORIN"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${Log} "uninstalled"
SectionEnd

Function un.onInit
  SetShellVarContext all
  StrCpy $LogFile "$APPDATA\Corvalinta\install.log"
FunctionEnd

; /? on the caller's console when it has one (a deployment tool's captured output too), else in a box.
Function PrintUsage
  System::Call 'kernel32::AttachConsole(i -1)'
  System::Call 'kernel32::GetStdHandle(i -11) p .r0'
  ${If} $0 P<> 0
  ${AndIf} $0 P<> -1
    StrCpy $1 "${USAGE}"
    StrLen $2 $1
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0, w r1, i r2, p 0, i 0, p 0, p 0) i .r3'
    System::Call '*(&m$3 "") p .r4'
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0, w r1, i r2, p r4, i r3, p 0, p 0)'
    System::Call 'kernel32::WriteFile(p r0, p r4, i r3, *i 0, p 0) i .r5'
    System::Free $4
    ${If} $5 <> 0
      Return
    ${EndIf}
  ${EndIf}
  ${IfNot} ${Silent}
    MessageBox MB_ICONINFORMATION|MB_OK "${USAGE}"
  ${EndIf}
FunctionEnd

Function .onInit
  SetRegView 64
  SetShellVarContext all
  StrCpy $LogFile "$APPDATA\Corvalinta\install.log"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/?" $1
  ${IfNot} ${Errors}
    Call PrintUsage
    SetErrorLevel 0
    Quit
  ${EndIf}
  ${Log} "setup ${VERSION} started: $0"
  Push $0
  Call ParseVazSwitch
  Call CheckSwitches
  ${If} $LibraryPath != ""
    Push $LibraryPath
    Call LibraryPathProblem
    Pop $1
    ${If} $1 != ""
      ${UsageError} "$1"
    ${EndIf}
    ${If} ${Silent}
      StrCpy $RuleKind "--file"
      StrCpy $RulePath $LibraryPath
      Call LibraryRule
      ${If} $R0 == 1
        ${UsageError} "Every run with administrator rights would refuse the device library $LibraryPath: $R1"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ReadRegStr $Installed HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "SimulatorEnvironment"
  ClearErrors
  ${GetOptions} $Switches "/SIMULATOR" $1
  ${IfNot} ${Errors}
    ${If} $LibraryPath != ""
      ${UsageError} "/SIMULATOR installs the simulated device network instead of the library /VAZ= names: give one of them."
    ${EndIf}
    !insertmacro SelectSection ${SecSimulator}
  ${ElseIf} $LibraryPath == ""
  ${AndIf} $2 != ""
    ; A repeated install without a choice keeps the simulator it finds.
    !insertmacro SelectSection ${SecSimulator}
  ${EndIf}
  ${If} ${Silent}
  ${AndIf} ${SectionIsSelected} ${SecSimulator}
    StrCpy $RuleKind "--folder"
    StrCpy $RulePath $INSTDIR
    Call LibraryRule
    ${If} $R0 == 1
      ${UsageError} "Every run with administrator rights would refuse the simulator DLL in $INSTDIR: $R1"
    ${EndIf}
  ${EndIf}
  ${If} $Installed != ""
    ${Log} "found ${PRODUCT} $Installed installed"
    ${IfNot} ${Silent}
      ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
      MessageBox MB_ICONINFORMATION|MB_OKCANCEL "${PRODUCT} $Installed is already installed in $1.$\r$\n$\r$\nOK installs ${VERSION} in its place; the transcript, the NvRam copies and the settings are kept." IDOK +3
      ${Log} "cancelled"
      Quit
    ${EndIf}
  ${EndIf}
  ${If} $LibraryPath == ""
  ${AndIfNot} ${Silent}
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
  ${NSD_CreateLabel} 0 0 100% 36u "The updater finds the library through the registry value CorvalintaAPI3Path. Give its full path on a local drive (install the library with the vendor's own installer). Leave the field empty to keep the value as it is."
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
  Call LibraryPathProblem
  Pop $0
  ${If} $0 != ""
    MessageBox MB_ICONEXCLAMATION|MB_OK "$0"
    Abort
  ${EndIf}
  ${IfNot} ${FileExists} $LibraryPath
    MessageBox MB_ICONQUESTION|MB_YESNO "$LibraryPath does not exist yet. Name it all the same?" IDYES +2
    Abort
  ${EndIf}
  StrCpy $RuleKind "--file"
  StrCpy $RulePath $LibraryPath
  Call LibraryRule
  ${If} $R0 == 1
    MessageBox MB_ICONEXCLAMATION|MB_YESNO "Every run of the updater with administrator rights would refuse this library:$\r$\n$R1$\r$\n$\r$\nName it all the same?" IDYES +2
    Abort
  ${EndIf}
FunctionEnd

; The simulator's DLL goes into the folder: one that others may change makes every administrator
; run refuse it (a folder made under C:\ inherits Authenticated Users: Modify).
Function DirectoryLeave
  ${IfNot} ${SectionIsSelected} ${SecSimulator}
    Return
  ${EndIf}
  StrCpy $RuleKind "--folder"
  StrCpy $RulePath $INSTDIR
  Call LibraryRule
  ${If} $R0 == 1
    MessageBox MB_ICONEXCLAMATION|MB_YESNO "Every run of the updater with administrator rights would refuse the simulator DLL in this folder:$\r$\n$R1$\r$\n$\r$\nInstall here all the same?" IDYES +2
    Abort
  ${EndIf}
FunctionEnd
