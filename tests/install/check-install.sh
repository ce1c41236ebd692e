#!/usr/bin/env bash
# cmake --install puts each piece where a desktop system looks for it, and what it put there runs.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/cvfw lib/corvalinta/libvaz-sim.so \
         share/doc/CorvalintaFirmwareUpdater/README.md share/doc/CorvalintaFirmwareUpdater/docs/cvfw.md; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
if [ -e "$build/corvalinta-updater" ]; then
  for f in bin/corvalinta-updater share/applications/corvalinta-updater.desktop; do
    [ -e "$prefix/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
  done
  "$prefix/bin/corvalinta-updater" --version | grep -q '^corvalinta-updater '
  grep -q '^Exec=corvalinta-updater$' "$prefix/share/applications/corvalinta-updater.desktop"
fi
[ ! -e "$prefix/bin/cvfw-virtual-time" ] || { echo "a test helper was installed" >&2; exit 1; }
"$prefix/bin/cvfw" --version | grep -q '^cvfw '
echo "install layout ok"
