#!/usr/bin/env bash
# The Windows installer under Wine: a silent install naming a device library (/VAZ=), the
# installed cvfw.exe lists, programs and verifies simulated devices, the silent uninstall removes
# the files, the Start-menu entry and the installer's registry values and keeps the transcript
# and the NvRam copies. Then the simulator option (/SIMULATOR): the installed simulator answers
# through the environment the installer set, and its uninstall gives back the library value
# that was there before, also after a repeated install and after the vendor's library took the
# simulator's place. /VAZ= in each of its quoted forms installs its path, or exits 2 (relative,
# a share, a device path, an unknown switch beside it, a library or simulator folder others may
# write to); /? lists the switches. Last the MSI: refused, then installed and uninstalled once.
#   installer-test.sh BUILD SETUP   the Windows build folder and the setup program
# Exit 77 (skipped) when the setup program is not built.
set -euo pipefail

build=$(cd "$1" && pwd)
setup=$2
bin="$build/bin"
if [ ! -f "$setup" ]; then
  echo "installer test: skipped: $setup is not built (scripts/build-windows makes it)"
  exit 77
fi
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || wine=wine
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
work="$build/installer-test"
rm -rf "$work"
mkdir -p "$work/state"
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
fail() { echo "installer test: FAILED: $*" >&2; exit 1; }
# The uninstaller runs from a copy of itself and returns at once: wait for every Wine process.
settle() { wineserver -w 2>/dev/null || true; }

settings='HKLM\SOFTWARE\VELMORIN\MODULES\CV'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\CorvalintaFirmwareUpdater'
environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
installed="$WINEPREFIX/drive_c/Program Files/Corvalinta"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Corvalinta/Corvalinta Firmware Updater.lnk"
reg_value() { "$wine" reg query "$1" /v "$2" 2>/dev/null | sed -n "s/^ *$2 *REG_[A-Z_]* *//p" | tr -d '\r'; }
has_value() { "$wine" reg query "$1" /v "$2" >/dev/null 2>&1; }
cvfw() { "$wine" "$installed/cvfw.exe" "$@"; }
log="$WINEPREFIX/drive_c/ProgramData/Corvalinta/install.log"

# A clean start: no install and no library value left by an earlier run.
if [ -f "$installed/uninstall.exe" ]; then "$wine" "$installed/uninstall.exe" /S; settle; fi
"$wine" reg delete "$settings" /v CorvalintaAPI3Path /f >/dev/null 2>&1 || true
trap '"$wine" reg delete "$settings" /v CorvalintaAPI3Path /f >/dev/null 2>&1 || true' EXIT

