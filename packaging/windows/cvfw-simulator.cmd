@echo off
rem The simulator's variables for the command line, as try-simulator.cmd sets them for the window:
rem cvfw then works on scenario.json beside this file, and the simulated devices keep their
rem memories in %LOCALAPPDATA%\corvalinta\sim-state (values already set, e.g. by the installer's
rem simulator option, are kept). CorvalintaAPI3Path must name vaz-sim.dll.
rem   cvfw-simulator.cmd                   a command prompt here with the variables set
rem   cvfw-simulator.cmd cvfw devices      one command with them (its exit code is this one's)
if not defined VAZ_SIM_SCENARIO set "VAZ_SIM_SCENARIO=%~dp0scenario.json"
if not defined VAZ_SIM_STATE set "VAZ_SIM_STATE=%LOCALAPPDATA%\corvalinta\sim-state"
if not exist "%VAZ_SIM_STATE%" mkdir "%VAZ_SIM_STATE%"
set "PATH=%~dp0;%PATH%"
if "%~1"=="" (
  cd /d "%~dp0"
  cmd /k echo The simulated network. Try: cvfw devices, then cvfw program samples\cv3090.rbt --all --dry-run
  exit /b
)
%*
exit /b %errorlevel%
