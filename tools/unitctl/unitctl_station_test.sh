#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# unitctl station against simulated units that come and go on a schedule
# (UNITHID_SIM_SCHEDULE, in real time from the library's load): each unit
# that arrives is loaded once, verified, patched with its own value and
# logged as one JSON line; one pulled during its load is logged as failed
# and gone, and loaded again when it comes back; a first SIGINT lets a load
# under way finish, a second cancels it; a patch list that runs out fails
# the next unit, unloaded. The tool's own lines are waited for, with a
# time limit, never slept on. Linux only (it signals the tool).
#
# usage: unitctl_station_test.sh UNITCTL
set -uo pipefail
unitctl=$(realpath "$1")
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/test_common.sh"
export UNITHID_SIM_MEMORY=$tmp/unit.mem
# The station in the background, its pid in $station.
start() {
  (cd "$tmp" && exec "$unitctl" --sim station "$@" >"$tmp/out" 2>"$tmp/err") &
  station=$!
}
# until FILE has a line matching PATTERN COUNT times; false after SECONDS.
wait_for() {
  local deadline=$((SECONDS + $4))
  until [ "$(grep -c -- "$2" "$1" 2>/dev/null)" -ge "$3" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.02
  done
}
stop() {  # SIGINT, and the station's exit status in $status
  kill -INT "$station"
  wait "$station"
  status=$?
}
# The bytes at ADDRESS of unit N's memory file, as hex.
memory() {
  local file=$tmp/unit.mem
  [ "$1" -gt 1 ] && file=$file.$1
  od -An -tx1 -j "$2" -N "$3" "$file" | tr -d ' \n'
}

# The image: an ELF file of two segments (32 KiB at 0x2000, 300 bytes at
# 0x10000); the patch goes to 0x1000, outside it.
python3 - "$tmp/fw.elf" <<'PY'
import random, struct, sys
random.seed(26)
segments = [(0x2000, bytes(random.randrange(256) for _ in range(32768))), (0x10000, b"\x5a" * 300)]
header = struct.pack("<4sBBBB8xHHIIIIIHHHHHH", b"\x7fELF", 1, 1, 1, 0, 2, 40, 1, 0, 52, 0, 0, 52, 32,
                     len(segments), 0, 0, 0)
table, data, offset = b"", b"", 52 + 32 * len(segments)
for paddr, body in segments:
    table += struct.pack("<IIIIIIII", 1, offset + len(data), paddr, paddr, len(body), len(body), 5, 4)
    data += body
open(sys.argv[1], "wb").write(header + table + data)
PY
digest=$(sha256sum "$tmp/fw.elf" | cut -d' ' -f1)
printf 'SN-0001\nSN-0002\r\n\nhex:DE AD be ef\nSN-0004\nSN-0005\n' >"$tmp/serials.txt"

# Three units over the full-speed link: the first there at the start, the
# second and third plugged in at 0.2 s, the third pulled at 0.5 s, during
# its load, and plugged in again at 1.5 s (a new path, the same serial).
export UNITHID_SIM_UNITS=3 UNITHID_SIM_LINK=fullspeed UNITHID_SIM_SCHEDULE=+2@0.2,+3@0.2,-3@0.5,+3@1.5
start fw.elf --verify --patch 0x1000=serials.txt --log run.jsonl
wait_for "$tmp/run.jsonl" '"time"' 4 30 || fail "four units logged"
stop
log=$tmp/run.jsonl
[ "$status" -eq 1 ] && grep -q "^station: 3 of 4 unit(s) ok$" "$tmp/out" &&
  grep -q "^unitctl: station: 1 of 4 unit(s) failed: SIM-0003$" "$tmp/err" || fail "the station's end and summary"
[ "$(wc -l <"$log")" -eq 4 ] || fail "one log line per unit"
[ "$(grep -c "^SIM-000[123]: ok, " "$tmp/out")" -eq 3 ] && grep -q "^SIM-0003: FAILED, .*UNITHID_E_GONE" "$tmp/out" ||
  fail "a report line per unit"
# The unit pulled: failed, gone, unpatched; its value is not given again.
jq -e -s --arg d "$digest" 'map(select(.path == "sim:unit3"))[0] | .result == "failed" and .gone and
  (.reason | test("UNITHID_E_GONE")) and .patch.written == false and .patch.value == "hex:DE AD be ef" and
  .patch.bytes == "deadbeef" and .image_sha256 == $d' "$log" >/dev/null || fail "the unit pulled mid-load"
# The others: once each, ok, verified, each with its own value, in the order they came.
jq -e -s --arg d "$digest" 'map(select(.result == "ok")) | length == 3 and all(.verified and .patch.written and
  .image == "fw.elf" and .image_sha256 == $d and .patch.address == 4096 and
  (.time | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$")) and .seconds > 0) and
  (map(.path) | sort) == ["sim:unit", "sim:unit2", "sim:unit3#2"] and
  (map(.patch.value) | sort) == ["SN-0001", "SN-0002", "SN-0004"] and
  (map(select(.serial == "SIM-0003"))[0] | .patch.value == "SN-0004" and .port == "1-3")' "$log" >/dev/null ||
  fail "each unit that stayed loaded once, patched with its own value"
for n in 1 2 3; do
  want=$(jq -r -s --arg s "SIM-000$n" 'map(select(.serial == $s and .result == "ok"))[0].patch.bytes' "$log")
  [ "$(memory "$n" 4096 "$(( ${#want} / 2 ))")" = "$want" ] || fail "unit $n holds its patch $want"
done
unset UNITHID_SIM_SCHEDULE
export UNITHID_SIM_LINK=none
for n in 1 2 3; do
  run --unit SIM-000$n verify "$tmp/fw.elf"
  [ "$status" -eq 0 ] || fail "unit $n holds the image"
done

# Ctrl-C over the full-speed link, with a 128 KiB image: the first lets
# the load under way finish (status 0); a second cancels it (130), and
# its log line says so.
head -c 131072 /dev/urandom >"$tmp/big.bin"
export UNITHID_SIM_UNITS=1 UNITHID_SIM_LINK=fullspeed
start big.bin 0 --log once.jsonl
wait_for "$tmp/err" "^SIM-0001: load 25%" 1 20 || fail "the load began"
stop
[ "$status" -eq 0 ] && jq -e '.result == "ok"' "$tmp/once.jsonl" >/dev/null &&
  grep -q "Ctrl-C again cancels" "$tmp/err" || fail "a first Ctrl-C lets the load finish"
start big.bin 0 --log twice.jsonl
wait_for "$tmp/err" "^SIM-0001: load 25%" 1 20 || fail "the load began"
kill -INT "$station"
wait_for "$tmp/err" "no more units taken" 1 20 || fail "the first Ctrl-C is told"
stop
[ "$status" -eq 130 ] && jq -e '.result == "failed" and (.reason | test("cancelled after"))' \
  "$tmp/twice.jsonl" >/dev/null || fail "a second Ctrl-C cancels the load"
[ "$(wc -l <"$tmp/once.jsonl")" -eq 1 ] && [ "$(wc -l <"$tmp/twice.jsonl")" -eq 1 ] || fail "a line each"

# Replies at once from here on: the patch's forms, --count and --json.
export UNITHID_SIM_UNITS=2 UNITHID_SIM_LINK=none
rm -f "$tmp"/unit.mem*
printf 'only-one\n' >"$tmp/one.txt"
(cd "$tmp" && "$unitctl" --sim --json station --count 2 --patch 0x1000=one.txt big.bin 0 >"$tmp/out" 2>"$tmp/err")
status=$?
[ "$status" -eq 1 ] && [ "$(jq -s 'length' "$tmp/out")" -eq 3 ] &&
  jq -e -s '(map(select(.result == "failed"))[0] | (.reason | test("ran out")) and .patch.written == false) and
  .[2].summary and .[2].units == 2 and (.[2].failed | length) == 1' "$tmp/out" >/dev/null || fail "a list that runs out"
failed=$(jq -r -s 'map(select(.result == "failed"))[0].serial' "$tmp/out")
run --unit "$failed" verify "$tmp/big.bin" 0
[ "$status" -eq 4 ] || fail "the unit the list ran out on is not loaded"
for patch in counter:0x7ffffffe serial; do
  run --quiet station --count 2 --patch 0x1000=$patch "$tmp/big.bin" 0
  [ "$status" -eq 0 ] || fail "--patch 0x1000=$patch"
  case $patch in
    counter:*) got=$(memory 1 4096 4)$(memory 2 4096 4)
               [ "$got" = "7ffffffe7fffffff" ] || [ "$got" = "7fffffff7ffffffe" ] || fail "counter: $got" ;;
    serial) [ "$(memory 1 4096 8)$(memory 2 4096 8)" = "$(printf SIM-0001SIM-0002 | od -An -tx1 | tr -d ' \n')" ] ||
              fail "serial: the units' own serial numbers" ;;
  esac
done
run --json station --count 2 --patch 0x1000=counter:0xffffffff "$tmp/big.bin" 0
[ "$status" -eq 1 ] && jq -e -s 'map(select(.result == "failed"))[0].reason | test("ran past 0xFFFFFFFF")' \
  "$tmp/out" >/dev/null || fail "a counter that runs past its end"

# Bad usage, before anything is loaded.
printf 'hex:XYZ\n' >"$tmp/bad.txt"
: >"$tmp/empty.txt"
for args in "--patch 0x1000 fw" "--patch =a fw" "--patch 0x1000=counter:x fw" "--patch 0xFFFFFFFE=counter:1 fw" \
            "--count 0 fw" "--log= fw" "--patch 0x1000=$tmp/bad.txt $tmp/big.bin 0" \
            "--patch 0x1000=$tmp/empty.txt $tmp/big.bin 0" "--patch 0x1000=$tmp/none.txt $tmp/big.bin 0"; do
  run station $args
  [ "$status" -eq 2 ] && [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "station $args: usage"
done
run --all station "$tmp/big.bin" 0
[ "$status" -eq 2 ] || fail "station --all: usage"

if [ "$failures" -ne 0 ]; then
  echo "$failures unitctl station check(s) failed"
  exit 1
fi
echo "unitctl station: all checks passed"