# /VAZ= as deployment tools write it, each line exactly as Windows passes it on (a command file:
# Wine would quote the arguments it is given itself). Refused forms first, then the accepted
# ones installed over each other: each exits 0 and leaves its path with backslashes.
setup_dos=$(winpath "$setup")
# check_forms NAME FORM...: each form "code|switches|value": the exit code, and for 0 the
# CorvalintaAPI3Path it leaves.
check_forms() {
  local name=$1 form line want path got seen i
  shift
  local forms=("$@") results
  for form in "${forms[@]}"; do
    IFS='|' read -r _ line _ <<<"$form"
    printf '@"%s" /S %s\r\n@echo exit %%errorlevel%%\r\n' "$setup_dos" "$line"
    printf '@reg query "%s" /v CorvalintaAPI3Path\r\n' "$settings"
  done >"$work/$name.cmd"
  "$wine" cmd /c "$(winpath "$work/$name.cmd")" >"$work/$name.txt" 2>&1 || true
  settle
  # One "code|value" line per form.
  mapfile -t results < <(tr -d '\r' <"$work/$name.txt" | awk '
    /^exit [0-9]+$/ { if (n++) print code "|" value; code = $2; value = "none" }
    /^ *CorvalintaAPI3Path +REG_SZ/ { sub(/^ *CorvalintaAPI3Path +REG_SZ +/, ""); value = $0 }
    END { if (n) print code "|" value }')
  [ "${#results[@]}" = "${#forms[@]}" ] || { cat "$work/$name.txt"; fail "ran ${#results[@]} of ${#forms[@]} /VAZ= forms"; }
  for i in "${!forms[@]}"; do
    IFS='|' read -r want line path <<<"${forms[$i]}"
    IFS='|' read -r got seen <<<"${results[$i]}"
    [ "$got" = "$want" ] || fail "setup /S $line: exit $got, not $want"
    [ "$want" != 0 ] || [ "$seen" = "$path" ] || fail "setup /S $line: CorvalintaAPI3Path is $seen, not $path"
  done
}
# A folder others may write to: every administrator run would refuse a library in it.
mkdir -p "$work/open"
chmod 777 "$work/open"
open_dos=$(winpath "$work/open")
check_forms refused \
  "2|/VAZ=$open_dos\\VAZ.dll" \
  "2|/SIMULATOR /D=$open_dos\\Corvalinta" \
  '2|/VAZ=relative\VAZ.dll' \
  '2|/VAZ=\\fileserver\share\VAZ.dll' \
  '2|"/VAZ=\\?\C:\Velmorin\VAZ.dll"' \
  '2|/VAZ=' \
  '2|/VAZ="C:\Velmorin\VAZ.dll' \
  '2|/VAZ=C:\a.dll /VAZ=C:\b.dll' \
  '2|"/VAZ=C:\Program Files\Velmorin\CV2\VAZ.dll" /SIMULATR' \
  '2|/VAZ=C:\Velmorin\VAZ.dll /SIMULATOR'
[ ! -e "$installed/cvfw.exe" ] || fail "a refused install installed files"
check_forms accepted \
  '0|"/VAZ=C:\Program Files\Velmorin\CV2\VAZ.dll"|C:\Program Files\Velmorin\CV2\VAZ.dll' \
  '0|/VAZ="C:\Program Files\Velmorin\CV3\VAZ.dll"|C:\Program Files\Velmorin\CV3\VAZ.dll' \
  '0|/VAZ=C:\Program Files\Velmorin\CV4\VAZ.dll|C:\Program Files\Velmorin\CV4\VAZ.dll' \
  '0|/vaz=T:/vaz-sim.dll|T:\vaz-sim.dll'
grep -q 'refused: The device library must be on a local drive' "$log" || fail "the install log has no refusal"
[ "$(reg_value "$uninstall_key" EstimatedSize)" != "" ] || fail "no EstimatedSize"
has_value "$uninstall_key" HelpLink && has_value "$uninstall_key" URLInfoAbout || fail "no HelpLink or URLInfoAbout"
"$wine" "$setup" '/?' >"$work/usage.txt" 2>&1 || fail "setup /? exited $?"
grep -q 'Exit codes: 0 installed' "$work/usage.txt" || { cat "$work/usage.txt"; fail "setup /? printed no switches"; }

# The last form named the build's simulator DLL: the program runs on it below.
library='T:\vaz-sim.dll'
for f in corvalinta-updater.exe cvfw.exe README.txt uninstall.exe; do
  [ -f "$installed/$f" ] || fail "$f is not installed"
done
[ ! -e "$installed/vaz-sim.dll" ] || fail "the simulator was installed without its option"
[ -f "$shortcut" ] || fail "no Start-menu entry"
[ "$(reg_value "$settings" CorvalintaAPI3Path)" = "$library" ] || fail "CorvalintaAPI3Path is not $library"
[ "$(reg_value "$uninstall_key" DisplayName)" = "Corvalinta Firmware Updater" ] || fail "no Add/Remove Programs entry"
"$wine" "$installed/cvfw.exe" --version | grep -q '^cvfw ' || fail "cvfw --version"

export VAZ_SIM_SCENARIO VAZ_SIM_STATE
VAZ_SIM_SCENARIO=$(winpath "$(cd "$(dirname "$0")/../.." && pwd)/packaging/sample/scenario.json")
VAZ_SIM_STATE=$(winpath "$work/state")
cvfw devices >"$work/devices.txt" 2>&1 || { cat "$work/devices.txt"; fail "cvfw devices"; }
grep -q 02.5C.A7.01.00.10 "$work/devices.txt" || { cat "$work/devices.txt"; fail "cvfw devices lists no CV3090"; }
file=$(winpath "$work/cv3090.rbt")
cvfw sample rbt "$file" --bits $((32 * 2048)) --seed 1 >/dev/null
touch "$work/before-program"
cvfw program "$file" --device 02.5C.A7.01.00.10 --yes >"$work/program.txt" 2>&1 ||
  { cat "$work/program.txt"; fail "cvfw program"; }
cvfw verify "$file" --device 02.5C.A7.01.00.10 --yes >"$work/verify.txt" 2>&1 ||
  { cat "$work/verify.txt"; fail "cvfw verify"; }

local_app_data=$("$wine" cmd /c echo %LOCALAPPDATA% | tr -d '\r')
kept=$("$wine" winepath -u "$local_app_data\\corvalinta" | tr -d '\r')
grep -q '"device result".*02.5C.A7.01.00.10' "$kept/updates.jsonl" || fail "the program run is not in the transcript"
copy=$(find "$kept/nvram" -name '02-5C-A7-01-00-10-*' -newer "$work/before-program" | head -1)
[ -n "$copy" ] || fail "the program run left no NvRam copy of 02.5C.A7.01.00.10"
transcript_lines=$(wc -l <"$kept/updates.jsonl")

"$wine" "$installed/uninstall.exe" /S
settle
[ ! -e "$installed" ] || fail "the uninstall left $(ls "$installed")"
[ ! -e "$shortcut" ] || fail "the uninstall left the Start-menu entry"
! has_value "$settings" CorvalintaAPI3Path || fail "the uninstall left CorvalintaAPI3Path"
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall left its Add/Remove Programs entry"
[ "$(wc -l <"$kept/updates.jsonl")" -ge "$transcript_lines" ] || fail "the uninstall touched the transcript"
[ -f "$copy" ] || fail "the uninstall removed the NvRam copy $copy"

# The simulator option over a library value from before: the programs started afterwards find
# the sample network through the environment the installer set.
previous='C:\Program Files\Velmorin\CV\VAZ.dll'
"$wine" reg add "$settings" /v CorvalintaAPI3Path /t REG_SZ /d "$previous" /f >/dev/null
"$wine" "$setup" /S /SIMULATOR || fail "the simulator install exited $?"
settle
[ "$(reg_value "$settings" CorvalintaAPI3Path)" = 'C:\Program Files\Corvalinta\vaz-sim.dll' ] ||
  fail "the simulator option did not name the installed DLL"
[ -f "$installed/samples/cv3090.rbt" ] || fail "no sample files with the simulator"
unset VAZ_SIM_SCENARIO VAZ_SIM_STATE
cvfw devices >"$work/devices-sim.txt" 2>&1 || { cat "$work/devices-sim.txt"; fail "cvfw devices on the installed simulator"; }
grep -q 02.5C.A7.01.00.12 "$work/devices-sim.txt" || { cat "$work/devices-sim.txt"; fail "the installed simulator lists no CV2900"; }
# The command line's variables file runs a command with them and passes its exit code on.
"$wine" cmd /c 'C:\Program Files\Corvalinta\cvfw-simulator.cmd' cvfw devices >"$work/devices-cmd.txt" 2>&1 ||
  { cat "$work/devices-cmd.txt"; fail "cvfw-simulator.cmd cvfw devices"; }
grep -q 02.5C.A7.01.00.10 "$work/devices-cmd.txt" || { cat "$work/devices-cmd.txt"; fail "cvfw-simulator.cmd ran no cvfw"; }
rc=0
"$wine" cmd /c 'C:\Program Files\Corvalinta\cvfw-simulator.cmd' cvfw info 'C:\nosuchfile.rbt' >/dev/null 2>&1 || rc=$?
[ "$rc" = 1 ] || fail "cvfw-simulator.cmd passed on exit code $rc, not cvfw's 1"
# A repeated install without a choice keeps the simulator; the vendor's library in its place
# leaves nothing of it.
"$wine" "$setup" /S || fail "the repeated install exited $?"
[ -f "$installed/vaz-sim.dll" ] || fail "a repeated /S install removed the simulator"
vendor='C:\Program Files\Velmorin\CV2\VAZ.dll'
"$wine" "$setup" /S "/VAZ=$vendor" || fail "the install over the simulator exited $?"
settle
[ "$(reg_value "$settings" CorvalintaAPI3Path)" = "$vendor" ] || fail "the library over the simulator is not named"
for f in vaz-sim.dll scenario.json cvfw-simulator.cmd samples; do
  [ ! -e "$installed/$f" ] || fail "the library over the simulator left $f"
done
[ ! -e "${shortcut%/*}/Corvalinta command line (simulator).lnk" ] || fail "the library over the simulator left its shortcut"
for name in VAZ_SIM_SCENARIO VAZ_SIM_STATE; do
  ! has_value "$environment" "$name" || fail "the library over the simulator left $name"
done
"$wine" "$installed/uninstall.exe" /S
settle
[ "$(reg_value "$settings" CorvalintaAPI3Path)" = "$previous" ] || fail "the uninstall did not give back CorvalintaAPI3Path"
for name in VAZ_SIM_SCENARIO VAZ_SIM_STATE; do
  ! has_value "$environment" "$name" || fail "the uninstall left $name"
done
[ ! -e "$installed" ] || fail "the simulator's uninstall left $(ls "$installed")"
# The MSI, as group policy and endpoint managers run it: refused for a shared library and for one
# in a folder others may write to, then one
# silent install naming the library and its silent uninstall, which gives back the value from
# before.
msi=${setup%-setup.exe}-x64.msi
if [ -f "$msi" ]; then
  msi_dos=$(winpath "$msi")
  product_code=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
  msi_uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product_code"
  all_users_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Corvalinta"
  rc=0
  "$wine" msiexec /i "$msi_dos" /qn 'VAZ=\\fileserver\share\VAZ.dll' || rc=$?
  [ "$rc" != 0 ] || fail "msiexec /i with a shared VAZ succeeded"
  [ ! -e "$installed" ] || fail "the refused MSI installed files"
  rc=0
  "$wine" msiexec /i "$msi_dos" /qn "VAZ=$open_dos\\VAZ.dll" || rc=$?
  [ "$rc" != 0 ] || fail "msiexec /i with VAZ in a folder others may write to succeeded"
  [ ! -e "$installed" ] || fail "the MSI refused for its library's folder installed files"
  "$wine" msiexec /i "$msi_dos" /qn "VAZ=$library" || fail "msiexec /i exited $?"
  for f in corvalinta-updater.exe cvfw.exe README.txt; do
    [ -f "$installed/$f" ] || fail "the MSI did not install $f"
  done
  [ ! -e "$installed/vaz-sim.dll" ] || fail "the MSI installed the simulator without SIMULATOR=1"
  # Wine's msiexec puts a per-machine shortcut in the user's menu; Windows puts it in all users'.
  user_menu=$(find "$WINEPREFIX/drive_c/users" -path '*/Start Menu/Programs/Corvalinta' -type d | head -1)
  menu=${user_menu:-$all_users_menu}
  [ -f "$all_users_menu/Corvalinta Firmware Updater.lnk" ] || [ -f "$menu/Corvalinta Firmware Updater.lnk" ] ||
    fail "the MSI made no Start-menu entry"
  [ "$(reg_value "$msi_uninstall_key" HelpLink)" = 'C:\Program Files\Corvalinta\README.txt' ] ||
    fail "the MSI's Add/Remove Programs entry has no help link"
  [ "$(reg_value "$settings" CorvalintaAPI3Path)" = "$library" ] || fail "the MSI did not set CorvalintaAPI3Path"
  "$wine" msiexec /x "$msi_dos" /qn || fail "msiexec /x exited $?"
  [ ! -e "$installed" ] || fail "the MSI's uninstall left $(ls "$installed")"
  [ ! -e "$all_users_menu/Corvalinta Firmware Updater.lnk" ] && [ ! -e "$menu/Corvalinta Firmware Updater.lnk" ] ||
    fail "the MSI's uninstall left the Start-menu entry"
  [ "$(reg_value "$settings" CorvalintaAPI3Path)" = "$previous" ] || fail "the MSI's uninstall did not give back CorvalintaAPI3Path"
fi
echo "installer test: installed, programmed, verified, uninstalled (setup and MSI); transcript and NvRam copies kept"
