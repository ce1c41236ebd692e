#!/usr/bin/env bash
# The window test: the Windows program under Wine on a small simulated network, driven through
# its controls by window-driver.exe (tick devices, Load a sample file, Program Device, answer
# the boxes, rows green, Quit); then the Windows cvfw checks that exactly the ticked devices hold
# the image. Two cvfw runs beside the window each leave their records in the shared transcript,
# and so does the window. Then the window once more at 144 DPI: every list column still fits its
# texts. The screenshot stays in BUILD/window-test/screenshot.png.
#   window-test.sh BUILD     the Windows build folder (bin/ holds the programs)
# Exit 77 (skipped) when the program is not built or there is no X display.
set -euo pipefail

build=$(cd "$1" && pwd)
bin="$build/bin"
if [ ! -f "$bin/corvalinta-updater.exe" ]; then
  echo "window test: skipped: $bin/corvalinta-updater.exe is not built"
  exit 77
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "window test: skipped: no X display (scripts/build-windows starts one)"
  exit 77
fi
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || wine=wine
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}

work="$build/window-test"
rm -rf "$work"
mkdir -p "$work/state"
# Wine sees the build tree on drive Z:.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# Two CV2900 to tick (restarted by hand, so the run ends with the summary box), one left unticked
# and one disabled by its old kernel.
cat >"$work/scenario.json" <<'JSON'
{
  "version": {"major": 3, "minor": 0, "revision": 0},
  "products": [{"manufacturerId": 1, "productId": 29, "manufacturer": "Velmorin", "product": "CV2900"}],
  "adapters": [
    {"name": "Ethernet 1 - Stage network", "id": 1, "networks": [
      {"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [
        {"address": "02.5C.A7.01.00.12", "manufacturerId": 1, "productId": 29, "firmwareId": 21, "fiLowBits": 3,
         "kernel": "3.2", "control": "0x0900", "lpcVersion": "0x0101", "eeprom": {"pages": 1024, "busyPolls": 1}},
        {"address": "02.5C.A7.01.00.13", "manufacturerId": 1, "productId": 29, "firmwareId": 21, "fiLowBits": 3,
         "kernel": "3.2", "control": "0x0900", "lpcVersion": "0x0101", "eeprom": {"pages": 1024, "busyPolls": 1}},
        {"address": "02.5C.A7.01.00.14", "manufacturerId": 1, "productId": 29, "firmwareId": 21, "fiLowBits": 3,
         "kernel": "3.2", "control": "0x0900", "lpcVersion": "0x0101", "eeprom": {"pages": 1024, "busyPolls": 1}},
        {"address": "02.5C.A7.01.00.15", "manufacturerId": 1, "productId": 29, "firmwareId": 21, "fiLowBits": 3,
         "kernel": "2.9", "control": "0x0900", "lpcVersion": "0x0101", "eeprom": {"pages": 1024, "busyPolls": 1}}
      ]}
    ]}
  ]
}
JSON
export VAZ_SIM_SCENARIO VAZ_SIM_STATE
VAZ_SIM_SCENARIO=$(winpath "$work/scenario.json")
VAZ_SIM_STATE=$(winpath "$work/state")

key='HKLM\SOFTWARE\VELMORIN\MODULES\CV'
# With no window manager on the display, Wine draws the program's frame and caption itself.
frame='HKCU\Software\Wine\AppDefaults\corvalinta-updater.exe\X11 Driver'
# The sample file lives on Wine's drive C:, so that the window (and its screenshot) shows a short
# path and nothing of this machine's folders.
samples="$WINEPREFIX/drive_c/window-test"
desktop='HKCU\Control Panel\Desktop'
had_dpi=$({ "$wine" reg query "$desktop" /v LogPixels 2>/dev/null || true; } | tr -d '\r' |
  sed -n 's/^ *LogPixels *REG_DWORD *//p')
