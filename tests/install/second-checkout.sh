#!/usr/bin/env bash
# The same source as a release tarball meets it: the tree exported without .git into a folder
# only its owner may enter (mode 700), at another path than the first build's. There its source
# checks and the suites that depend on where the tree lies pass, and the Debian packages built
# from it are the first build's, byte for byte (diffoscope shows where they differ).
#   tests/install/second-checkout.sh BUILD     BUILD: the first build, configured and built
# JOBS: compile jobs (nproc). Only the packaged programs and those suites are built, without a
# compiler cache: the second build's objects must come from the second tree.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
jobs=${JOBS:-$(nproc)}
fail() { echo "second checkout: FAILED: $*" >&2; exit 1; }

work=$(mktemp -d)
[ -n "${KEEP_SECOND_CHECKOUT:-}" ] && echo "second checkout: kept in $work" || trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
tree="$work/exported/source"
mkdir -p "$tree"
# The working tree's files as they are (committed or not), without .git and the build folders.
if [ -e "$source/.git" ]; then
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$tree" -xf -
else
  tar -C "$source" --exclude='./build*' --exclude=./.cache -cf - . | tar -C "$tree" -xf -
fi
[ ! -e "$tree/.git" ] || fail "the export holds .git"

# Both builds pack with the same time stamp: the first tree's (its last commit).
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct 2>/dev/null || stat -c %Y "$source/CMakeLists.txt")
fi
export SOURCE_DATE_EPOCH

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
second="$tree/build"
# A first build through ccache with a base folder compiled with the source paths made relative;
# the second does the same (its own base folder), and compiles every file anew (recache): no
# object of the first tree's is taken.
launcher=()
export CCACHE_DISABLE=1
if [ -n "$(cache CMAKE_CXX_COMPILER_LAUNCHER)" ]; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$(cache CMAKE_CXX_COMPILER_LAUNCHER)"
    -DCMAKE_C_COMPILER_LAUNCHER="$(cache CMAKE_C_COMPILER_LAUNCHER)")
  unset CCACHE_DISABLE
  export CCACHE_RECACHE=1
  if [ -n "${CCACHE_BASEDIR:-}" ]; then export CCACHE_BASEDIR="$tree"; fi
fi
cmake -S "$tree" -B "$second" -G Ninja -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" "${launcher[@]}" \
  -DCMAKE_CXX_COMPILER="$(cache CMAKE_CXX_COMPILER)" -DCMAKE_C_COMPILER="$(cache CMAKE_C_COMPILER)" \
  -DCV_WERROR="$(cache CV_WERROR)" -DCV_QT="$(cache CV_QT)" -DCV_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$work/configure.log" || { cat "$work/configure.log"; fail "configure"; }
targets=(cvfw vaz-sim test_platform test_tools)
if [ -f "$build/corvalinta-updater" ]; then targets+=(corvalinta-updater); fi
cmake --build "$second" -j "$jobs" --target "${targets[@]}" >"$work/build.log" ||
  { tail -50 "$work/build.log"; fail "build"; }

# The suites: the registry, library and state folders, cvfw and its setup, and the source
# checks, which walk the tree without git.
(cd "$second" && ctest --output-on-failure -j "$jobs" -L '^(platform|tools)$') ||
  fail "the suites in the exported tree"
(cd "$second" && ctest --output-on-failure -R '^scripts\.|^install\.layout$') || fail "the source checks in the exported tree"

# The packages: the same from either tree.
(cd "$build" && cpack -G DEB -B "$work/first" >"$work/first.log" 2>&1) || { cat "$work/first.log"; fail "cpack (first)"; }
(cd "$second" && cpack -G DEB -B "$work/second" >"$work/second.log" 2>&1) ||
  { cat "$work/second.log"; fail "cpack (second)"; }
status=0
for deb in "$work"/first/*.deb; do
  other="$work/second/$(basename "$deb")"
  [ -f "$other" ] || { echo "the second tree made no $(basename "$deb")" >&2; status=1; continue; }
  if cmp -s "$deb" "$other"; then
    echo "reproducible: $(basename "$deb")"
  else
    echo "$(basename "$deb") differs between $build and $second:" >&2
    if command -v diffoscope >/dev/null; then diffoscope "$deb" "$other" >&2 || true; fi
    status=1
  fi
done
[ "$status" = 0 ] || fail "the packages of the two trees differ"
echo "second checkout ok: an exported tree in a mode-700 folder passes, and packs the same .debs"
