@echo off
rem Points the updater at the simulator DLL beside this file and opens the sample network.
rem Run it as administrator: the registry value lives under HKEY_LOCAL_MACHINE.
reg add "HKLM\SOFTWARE\VELMORIN\MODULES\CV" /v CorvalintaAPI3Path /t REG_SZ /d "%~dp0vaz-sim.dll" /f
if errorlevel 1 exit /b 1
set "VAZ_SIM_SCENARIO=%~dp0scenario.json"
rem The simulated devices keep their memories here from one run to the next.
set "VAZ_SIM_STATE=%~dp0sim-state"
if not exist "%VAZ_SIM_STATE%" mkdir "%VAZ_SIM_STATE%"
cd /d "%~dp0"
if exist "%~dp0corvalinta-updater.exe" (
  start "" "%~dp0corvalinta-updater.exe"
) else (
  cvfw.exe devices
  cmd /k echo Try: cvfw program samples\cv3090.rbt --help
)
