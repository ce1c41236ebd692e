#!/usr/bin/env bash
# The fleet example (examples/ansible) with ansible-playbook against localhost over the local
# connection, on the simulator: a mixed network (two CV3090 for the file, one CV2900 to leave
# alone). The first run writes the two CV3090 and reports the host changed, every device it took
# green; the second run writes nothing and reports no change; a network whose device fails its
# verify makes the host fail, with its report collected all the same.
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
mkdir -p "$registry"
echo "$build/libvaz-sim.so" >"$registry/CorvalintaAPI3Path"
# The sample network without its per-call latency, knowing the file's bitstream as build 0x13
# (the CV3090 run 0x12 and 0x11), so that a restarted CV3090 lists the file's build; and the
# same with a device that fails.
"$cvfw" sample rbt "$work/cv3090.rbt" --bits $((32 * 2048)) --seed 1 --build 0x13 >/dev/null
python3 - "$source/packaging/sample/scenario.json" "$work" <<'PY'
import json, sys
scenario = json.load(open(sys.argv[1]))
scenario.pop("latencyUs", None)
scenario["designs"] = [{"file": "cv3090.rbt", "build": "0x13"}]
json.dump(scenario, open(sys.argv[2] + "/scenario.json", "w"))
scenario["adapters"][0]["networks"][0]["devices"][1]["eeprom"]["corruptWord"] = {"index": 5}
json.dump(scenario, open(sys.argv[2] + "/scenario-fault.json", "w"))
PY

printf 'localhost ansible_connection=local ansible_python_interpreter=%s\n' "$(command -v python3)" >"$work/inventory"
export ANSIBLE_STDOUT_CALLBACK=json ANSIBLE_LOCAL_TEMP="$work/ansible-local" ANSIBLE_REMOTE_TEMP="$work/ansible-remote" \
  ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOST_KEY_CHECKING=0
# One run: NAME SCENARIO STATE -> NAME.json (the callback's record) and reports-NAME/.
play() {
  local name=$1 scenario=$2 state=$3
  python3 - "$work/$name-vars.json" <<PY
import json, sys
json.dump({"cvfw_hosts": "localhost", "cvfw_firmware": "$work/cv3090.rbt", "cvfw_command": "$cvfw",
           "cvfw_options": ["--log", "$work/updates.jsonl"], "cvfw_reports": "$work/reports-$name",
           "cvfw_environment": {"CORVALINTA_REGISTRY_ROOT": "$work/registry", "VAZ_SIM_SCENARIO": "$scenario",
                                "VAZ_SIM_STATE": "$state", "XDG_STATE_HOME": "$work/xdg",
                                "CORVALINTA_LOCK_DIR": "$work/locks", "CORVALINTA_SYSTEM_LOG": "off"}},
          open(sys.argv[1], "w"))
PY
  mkdir -p "$work/reports-$name"
  ansible-playbook -i "$work/inventory" "$source/examples/ansible/site.yml" -e "@$work/$name-vars.json" \
    >"$work/$name.json" 2>"$work/$name.err" || true
}
# stats.localhost.FIELD of a run's record.
stat() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["stats"]["localhost"].get(sys.argv[2], 0))' "$work/$1.json" "$2"; }
# The results of the collected report, "MAC result" per line.
results() { python3 -c 'import json,sys; [print(d["device"], d["result"]) for d in json.load(open(sys.argv[1]))["devices"]]' "$work/reports-$1/localhost.json"; }
# Whether a run's report has a line matching the pattern: read whole first, so that grep's early
# exit cannot break the pipe of the report's writer (pipefail would take that as no match).
reported() { local lines; lines=$(results "$1"); grep -q "$2" <<<"$lines"; }
show() { cat "$work/$1.err"; python3 -m json.tool "$work/$1.json" | tail -40; }

play first "$work/scenario.json" "$work/state"
[ "$(stat first failures)" = 0 ] || { show first; fail "the first run failed"; }
[ "$(stat first changed)" -ge 1 ] || { show first; fail "the first run reported no change"; }
[ -f "$work/reports-first/localhost.json" ] || { show first; fail "no report collected"; }
for mac in 02.5C.A7.01.00.10 02.5C.A7.01.00.11; do
  reported first "^$mac green\$" || { results first; fail "$mac is not green after the first run"; }
done
! reported first "^02.5C.A7.01.00.12 green" || fail "the CV2900 was written with a CV3090 file"

play second "$work/scenario.json" "$work/state"
[ "$(stat second failures)" = 0 ] || { show second; fail "the second run failed"; }
[ "$(stat second changed)" = 0 ] || { results second; fail "the second run reported a change"; }
for mac in 02.5C.A7.01.00.10 02.5C.A7.01.00.11; do
  reported second "^$mac current\$" || { results second; fail "$mac is not current in the second run"; }
done

play fault "$work/scenario-fault.json" "$work/state-fault"
[ "$(stat fault failures)" = 1 ] || { show fault; fail "a red device did not fail the host"; }
reported fault "^02.5C.A7.01.00.11 red\$" || { results fault; fail "the failing device is not red in the report"; }
echo "fleet example ok: changed, then unchanged; a red device fails the host"