cleanup() {
  rm -rf "$samples"
  if [ -n "$had_dpi" ]; then
    "$wine" reg add "$desktop" /v LogPixels /t REG_DWORD /d "$((had_dpi))" /f >/dev/null 2>&1 || true
  else
    "$wine" reg delete "$desktop" /v LogPixels /f >/dev/null 2>&1 || true
  fi
  "$wine" reg delete "$key" /v CorvalintaAPI3Path /f >/dev/null 2>&1 || true
  "$wine" reg delete "$frame" /f >/dev/null 2>&1 || true
}
trap cleanup EXIT
"$wine" reg add "$key" /v CorvalintaAPI3Path /t REG_SZ /d 'T:\vaz-sim.dll' /f >/dev/null
"$wine" reg add "$frame" /v Managed /t REG_SZ /d N /f >/dev/null

rm -rf "$samples"
mkdir -p "$samples"
file='C:\window-test\cv2900.rbt'
"$wine" "$bin/cvfw.exe" sample rbt "$file" --bits $((32 * 2048)) --pid 29 --pname CV2900 \
  --fireg $((21 << 5 | 3)) --seed 3 >/dev/null

# The shared transcript: two cvfw runs while the window starts and runs, each with a mark of its
# own in its arguments (a file that is not there: no device is touched).
local_app_data=$("$wine" cmd /c echo %LOCALAPPDATA% | tr -d '\r')
transcript="$("$wine" winepath -u "$local_app_data\\corvalinta" | tr -d '\r')/updates.jsonl"
window_runs() { grep -c '"program":"corvalinta-updater".*"event":"run end"' "$transcript" 2>/dev/null || true; }
runs_before=$(window_runs)
for mark in a b; do
  "$wine" "$bin/cvfw.exe" verify "C:\\window-test\\beside-$mark.rbt" --device 02.5C.A7.01.00.15 --yes --json >"$work/beside-$mark.json" 2>&1 &
done

# The header box ticks every enabled row, the click on .14 unticks it again; the disabled .15
# stays as it is through all of it.
"$wine" "$bin/window-driver.exe" --program "$(winpath "$bin/corvalinta-updater.exe")" --file "$file" \
  --screenshot "$(winpath "$work/screenshot.png")" \
  --disabled 02.5C.A7.01.00.15 --click-header --click 02.5C.A7.01.00.14 \
  --green 02.5C.A7.01.00.12 --green 02.5C.A7.01.00.13 --untouched 02.5C.A7.01.00.14 \
  --expect-box "All devices successfully updated"

# The devices themselves, read back by another process from the state the window's run left.
if ! "$wine" "$bin/cvfw.exe" verify "$file" --device 02.5C.A7.01.00.12 --device 02.5C.A7.01.00.13 --yes \
  >"$work/verify-ticked.txt" 2>&1; then
  cat "$work/verify-ticked.txt"
  echo "window test: FAILED: the ticked devices do not hold the image"
  exit 1
fi
if "$wine" "$bin/cvfw.exe" verify "$file" --device 02.5C.A7.01.00.14 --yes >"$work/verify-unticked.txt" 2>&1; then
  echo "window test: FAILED: the unticked device 02.5C.A7.01.00.14 was written"
  exit 1
fi
wait
for mark in a b; do
  grep -q '"transcript":"[^"]' "$work/beside-$mark.json" || { cat "$work/beside-$mark.json"; echo "window test: FAILED: cvfw beside the window has no transcript"; exit 1; }
  # The command and what ended it both name the file.
  [ "$(grep -c "beside-$mark.rbt" "$transcript")" -ge 2 ] ||
    { echo "window test: FAILED: the transcript lacks records of cvfw $mark"; exit 1; }
done
[ "$(window_runs)" -gt "$runs_before" ] || { echo "window test: FAILED: the window's run is not in the transcript"; exit 1; }

# At 144 DPI (Wine reads the setting when a program starts): the columns scale with the text.
"$wine" reg add "$desktop" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null
"$wine" "$bin/window-driver.exe" --program "$(winpath "$bin/corvalinta-updater.exe")" --columns-only
echo "window test: the ticked devices hold the image, the unticked one does not; the transcript holds every run; the columns fit at 144 DPI"
