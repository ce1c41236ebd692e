@echo off
rem Points the updater at the simulator DLL beside this file and opens the sample network.
rem Run it as administrator: the registry value lives under HKEY_LOCAL_MACHINE.
reg add "HKLM\SOFTWARE\VELMORIN\MODULES\CV" /v CorvalintaAPI3Path /t REG_SZ /d "%~dp0vaz-sim.dll" /f
if errorlevel 1 exit /b 1
cd /d "%~dp0"
if exist "%~dp0corvalinta-updater.exe" (
  call "%~dp0cvfw-simulator.cmd" start "" "%~dp0corvalinta-updater.exe"
) else (
  call "%~dp0cvfw-simulator.cmd"
)
