#!/bin/sh
# flashrom, an independent programmer, identifies the simulated SPI flash over serprog, writes a
# random 2 MiB image into it, reads it back and verifies it; the simulated flash then holds it.
# Usage: flashrom-serprog.sh BRIDGE
set -eu
bridge=$1
if ! command -v flashrom >/dev/null 2>&1; then
    echo "flashrom is not installed (scripts/install-deps installs it): test skipped"
    exit 77
fi
dir=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

"$bridge" --link "$dir/pty" --dump "$dir/flash.bin" --jedec 0x202015 &
pid=$!
i=0
while [ ! -e "$dir/pty" ]; do
    i=$((i + 1))
    [ $i -gt 200 ] && { echo "the bridge did not come up"; exit 1; }
    sleep 0.05
done
programmer="serprog:dev=$dir/pty:115200"

echo "== identify"
flashrom -p "$programmer" >"$dir/probe.txt" 2>&1 || { cat "$dir/probe.txt"; exit 1; }
cat "$dir/probe.txt"
grep -q 'Found .* flash chip "M25P16" (2048 kB, SPI)' "$dir/probe.txt"

echo "== write and verify"
head -c 2097152 /dev/urandom >"$dir/image.bin"
start=$(date +%s)
flashrom -p "$programmer" -c M25P16 -w "$dir/image.bin" >"$dir/write.txt" 2>&1 || { cat "$dir/write.txt"; exit 1; }
echo "write + verify: $(($(date +%s) - start)) s"
grep -q 'VERIFIED' "$dir/write.txt"

echo "== read back"
flashrom -p "$programmer" -c M25P16 -r "$dir/back.bin" >"$dir/read.txt" 2>&1 || { cat "$dir/read.txt"; exit 1; }
cmp "$dir/image.bin" "$dir/back.bin"

kill "$pid"
wait "$pid"
pid=
cmp "$dir/image.bin" "$dir/flash.bin"
echo "the simulated flash holds the image"

echo "== the second accepted part"
"$bridge" --link "$dir/pty2" --jedec 0x010214 &
pid=$!
while [ ! -e "$dir/pty2" ]; do sleep 0.05; done
flashrom -p "serprog:dev=$dir/pty2:115200" >"$dir/probe2.txt" 2>&1 || { cat "$dir/probe2.txt"; exit 1; }
grep -q 'Found Spansion flash chip "S25FL016A" (2048 kB, SPI)' "$dir/probe2.txt"
