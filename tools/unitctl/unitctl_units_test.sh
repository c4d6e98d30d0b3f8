#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two simulated units (UNITHID_SIM_UNITS=2): a command that names none is
# refused with both listed, --unit (or UNITHID_UNIT) picks one by serial
# number or path, and each keeps its own bytes. Skipped (77) where the
# simulated library has one unit only.
#
# usage: unitctl_units_test.sh UNITCTL
set -uo pipefail
unitctl=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/test_common.sh"
export UNITHID_SIM_LINK=none UNITHID_SIM_UNITS=2 UNITHID_SIM_MEMORY=$tmp/unit.mem

run list
if [ "$(wc -l <"$tmp/out")" -ne 2 ]; then
  echo "unitctl_units_test: SKIPPED: the simulated library lists $(wc -l <"$tmp/out") unit(s) with UNITHID_SIM_UNITS=2"
  exit 77
fi
paths=($(cut -f1 "$tmp/out"))
serials=($(cut -f2 "$tmp/out" | sed 's/^serial //'))

head -c 5000 /dev/urandom >"$tmp/one.bin"
head -c 5000 /dev/urandom >"$tmp/two.bin"
memories() { cat "$tmp"/unit.mem* 2>/dev/null | cksum; }
before=$(memories)
run load "$tmp/one.bin" 0x100
[ "$status" -eq 3 ] && grep -q "^unitctl: 2 units are attached; choose one with --unit SERIAL|PATH" "$tmp/err" &&
  grep -q "^  ${paths[0]}	serial ${serials[0]}	" "$tmp/err" && grep -q "^  ${paths[1]}	serial ${serials[1]}	" "$tmp/err" ||
  fail "a load that names no unit is refused, both listed"
[ "$(memories)" = "$before" ] || fail "a refused load writes to no unit"

run --unit "${serials[0]}" load "$tmp/one.bin" 0x100
[ "$status" -eq 0 ] || fail "--unit ${serials[0]} load"
UNITHID_UNIT=${paths[1]} run load "$tmp/two.bin" 0x100
[ "$status" -eq 0 ] || fail "UNITHID_UNIT=${paths[1]} load"
for i in 0 1; do
  run --unit "${paths[$i]}" dump 0x100 5000 "$tmp/back$i.bin"
  want=$([ "$i" -eq 0 ] && echo "$tmp/one.bin" || echo "$tmp/two.bin")
  [ "$status" -eq 0 ] && cmp -s "$want" "$tmp/back$i.bin" || fail "unit ${paths[$i]} keeps its own bytes"
done
run --json --unit "${serials[1]}" verify "$tmp/two.bin" 0x100
[ "$status" -eq 0 ] && jq -e '.verified' "$tmp/out" >/dev/null || fail "verify on the second unit"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "unitctl_units_test: all checks passed"
