#!/usr/bin/env bash
# cmake --install puts each piece where a desktop system looks for it, and what it put there runs.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
doc=share/doc/corvalinta-updater-cli
for f in bin/cvfw lib/corvalinta/sim/libvaz-sim.so share/corvalinta/scenario.json \
         share/corvalinta/samples/cv3090.rbt $doc/README.md $doc/docs/cvfw.md $doc/copyright; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
if [ -e "$build/corvalinta-updater" ]; then
  for f in bin/corvalinta-updater share/applications/corvalinta-updater.desktop \
           lib/corvalinta/corvalinta-updater-pkexec share/icons/hicolor/48x48/apps/corvalinta-updater.png; do
    [ -e "$prefix/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
  done
  "$prefix/bin/corvalinta-updater" --version | grep -q '^corvalinta-updater '
  # The paths are those of the prefix installed into, not of the build's configuration.
  grep -qx "Exec=$prefix/lib/corvalinta/corvalinta-updater-pkexec" "$prefix/share/applications/corvalinta-updater.desktop"
  grep -qx "program='$prefix/bin/corvalinta-updater'" "$prefix/lib/corvalinta/corvalinta-updater-pkexec"
fi
[ ! -e "$prefix/bin/cvfw-virtual-time" ] || { echo "a test helper was installed" >&2; exit 1; }
[ ! -e "$prefix/$doc/docs/test-budget.md" ] || { echo "a developer page was installed" >&2; exit 1; }
"$prefix/bin/cvfw" --version | grep -q '^cvfw '
echo "install layout ok"
