#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# unitctl with units that come and go (UNITHID_SIM_SCHEDULE, in real time
# from the simulated library's load, with replies at once): wait, watch
# (lines and --json), --wait before a command, --unit by serial: and port:,
# --retries and --reply-timeout, --trace, and load --reset of a unit that
# re-enumerates at its reset (UNITHID_SIM_RESET_REPLUG_MS).
#
# usage: unitctl_bus_test.sh UNITCTL
set -uo pipefail
unitctl=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/test_common.sh"
export UNITHID_SIM_LINK=none
two() { UNITHID_SIM_UNITS=2 UNITHID_SIM_SCHEDULE=$1 run "${@:2}"; }

# list: each unit's path, serial number, port and release.
UNITHID_SIM_UNITS=2 UNITHID_SIM_SERIALS=TWIN,TWIN run list
[ "$(cut -f1-4 "$tmp/out")" = "$(printf 'sim:unit\tserial TWIN\tport 1-1\trelease 1.00\nsim:unit2\tserial TWIN\tport 1-2\trelease 1.00')" ] ||
  fail "list shows ports and releases"
UNITHID_SIM_UNITS=2 UNITHID_SIM_SERIALS=TWIN,TWIN run --unit port:1-2 rtc
[ "$status" -eq 0 ] || fail "--unit port: picks one of two units with equal serial numbers"

# wait: a unit there already at once; one that comes later when it comes;
# none in time is status 1 and says so.
run wait --timeout 5
[ "$status" -eq 0 ] && [ "$(cut -f1 "$tmp/out")" = "sim:unit" ] || fail "wait for a unit there already"
two +2@0.3 --unit serial:SIM-0002 --json wait --timeout 5
[ "$status" -eq 0 ] && jq -e '.unit.path == "sim:unit2" and .unit.serial == "SIM-0002" and .unit.port == "1-2"' \
  "$tmp/out" >/dev/null || fail "wait --json for a unit that arrives"
two +2@30 --unit SIM-0002 wait --timeout 0.2
[ "$status" -eq 1 ] && grep -q "no unit 'SIM-0002' came within 0.2 s" "$tmp/err" || fail "wait that times out"

# watch: the unit present, then each arrival and departure, a line each.
two +2@0.2,-2@0.4,+2@0.6 watch --timeout 1
[ "$status" -eq 0 ] && [ "$(cut -f1,2 "$tmp/out")" = "$(printf 'arrived\tsim:unit\narrived\tsim:unit2\nleft\tsim:unit2\narrived\tsim:unit2#2')" ] ||
  fail "watch"
two +2@0.2,-2@0.4 --json watch --timeout 0.6
[ "$(jq -s -c 'map(.event + " " + .path + " " + .serial + " " + .port)' "$tmp/out")" = \
  '["arrived sim:unit SIM-0001 1-1","arrived sim:unit2 SIM-0002 1-2","left sim:unit2 SIM-0002 1-2"]' ] ||
  fail "watch --json: one object a line"

# --wait before a command that opens the unit.
head -c 3000 /dev/urandom >"$tmp/image.bin"
two +2@0.3 --unit SIM-0002 --wait=5 load "$tmp/image.bin" 0x200
[ "$status" -eq 0 ] || fail "--wait=5 load waits for the unit"
two +2@30 --unit SIM-0002 --wait=0.2 rtc
[ "$status" -eq 1 ] && grep -q "came within 0.2 s" "$tmp/err" || fail "--wait that times out"

# --reply-timeout and --retries are the unit's; --trace writes each report.
run --reply-timeout 50 read-message
[ "$status" -eq 1 ] && grep -q "did not come within 50 ms" "$tmp/err" || fail "--reply-timeout"
run --retries 3 --trace "$tmp/trace.txt" write 0x10 1 2 3
[ "$status" -eq 0 ] && grep -q "^[0-9]*\.[0-9]\{6\} > 00 01 00 00 00 10 00 03" "$tmp/trace.txt" &&
  grep -q "^[0-9]*\.[0-9]\{6\} < 55 00" "$tmp/trace.txt" || fail "--trace: the write's reports"
for bad in "--retries 17" "--retries x" "--reply-timeout x" "--wait=x" "--trace="; do
  run $bad rtc
  [ "$status" -eq 2 ] || fail "unitctl $bad rtc: bad usage"
done
run wait --timeout abc
[ "$status" -eq 2 ] || fail "wait --timeout abc: bad usage"

# load --reset: a unit that stays, and one that re-enumerates at its reset.
run load --reset "$tmp/image.bin" 0x200
[ "$status" -eq 0 ] && [ "$(tail -1 "$tmp/out")" = "reset sent; the unit stayed on the bus" ] || fail "load --reset"
UNITHID_SIM_RESET_REPLUG_MS=200 run --json load --reset "$tmp/image.bin" 0x200
[ "$status" -eq 0 ] && jq -e '.reset and .back_at == "sim:unit#2"' "$tmp/out" >/dev/null ||
  fail "load --reset finds a unit that re-enumerates again by its serial number"

if [ "$failures" -ne 0 ]; then
  echo "$failures unitctl bus check(s) failed"
  exit 1
fi
echo "unitctl bus: all checks passed"
