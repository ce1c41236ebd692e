#!/usr/bin/env bash
# The Debian package: cpack makes it; unpacked, its cvfw runs on its own simulator and sample
# network; the binaries are stripped; the desktop entry, its icon, the launcher and the polkit
# action agree on their paths; lintian finds no error, and every warning it gives is one
# docs/packaging.md explains.
#   check-deb.sh BUILD SOURCE
# Exit 77 (skipped) when a tool it needs is missing.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)

for tool in cpack dpkg-deb lintian desktop-file-validate file xmllint; do
  if ! command -v "$tool" >/dev/null; then
    echo "debian package test: skipped: $tool is not installed"
    exit 77
  fi
done
[ -x "$build/cvfw" ] || { echo "debian package test: skipped: cvfw is not built"; exit 77; }

# Inside the build folder, as the other suites keep their files: a run as root loads the
# simulator only from folders that others cannot write.
work=$(mktemp -d "$build/deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "debian package test: FAILED: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/corvalinta-updater_*.deb)
root="$work/root"
dpkg-deb -x "$deb" "$root"

# Dependencies computed from the binaries, not written by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
  [[ "$depends" == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
done

# Stripped: no symbol table left in any binary.
while IFS= read -r f; do
  out=$(file -b "$f")
  [[ "$out" == *ELF* ]] || continue
  [[ "$out" == *", stripped"* ]] || fail "$f is not stripped: $out"
done < <(find "$root" -type f)

# The unpacked cvfw on the unpacked simulator and sample network.
registry="$work/registry/HKEY_LOCAL_MACHINE/SOFTWARE/VELMORIN/MODULES/CV"
mkdir -p "$registry"
echo "$root/usr/lib/corvalinta/sim/libvaz-sim.so" >"$registry/CorvalintaAPI3Path"
export CORVALINTA_REGISTRY_ROOT="$work/registry" XDG_STATE_HOME="$work/state"
export VAZ_SIM_SCENARIO="$root/usr/share/corvalinta/scenario.json" VAZ_SIM_STATE="$work/sim-state"
"$root/usr/bin/cvfw" --version | grep -q '^cvfw ' || fail "cvfw --version"
"$root/usr/bin/cvfw" devices >"$work/devices.txt" || { cat "$work/devices.txt"; fail "cvfw devices"; }
for mac in 02.5C.A7.01.00.10 02.5C.A7.01.00.11 02.5C.A7.01.00.12; do
  grep -q "$mac" "$work/devices.txt" || { cat "$work/devices.txt"; fail "cvfw devices does not list $mac"; }
done
for sample in cv3090 cv2900; do
  "$root/usr/bin/cvfw" info "$root/usr/share/corvalinta/samples/$sample.rbt" >/dev/null || fail "sample $sample.rbt"
done

# The desktop entry starts the launcher, the launcher the program polkit's action names.
desktop="$root/usr/share/applications/corvalinta-updater.desktop"
if [ -e "$root/usr/bin/corvalinta-updater" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  exec_line=$(sed -n 's/^Exec=//p' "$desktop")
  [ -x "$root$exec_line" ] || fail "Exec=$exec_line is not in the package"
  sh -n "$root$exec_line" || fail "the launcher is not a valid shell script"
  grep -q "^program='/usr/bin/corvalinta-updater'$" "$root$exec_line" || fail "the launcher starts another program"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  for size in 16x16 32x32 48x48 256x256; do
    [ -f "$root/usr/share/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon $icon"
  done
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
  policy="$root/usr/share/polkit-1/actions/org.corvalinta.updater.policy"
  xmllint --noout "$policy" || fail "the polkit action is not well-formed"
  exec_path=$(xmllint --xpath 'string(//annotate[@key="org.freedesktop.policykit.exec.path"])' "$policy")
  [ "$exec_path" = /usr/bin/corvalinta-updater ] || fail "the polkit action names $exec_path"
fi

# Only the user's documents.
for doc in README.md docs/cvfw.md docs/recovering-a-device.md copyright changelog.Debian.gz; do
  [ -f "$root/usr/share/doc/corvalinta-updater/$doc" ] || fail "missing document $doc"
done
for doc in architecture.md test-budget.md testing.md; do
  [ ! -e "$root/usr/share/doc/corvalinta-updater/docs/$doc" ] || fail "developer page $doc in the package"
done

lintian "$deb" >"$work/lintian.txt" 2>&1 || true
if grep '^E: ' "$work/lintian.txt"; then fail "lintian errors"; fi
undocumented=0
while read -r tag; do
  if ! grep -q "\`$tag\`" "$source/docs/packaging.md"; then
    echo "lintian warning $tag is not explained in docs/packaging.md" >&2
    undocumented=1
  fi
done < <(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u)
[ "$undocumented" = 0 ] || { cat "$work/lintian.txt"; fail "undocumented lintian warnings"; }
echo "debian package ok: $(basename "$deb")"
