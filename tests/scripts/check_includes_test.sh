#!/usr/bin/env bash
# scripts/check-includes passes includes by the layer's path and refuses any that climbs out of
# its folder, in every spelling the preprocessor takes, and any of the window (src/ui, src/app) from the tools.
set -u
check="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/src/engines" "$dir/tools/cvfw"
printf '#include "engines/DeviceSession.h"\n#include <vector>\n// #include "../not/an/include.h"\n' \
  >"$dir/src/engines/Clean.cpp"
printf '#include "update/RunScheduler.h"\n#include "update/NvRamRestore.h"\n' >"$dir/tools/cvfw/Clean.cpp"
if ! "$check" "$dir/src" "$dir/tools" >/dev/null; then
  echo "a tree without climbing includes was refused"
  exit 1
fi
refused() { # FILE INCLUDE
  printf '%s\n' "$2" >"$1"
  if "$check" "$dir/src" "$dir/tools" >/dev/null 2>&1; then
    echo "passed: $2 in ${1#"$dir"/}"
    exit 1
  fi
  rm "$1"
}
for include in '#include "../update/ListColumns.h"' '  #  include "engines/../app/Window.h"' \
  '#include <../ui/Resource.h>' '#include "..\\ui\\Resource.h"'; do
  refused "$dir/src/engines/Climbs.h" "$include"
  refused "$dir/tools/cvfw/Climbs.h" "$include"
done
refused "$dir/tools/cvfw/Window.h" '#include "app/FirmwareUpdaterDlg.h"'
refused "$dir/tools/cvfw/Window.h" '#include "ui/Resource.h"'
refused "$dir/tools/cvfw/Window.h" '#include "app/WindowRunHost.h"'
mkdir -p "$dir/src/ui"
refused "$dir/src/ui/View.cpp" '#include "app/FirmwareUpdaterDlg.h"'
