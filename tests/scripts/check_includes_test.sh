#!/usr/bin/env bash
# scripts/check-includes passes includes by the layer's path and refuses any that climbs out of
# its folder, in every spelling the preprocessor takes.
set -u
check="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/engines"
printf '#include "engines/DeviceSession.h"\n#include <vector>\n// #include "../not/an/include.h"\n' \
  >"$dir/engines/Clean.cpp"
if ! "$check" "$dir" >/dev/null; then
  echo "a tree without climbing includes was refused"
  exit 1
fi
for include in '#include "../update/ListColumns.h"' '  #  include "engines/../app/Window.h"' \
  '#include <../ui/Resource.h>' '#include "..\\ui\\Resource.h"'; do
  printf '%s\n' "$include" >"$dir/engines/Climbs.h"
  if "$check" "$dir" >/dev/null 2>&1; then
    echo "passed: $include"
    exit 1
  fi
done
