#!/usr/bin/env bash
# The fleet example (examples/ansible) as docs/fleet.md runs it: a fresh copy of the folder, the
# commands of "Running it" as they stand (the catalogue's path and the inventory are the test's),
# against three local hosts on the simulator, each with two networks: one whose two CV3090 need
# the catalogue's file, one that no file fits, one with a CV3090 that fails its verify. Check mode
# first (writes nothing, the hosts with something to write changed), then a run, then a second run
# with no change.
#   ansible-fleet.sh BUILD SOURCE
# cvfw runs on virtual time (the tests' cvfw-virtual-time), so the run's pauses cost nothing.
# Exit 77 (skipped) without ansible-playbook, or when a non-root run cannot get a user namespace
# for the administrator rights programming needs.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
cvfw="$build/cvfw-virtual-time"

if ! command -v ansible-playbook >/dev/null; then
  echo "fleet example: skipped: ansible-playbook is not installed"
  exit 77
fi
if [ "$(id -u)" -ne 0 ] && [ -z "${CV_FLEET_IN_NAMESPACE:-}" ]; then
  if ! unshare --user --map-root-user true 2>/dev/null; then
    echo "fleet example: skipped: not root and no user namespace for the programming rights"
    exit 77
  fi
  CV_FLEET_IN_NAMESPACE=1 exec unshare --user --map-root-user "$0" "$@"
fi

work=$(mktemp -d "$build/fleet-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "fleet example: FAILED: $*" >&2; exit 1; }

registry="$work/registry/HKEY_LOCAL_MACHINE/SOFTWARE/VELMORIN/MODULES/CV"
mkdir -p "$registry" "$work/firmware/old"
echo "$build/libvaz-sim.so" >"$registry/CorvalintaAPI3Path"
# The catalogue: the CV3090's build 0x13 (and an older 0x12), a CV2900 file no host needs.
"$cvfw" sample rbt "$work/firmware/cv3090.rbt" --bits 16384 --fireg 899 --build 0x13 --seed 1 >/dev/null
"$cvfw" sample rbt "$work/firmware/old/cv3090.rbt" --bits 16384 --fireg 899 --build 0x12 --seed 2 >/dev/null
"$cvfw" sample rbt "$work/firmware/cv2900.rbt" --bits 16384 --fireg 899 --pid 44 --pname CV2900 --build 0x07 \
  --seed 3 >/dev/null
# Each host's scenario: two networks of one adapter; site-b's devices are of a product no file is
# for, site-c's first CV3090 fails its verify. A restarted CV3090 lists the file's build.
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def device(address, product, corrupt=False):
    eeprom = {"pages": 1024}
    if corrupt:
        eeprom["corruptWord"] = {"index": 5}
    return {"address": address, "manufacturerId": 1, "productId": product, "firmwareId": 28, "fiLowBits": 3,
            "kernel": "3.1", "control": "0x1200", "eeprom": eeprom}
for host, product, corrupt in [("site-a", 39, False), ("site-b", 47, False), ("site-c", 39, True)]:
    networks = [{"address": "02.5C.A7.00.00.01", "technology": 0, "devices": [device("02.5C.A7.01.00.10", product, corrupt)]},
                {"address": "02.5C.A7.00.00.02", "technology": 0, "devices": [device("02.5C.A7.01.00.20", product)]}]
    scenario = {"products": [{"manufacturerId": 1, "productId": p, "manufacturer": "Velmorin", "product": n}
                             for p, n in [(39, "CV3090"), (44, "CV2900"), (47, "CV1000")]],
                "designs": [{"file": work + "/firmware/cv3090.rbt", "build": "0x13"}],
                "adapters": [{"name": "Ethernet 1", "networks": networks}]}
    json.dump(scenario, open(f"{work}/{host}.json", "w"))
PY

# A fresh copy of the example, as a site's administrator starts from it.
cp -r "$source/examples/ansible" "$work/copy"
cd "$work/copy"
# "cp inventory.example.ini inventory.ini  # your PCs": the test's PCs are three local hosts.
{
  echo "[corvalinta_sites]"
  for host in site-a site-b site-c; do
    env="{'CORVALINTA_REGISTRY_ROOT': '$work/registry', 'VAZ_SIM_SCENARIO': '$work/$host.json',"
    env+=" 'VAZ_SIM_STATE': '$work/state-$host', 'VAZ_SIM_COUNTS': '$work/counts-$host.json',"
    env+=" 'XDG_STATE_HOME': '$work/xdg-$host', 'CORVALINTA_LOCK_DIR': '$work/locks-$host',"
    env+=" 'CORVALINTA_SYSTEM_LOG': 'off'}"
    echo "$host ansible_connection=local ansible_python_interpreter=$(command -v python3) cvfw_environment=\"$env\""
  done
  echo "[corvalinta_sites:vars]"
  echo "cvfw_command=$cvfw"
} >inventory.ini

export ANSIBLE_STDOUT_CALLBACK=json ANSIBLE_LOCAL_TEMP="$work/ansible-local" ANSIBLE_REMOTE_TEMP="$work/ansible-remote" \
  ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOST_KEY_CHECKING=0
# The docs' commands, the catalogue's path made the test's.
commands=$(sed -n '/^## Running it/,/^A staged/p' "$source/docs/fleet.md" | sed -n 's/^    \(ansible-playbook .*\)$/\1/p')
run_command=$(grep -v -- '--check\|--limit' <<<"$commands" | head -1)
check_command=$(grep -- '--check' <<<"$commands" | head -1)
[ -n "$run_command" ] && [ -n "$check_command" ] || fail "docs/fleet.md has no ansible-playbook commands under \"Running it\""
play() {
  local name=$1 command=${2//\/srv\/firmware/$work/firmware}
  eval "$command" >"$work/$name.json" 2>"$work/$name.err" || true
}
# stats.HOST.FIELD of a run's record.
stat() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["stats"][sys.argv[2]].get(sys.argv[3], 0))' "$work/$1.json" "$2" "$3"; }
# The messages of the host's failed tasks.
failures() {
  python3 -c '
import json, sys
for play in json.load(open(sys.argv[1]))["plays"]:
    for task in play["tasks"]:
        r = task["hosts"].get(sys.argv[2], {})
        if r.get("failed"): print(r.get("msg", ""))' "$work/$1.json" "$2"
}
# The results of a collected report, "MAC result" per line.
results() { python3 -c 'import json,sys; [print(d["device"], d["result"]) for d in json.load(open(sys.argv[1]))["devices"]]' "reports/$1.json"; }
reported() { local lines; lines=$(results "$1"); grep -q "$2" <<<"$lines"; }
writes() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("VAZWrite", 0))' "$work/counts-$1.json"; }
show() { cat "$work/$1.err"; python3 -m json.tool "$work/$1.json" | tail -60; }

