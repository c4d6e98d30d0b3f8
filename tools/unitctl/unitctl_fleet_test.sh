#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every unit at once, against eight simulated units (UNITHID_SIM_UNITS=8)
# with replies at once: --all and a repeated --unit run the command on each
# chosen unit and on no other; each unit's lines carry its serial number,
# --json gives one object per unit and a summary; a unit that fails
# (UNITHID_SIM_REFUSE) fails the run, which names it, while the others are
# loaded; a dump writes a file per unit from its pattern; what cannot run
# on several units is refused as usage. Skipped (77) where the simulated
# library does not list eight units.
#
# usage: unitctl_fleet_test.sh UNITCTL
set -uo pipefail
unitctl=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/test_common.sh"
export UNITHID_SIM_LINK=none UNITHID_SIM_UNITS=8 UNITHID_SIM_MEMORY=$tmp/unit.mem

run list
if [ "$(wc -l <"$tmp/out")" -ne 8 ]; then
  echo "unitctl_fleet_test: SKIPPED: the simulated library lists $(wc -l <"$tmp/out") unit(s) with UNITHID_SIM_UNITS=8"
  exit 77
fi
serials=($(cut -f2 "$tmp/out" | sed 's/^serial //'))

# The image as HEX, with two segments.
python3 - "$tmp/fw.hex" <<'PY'
import random, sys
random.seed(5)
def record(address, data, kind=0):
    body = [len(data), address >> 8 & 255, address & 255, kind] + data
    return ":" + "".join("%02X" % b for b in body) + "%02X" % (-sum(body) & 255)
lines = []
for base, size in ((0x1000, 9000), (0x8000, 300)):
    data = [random.randrange(256) for _ in range(size)]
    for at in range(0, size, 16):
        lines.append(record(base + at, data[at:at + 16]))
open(sys.argv[1], "w").write("\n".join(lines + [":00000001FF"]) + "\n")
PY

run load --all --verify "$tmp/fw.hex"
[ "$status" -eq 0 ] && [ "$(grep -c "^SIM-000[1-8]: verified: 9300 bytes" "$tmp/out")" -eq 8 ] &&
  grep -q "^load: 8 of 8 units ok" "$tmp/out" || fail "load --all --verify"
run dump --all 0x1000 0x7300 "$tmp/back-{serial}.hex"
[ "$status" -eq 0 ] && [ "$(ls "$tmp"/back-SIM-000?.hex | wc -l)" -eq 8 ] || fail "dump --all into a file each"
for s in "${serials[@]}"; do
  run verify --unit "$s" "$tmp/back-$s.hex"
  [ "$status" -eq 0 ] || fail "unit $s's dump reads back"
done

# --json: one object per unit, then the summary.
run --json rtc --all
[ "$status" -eq 0 ] && [ "$(jq -s 'length' "$tmp/out")" -eq 9 ] &&
  jq -e -s '(.[0:8] | map(.unit.serial) | sort) == ["SIM-0001","SIM-0002","SIM-0003","SIM-0004","SIM-0005",
            "SIM-0006","SIM-0007","SIM-0008"] and (.[0:8] | all(.ok)) and .[8].summary and .[8].units == 8 and
            .[8].failed == []' "$tmp/out" >/dev/null || fail "--json rtc --all"

# A failing unit: the run fails and names it; the others are loaded.
rm -f "$tmp"/unit.mem*
UNITHID_SIM_REFUSE=3 run --json load --all "$tmp/fw.hex"
[ "$status" -ne 0 ] && jq -e -s '.[-1].failed == ["SIM-0003"] and .[-1].exit_status != 0 and
  (map(select(.unit.serial == "SIM-0003"))[0].result_name == "unit status 7")' "$tmp/out" >/dev/null ||
  fail "a failing unit fails the run"
UNITHID_SIM_REFUSE=3 run load --all "$tmp/fw.hex"
[ "$status" -ne 0 ] && grep -q "^unitctl: load failed on 1 of 8 units: SIM-0003$" "$tmp/err" ||
  fail "the summary names the failed unit"
run verify --unit SIM-0002 "$tmp/fw.hex"
[ "$status" -eq 0 ] || fail "the others are loaded all the same"
run verify --unit SIM-0003 "$tmp/fw.hex"
[ "$status" -eq 4 ] || fail "the failed unit is not loaded (verify: status 4)"

# A repeated --unit: those and no other.
rm -f "$tmp"/unit.mem*
run --unit SIM-0005 --unit "${serials[6]}" load "$tmp/fw.hex"
[ "$status" -eq 0 ] && [ "$(grep -c ": wrote 9000 bytes" "$tmp/out")" -eq 2 ] || fail "--unit twice"
for s in SIM-0001 SIM-0006 SIM-0008; do
  run verify --unit "$s" "$tmp/fw.hex"
  [ "$status" -eq 4 ] || fail "unit $s, not named, was not loaded"
done
run --unit SIM-0001 --unit SIM-0009 rtc
[ "$status" -eq 3 ] && grep -q "no unit 'SIM-0009'" "$tmp/err" || fail "a --unit not there refuses the run"

# What cannot run on several units is usage.
for args in "--all send 1 2" "--all read 0 16" "--all dump 0 16 $tmp/one.bin" "--all --unit SIM-0001 rtc"; do
  run $args
  [ "$status" -eq 2 ] && [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "unitctl $args: usage"
done
for cmd in reset rtc connect info; do
  run --all $cmd
  [ "$status" -eq 0 ] && grep -q "^$cmd: 8 of 8 units ok" "$tmp/out" || fail "$cmd --all"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures unitctl fleet check(s) failed"
  exit 1
fi
echo "unitctl fleet: all checks passed"
