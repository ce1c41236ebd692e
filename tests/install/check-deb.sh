#!/usr/bin/env bash
# The Debian packages (command line, window, simulator): cpack makes them; the command line's
# depends on no Qt library, and unpacked alone with the simulator's, its cvfw runs on the
# sample network; the binaries are stripped and hardened (hardening-check); the desktop entry,
# its icon, the launcher and the polkit action agree on their paths; installed by dpkg into a
# root of the test's own, the command line's package keeps its settings on remove and deletes
# them on purge; lintian --pedantic finds no error, and every warning or pedantic tag it gives is
# one docs/packaging.md explains.
#   check-deb.sh BUILD SOURCE
# Exit 77 (skipped) when a tool it needs is missing.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)

for tool in cpack dpkg-deb lintian desktop-file-validate file xmllint hardening-check; do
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
cli=$(ls "$work"/out/corvalinta-updater-cli_*.deb)
sim=$(ls "$work"/out/corvalinta-updater-sim_*.deb)
window=$(ls "$work"/out/corvalinta-updater_*.deb 2>/dev/null || true)
root="$work/root"
# The command line and the simulator alone: what a headless PC installs.
dpkg-deb -x "$cli" "$root"
dpkg-deb -x "$sim" "$root"

# Dependencies computed from the binaries, not written by hand; no window system for cvfw.
depends=$(dpkg-deb -f "$cli" Depends)
for lib in libc6 libstdc++6 libssl3; do
  [[ "$depends" == *"$lib"* ]] || fail "the cli package's Depends lacks $lib: $depends"
done
[[ "$depends" != *qt* && "$depends" != *libx* && "$depends" != *libgl* ]] ||
  fail "the cli package depends on a window system: $depends"
if [ -n "$window" ]; then
  [[ "$(dpkg-deb -f "$window" Depends)" == *"corvalinta-updater-cli (= "* ]] ||
    fail "the window's package does not depend on the cli package"
fi
[ ! -e "$root/usr/bin/corvalinta-updater" ] || fail "the window is in the cli or sim package"

# The settings are configuration: kept on remove, deleted on purge.
dpkg-deb -e "$cli" "$work/control"
[ -x "$work/control/postrm" ] || fail "the cli package has no postrm"
grep -q "CorvalintaAPI3Path" "$work/control/postrm" || fail "the postrm leaves the library path"
grep -q '"$1" = purge' "$work/control/postrm" || fail "the postrm acts on more than purge"

# Stripped, and hardened as Debian's own binaries (control-flow protection: docs/packaging.md).
elves=()
while IFS= read -r f; do
  out=$(file -b "$f")
  [[ "$out" == *ELF* ]] || continue
  [[ "$out" == *", stripped"* ]] || fail "$f is not stripped: $out"
  elves+=("$f")
done < <(find "$root" -type f)
if [ -n "$window" ]; then
  dpkg-deb -x "$window" "$work/window"
  elves+=("$work/window/usr/bin/corvalinta-updater")
fi
hardening-check --nocfprotection --quiet "${elves[@]}" || fail "hardening-check"

# The unpacked cvfw on the unpacked simulator and sample network, set up with cvfw setup.
export CORVALINTA_REGISTRY_ROOT="$work/registry" XDG_STATE_HOME="$work/state"
export VAZ_SIM_SCENARIO="$root/usr/share/corvalinta/scenario.json" VAZ_SIM_STATE="$work/sim-state"
"$root/usr/bin/cvfw" --version | grep -q '^cvfw ' || fail "cvfw --version"
"$root/usr/bin/cvfw" setup --library "$root/usr/lib/corvalinta/sim/libvaz-sim.so" >"$work/setup.txt" 2>&1 ||
  { cat "$work/setup.txt"; fail "cvfw setup --library"; }
"$root/usr/bin/cvfw" devices >"$work/devices.txt" || { cat "$work/devices.txt"; fail "cvfw devices"; }
for mac in 02.5C.A7.01.00.10 02.5C.A7.01.00.11 02.5C.A7.01.00.12; do
  grep -q "$mac" "$work/devices.txt" || { cat "$work/devices.txt"; fail "cvfw devices does not list $mac"; }
done
for sample in cv3090 cv2900; do
  "$root/usr/bin/cvfw" info "$root/usr/share/corvalinta/samples/$sample.rbt" >/dev/null || fail "sample $sample.rbt"
done
# Installed by dpkg into a root of the test's own, the setting written there by the installed
# cvfw setup, then removed (the setting stays) and purged (it goes): dpkg runs the maintainer
# scripts with DPKG_ROOT naming that root.
droot="$work/dpkg-root"
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/var/lib/dpkg/triggers"
touch "$droot/var/lib/dpkg/status" "$droot/var/lib/dpkg/available"
in_root() {
  dpkg --root="$droot" --force-script-chrootless --force-not-root --force-depends --log=/dev/null "$@" \
    >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }
}
in_root -i "$cli"
key=$droot/etc/corvalinta/registry/HKEY_LOCAL_MACHINE/SOFTWARE/VELMORIN/MODULES/CV
CORVALINTA_REGISTRY_ROOT=$droot/etc/corvalinta/registry \
  "$droot/usr/bin/cvfw" setup --library "$root/usr/lib/corvalinta/sim/libvaz-sim.so" >"$work/setup.log" 2>&1 ||
  { cat "$work/setup.log"; fail "cvfw setup --library in the installed package"; }
[ -f "$key/CorvalintaAPI3Path" ] || fail "cvfw setup wrote no setting"
in_root -r corvalinta-updater-cli
[ -f "$key/CorvalintaAPI3Path" ] || fail "remove deleted the setting"
in_root -P corvalinta-updater-cli
[ ! -e "$droot/etc/corvalinta" ] || fail "purge left the setting or its folders"
! dpkg --root="$droot" -s corvalinta-updater-cli >/dev/null 2>&1 || fail "purge left the package known"

# The desktop entry starts the launcher, the launcher the program polkit's action names.
if [ -n "$window" ]; then
  root="$work/window"
  desktop="$root/usr/share/applications/corvalinta-updater.desktop"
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

# Only the user's documents, with the command line; each package its copyright and changelog.
root="$work/root"
docs="$root/usr/share/doc/corvalinta-updater-cli"
for doc in README.md docs/cvfw.md docs/recovering-a-device.md copyright changelog.Debian.gz; do
  [ -f "$docs/$doc" ] || fail "missing document $doc"
done
for doc in architecture.md test-budget.md testing.md; do
  [ ! -e "$docs/docs/$doc" ] || fail "developer page $doc in the package"
done
for doc in copyright changelog.Debian.gz; do
  [ -f "$root/usr/share/doc/corvalinta-updater-sim/$doc" ] || fail "the sim package lacks $doc"
done

lintian --pedantic "$work"/out/*.deb >"$work/lintian.txt" 2>&1 || true
if grep '^E: ' "$work/lintian.txt"; then fail "lintian errors"; fi
undocumented=0
while read -r tag; do
  if ! grep -q "\`$tag\`" "$source/docs/packaging.md"; then
    echo "lintian warning $tag is not explained in docs/packaging.md" >&2
    undocumented=1
  fi
done < <(sed -n 's/^[WP]: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u)
[ "$undocumented" = 0 ] || { cat "$work/lintian.txt"; fail "undocumented lintian warnings"; }
echo "debian packages ok: $(cd "$work/out" && echo *.deb)"