play check "$check_command"
for host in site-a site-c; do
  [ "$(stat check "$host" changed)" -ge 1 ] || { show check; fail "check mode: $host is not changed"; }
  [ "$(writes $host)" = 0 ] || fail "check mode wrote into $host's devices"
done
[ "$(stat check site-b changed)" = 0 ] || { show check; fail "check mode: site-b, which no file fits, is changed"; }
for host in site-a site-b site-c; do
  [ "$(stat check "$host" failures)" = 0 ] || { show check; fail "check mode: $host failed"; }
done
[ ! -e reports ] || fail "check mode wrote the reports"
grep -q '02.5C.A7.01.00.20 (CV3090, network 02.5C.A7.00.00.02):  *build [0-9]* -> 19 compatible' "$work/check.json" ||
  { show check; fail "--diff does not show the builds before and planned"; }

play first "$run_command"
[ "$(stat first site-a failures)" = 0 ] || { show first; fail "site-a failed"; }
[ "$(stat first site-a changed)" -ge 1 ] || { show first; fail "site-a reported no change"; }
for mac in 02.5C.A7.01.00.10 02.5C.A7.01.00.20; do
  reported site-a "^$mac green\$" || { results site-a; fail "$mac of site-a is not green"; }
done
[ "$(stat first site-b failures)" = 0 ] && [ "$(stat first site-b changed)" = 0 ] ||
  { show first; fail "site-b, which no file fits, is not ok"; }
reported site-b "^02.5C.A7.01.00.10 no file\$" || { results site-b; fail "site-b's device is not \"no file\""; }
[ "$(stat first site-c failures)" = 1 ] || { show first; fail "a red device did not fail site-c"; }
reported site-c "^02.5C.A7.01.00.10 red\$" || { results site-c; fail "site-c's failing device is not red"; }
message=$(failures first site-c)
grep -q '02.5C.A7.01.00.10 red (.*Verif' <<<"$message" || { echo "$message"; fail "site-c's message has not the device's reason"; }

play second "$run_command"
for host in site-a site-b; do
  [ "$(stat second "$host" failures)" = 0 ] || { show second; fail "the second run failed $host"; }
  [ "$(stat second "$host" changed)" = 0 ] || { results "$host"; fail "the second run changed $host"; }
done
for mac in 02.5C.A7.01.00.10 02.5C.A7.01.00.20; do
  reported site-a "^$mac current\$" || { results site-a; fail "$mac of site-a is not current in the second run"; }
done
echo "fleet example ok: check mode, then changed, nothing to do, a red device fails its host; then unchanged"
