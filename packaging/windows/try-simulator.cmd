@echo off
rem Points the updater at the simulator DLL beside this file and starts it on the sample
rem network. Run it as administrator: the registry value lives under HKEY_LOCAL_MACHINE.
reg add "HKLM\SOFTWARE\VELMORIN\MODULES\CV" /v CorvalintaAPI3Path /t REG_SZ /d "%~dp0vaz-sim.dll" /f
if errorlevel 1 exit /b 1
set "VAZ_SIM_SCENARIO=%~dp0scenario.json"
start "" "%~dp0corvalinta-updater.exe"
