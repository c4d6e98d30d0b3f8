#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# unitctl against the simulated library, with replies at once
# (UNITHID_SIM_LINK=none): bad input (arguments, image files, a dump's
# target) is refused before the library is loaded, and every command
# reaches its call of the handle interface.
#
# usage: unitctl_test.sh UNITCTL SIM_LIBRARY DROPIN_DIR REAL_LIBRARY
# (DROPIN_DIR: the drop-in hidapi's directory, with its libhidapi-hidraw.so.0)
set -uo pipefail
unitctl=$(realpath "$1")
sim_library=$(realpath "$2")
dropin_dir=$(realpath "$3")
real_library=$(realpath "$4")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/test_common.sh"
export UNITHID_SIM_LINK=none

# run ARGS...: unitctl with ARGS (these tests say --sim, --library or
# neither themselves); sets $status, output in $tmp/out and $tmp/err.
run() {
  "$unitctl" "$@" >"$tmp/out" 2>"$tmp/err"
  status=$?
}

# usage_error WORD ARGS...: exit status 2, one line on stderr that names
# WORD, nothing on stdout, and the unit never opened (its memory file, which
# the simulated unit creates when it is first opened, does not appear).
usage_error() {
  local word=$1
  shift
  rm -f "$tmp/untouched.mem"
  UNITHID_SIM_MEMORY=$tmp/untouched.mem run "$@"
  if [ "$status" -ne 2 ] || [ "$(wc -l <"$tmp/err")" -ne 1 ] || ! grep -q -- "$word" "$tmp/err" ||
     [ -s "$tmp/out" ] || [ -e "$tmp/untouched.mem" ]; then
    fail "unitctl $* (status $status): want status 2 and one line naming '$word'"
  fi
}

# Bad input, with --sim and with a library that does not exist: refused
# before anything is loaded either way.
for lib in --sim "--library=$tmp/no-such-library.so"; do
  usage_error "COMMAND" $lib
  usage_error "frobnicate" $lib frobnicate
  usage_error "--bogus" $lib --bogus rtc
  usage_error "FIRST" $lib send
  usage_error "SECOND" $lib send 1
  usage_error "FIRST" $lib send x1 2
  usage_error "FIRST" $lib send -1 2
  usage_error "0xFFFFFFFF" $lib send 1 4294967296
  usage_error "0xFFFFFFFF" $lib send 1 0x1FFFFFFFF
  usage_error "'3'" $lib send 1 2 3
  usage_error "ADDRESS" $lib dump
  usage_error "SIZE" $lib dump 0
  usage_error "FILE" $lib dump 0 16
  usage_error "ADDRESS" $lib dump 0x 16 "$tmp/f"
  usage_error "SIZE" $lib dump 0 16k "$tmp/f"
  usage_error "ADDRESS" $lib load "$tmp/f"
  usage_error "ADDRESS" $lib load "$tmp/f" 1.5
  usage_error "SECONDS" $lib radio-id --wait 256
  usage_error "SECONDS" $lib radio-id --wait=abc
  usage_error "SECONDS" $lib radio-id --wait
  usage_error "--short" $lib radio-id --short
  usage_error "'now'" $lib rtc now
  usage_error "ADDRESS" $lib load "$tmp/f.bin"
  usage_error "ADDRESS" $lib verify "$tmp/f.bin"
  usage_error "'coff'" $lib load --format coff "$tmp/f.hex"
  usage_error "--format: given more than once" $lib load --format ihex --format srec "$tmp/f.hex"
  usage_error "--long: takes no value ('x' given)" $lib radio-id --long=x
  usage_error "BYTE" $lib write 0x10
  usage_error "'256'" $lib write 0x10 1 256
  usage_error "0xFFFFFFFF" $lib write 0xFFFFFFFF 1 2
  usage_error "0xFFFFFFFF" $lib dump 0xFFFFFFF0 17 "$tmp/f"
  usage_error "SIZE" $lib read 0x10
  usage_error "--verify" $lib dump --verify 0 16 "$tmp/f"
  usage_error "--quiet" $lib --quiet --verbose rtc
done
usage_error "PATH" --library
usage_error "COMMAND" help nothing-like-it
usage_error "(0 to 255)" radio-id --wait 256

# Help: the tool's and each command's, exit 0, no library needed.
run --library=/nonexistent --help
[ "$status" -eq 0 ] && grep -q "^Usage: unitctl" "$tmp/out" || fail "unitctl --help"
for cmd in connect info list reset refresh rtc send read-message radio-id read write dump load verify help; do
  run --library=/nonexistent "$cmd" --help
  [ "$status" -eq 0 ] && grep -q "^Usage: unitctl .* $cmd" "$tmp/out" || fail "unitctl $cmd --help"
done

# The library it loads: the simulated one with --sim, the named one with --library.
run --sim info
[ "$status" -eq 0 ] && grep -q "libunithid-sim.so" "$tmp/out" || fail "unitctl --sim info"
run --library "$sim_library" info
[ "$status" -eq 0 ] && grep -q "libunithid-sim.so" "$tmp/out" || fail "unitctl --library info"
run --library "$tmp/no-such-library.so" connect
[ "$status" -eq 6 ] && grep -q "cannot load" "$tmp/err" || fail "a missing library is status 6"
# Another library (here the C library): refused, naming the file it is,
# not a function that one of its dependencies happens to have.
libc=$(ldd "$unitctl" | awk '$1 ~ /^libc\.so/ { print $3 }')
run --library "$libc" info
[ "$status" -eq 6 ] && grep -q "^unitctl: $libc: no function unithid_version" "$tmp/err" ||
  fail "a library that is not unithid is named"
run --library "$real_library" info
[ "$status" -eq 0 ] && grep -q "^version: 1\." "$tmp/out" || fail "info shows the library's version"

# Versions: the tool's and the library's, from its file.
run --sim --version
[ "$status" -eq 0 ] && grep -q "^unitctl [0-9]" "$tmp/out" && grep -q "^library [0-9.]*: .*libunithid-sim.so" "$tmp/out" ||
  fail "--version names both versions"
run --library "$tmp/no-such-library.so" --version
[ "$status" -eq 0 ] && grep -q "^library: not loaded" "$tmp/out" || fail "--version without a library"

# Global options after the command, and -- before a file named like an option.
run rtc --sim
[ "$status" -eq 0 ] || fail "a global option after the command"

# Commands against the simulated unit; its memory outlives each run.
export UNITHID_SIM_MEMORY=$tmp/unit.mem
for cmd in connect reset refresh rtc "send 0xA0B0C0D0 7"; do
  run --sim $cmd
  [ "$status" -eq 0 ] || fail "unitctl --sim $cmd"
done

head -c 9000 /dev/urandom >"$tmp/image.bin"
run --sim load "$tmp/image.bin" 0x0FF0
[ "$status" -eq 0 ] && grep -q "^wrote 9000 bytes (8.8 KiB) at 0x00000FF0$" "$tmp/out" &&
  grep -q "^load: 9000 bytes (8.8 KiB) in 1 segment(s), .* [KM]iB/s$" "$tmp/out" || fail "load"
run --sim dump 4080 9000 "$tmp/back.bin"
[ "$status" -eq 0 ] && cmp -s "$tmp/image.bin" "$tmp/back.bin" || fail "dump returns what load wrote"

UNITHID_SIM_RADIO_ID=0x0C0D0E0A0B run --sim radio-id --wait 0
[ "$status" -eq 0 ] && grep -q "0x0A0B (2571)" "$tmp/out" || fail "radio-id"
UNITHID_SIM_RADIO_ID=0x0C0D0E0A0B run --sim radio-id --long --wait=0
[ "$status" -eq 0 ] && grep -q "0x0C0D0E0A0B (51758631435)" "$tmp/out" || fail "radio-id --long"
UNITHID_SIM_MESSAGE=1,0xFFFFFFFF run --sim read-message
[ "$status" -eq 0 ] && grep -q "first 1 (0x00000001), second 4294967295 (0xFFFFFFFF)" "$tmp/out" ||
  fail "read-message"

# Process hygiene. With standard output closed, the library's lines must not
# land in the next file the process opens (here the unit's memory file).
head -c 100000 /dev/urandom >"$tmp/big.bin"
rm -f "$tmp/closed.mem"
UNITHID_SIM_MEMORY=$tmp/closed.mem "$unitctl" --sim load "$tmp/big.bin" 0 >&- 2>"$tmp/err"
status=$?
UNITHID_SIM_MEMORY=$tmp/closed.mem run --sim dump 0 100000 "$tmp/closed.bin"
[ "$status" -eq 0 ] && cmp -s "$tmp/big.bin" "$tmp/closed.bin" || fail "load with standard output closed"
# Nor the tool's own: a dump's target, opened before the library is loaded,
# holds only the image, and the run succeeds.
UNITHID_SIM_MEMORY=$tmp/closed.mem "$unitctl" --sim --verbose dump --format ihex 0 4096 "$tmp/closed.hex" >&- 2>"$tmp/err"
status=$?
UNITHID_SIM_MEMORY=$tmp/closed.mem run --sim dump --format ihex 0 4096 "$tmp/open.hex"
[ "$status" -eq 0 ] && cmp -s "$tmp/open.hex" "$tmp/closed.hex" || fail "dump with standard output closed"
# Standard input closed: FILE '-' cannot be read, which is said, not taken for an empty image.
run --sim load - 0 <&-
[ "$status" -eq 5 ] && grep -q "cannot read standard input" "$tmp/err" || fail "load - with standard input closed"
# A result that cannot be written is a failure.
"$unitctl" --sim rtc >/dev/full 2>"$tmp/err"
status=$?
: >"$tmp/out"
[ "$status" -eq 1 ] && grep -q "standard output: write error" "$tmp/err" || fail "standard output on a full disk"

# -- ends the options: a file whose name starts with '-'.
cp "$tmp/image.bin" "$tmp/-image.bin"
(cd "$tmp" && "$unitctl" --sim load -- -image.bin 0x20000 >out 2>err)
status=$?
[ "$status" -eq 0 ] && grep -q "wrote 9000 bytes" "$tmp/out" || fail "load -- -image.bin"
# -- after some arguments, and before the command: still an end to the options.
(cd "$tmp" && "$unitctl" --sim dump 0x20000 9000 -- -back.bin >out 2>err)
status=$?
[ "$status" -eq 0 ] && cmp -s "$tmp/image.bin" "$tmp/-back.bin" || fail "dump ADDRESS SIZE -- -back.bin"
usage_error "'--quiet'" --sim -- rtc --quiet
usage_error "'--sim'" -- --sim rtc

# Verify: a load read back, and a region that differs named by its first address.
run --sim load --verify "$tmp/image.bin" 0x0FF0
[ "$status" -eq 0 ] && grep -q "verified: 9000 bytes" "$tmp/out" || fail "load --verify"
printf '\x5A' >"$tmp/one.bin"
cmp -s -n 1 "$tmp/one.bin" <(tail -c +4098 "$tmp/image.bin") && printf '\xA5' >"$tmp/one.bin"
run --sim load "$tmp/one.bin" 0x1FF1
run --sim verify "$tmp/image.bin" 0x0FF0
[ "$status" -eq 4 ] && grep -q "differs from .* at 0x00001FF1" "$tmp/err" || fail "verify names the first difference"

# Intel HEX and S-record: each segment at its own address (plus ADDRESS),
# the memory between untouched; a bad line refused before the unit is opened.
export UNITHID_SIM_MEMORY=$tmp/hex.mem
head -c 12288 /dev/zero | tr '\0' '\377' >"$tmp/ff.bin"
run --sim load "$tmp/ff.bin" 0x1000
cat >"$tmp/fw.hex" <<'HEX'
:0400100001020304E2
:020000040001F9
:03FFFF00A1A2A319
:00000001FF
HEX
run --sim load "$tmp/fw.hex" 0x1000
[ "$status" -eq 0 ] && grep -q "^wrote 4 bytes at 0x00001010$" "$tmp/out" && grep -q "^wrote 3 bytes at 0x00020FFF$" "$tmp/out" ||
  fail "load fw.hex: a line for each of its two segments"
run --sim dump 0x1010 4 "$tmp/seg1.bin"
[ "$(od -An -tx1 "$tmp/seg1.bin" | tr -d ' ')" = "01020304" ] || fail "HEX segment 1 at 0x1010"
run --sim dump 0x20FFE 5 "$tmp/seg2.bin"
[ "$(od -An -tx1 "$tmp/seg2.bin" | tr -d ' ')" = "00a1a2a300" ] || fail "HEX segment 2 at 0x1FFFF + 0x1000 = 0x20FFF"
run --sim dump 0x100C 4 "$tmp/gap.bin"
[ "$(od -An -tx1 "$tmp/gap.bin" | tr -d ' ')" = "ffffffff" ] || fail "memory before a HEX segment untouched"
run --sim verify "$tmp/fw.hex" 0x1000
[ "$status" -eq 0 ] || fail "verify fw.hex"
printf 'S00600004844521B\nS1050010AABB85\nS9030000FC\n' >"$tmp/fw.s19"
run --sim load --verify "$tmp/fw.s19" 0x3000
[ "$status" -eq 0 ] || fail "load --verify fw.s19"
run --sim dump 0x3010 2 "$tmp/s19.bin"
[ "$(od -An -tx1 "$tmp/s19.bin" | tr -d ' ')" = "aabb" ] || fail "S-record data at 0x3010"
# A dump as HEX and as S-record reads back through verify.
for f in back.hex back.s37; do
  run --sim dump 0x0FFF 20 "$tmp/$f"
  [ "$status" -eq 0 ] && run --sim verify "$tmp/$f" && [ "$status" -eq 0 ] || fail "dump $f, then verify it"
done
grep -q '^S3' "$tmp/back.s37" || fail "a .s37 dump has 32-bit addresses"
# A HEX dump into a FIFO (as into /dev/stdout) is written into it, not
# renamed over it.
mkfifo "$tmp/fifo.hex"
# The reader has the FIFO open before the dump begins (a FIFO with no reader
# is refused): opened without waiting for a writer, it says so, then waits
# for the data and reads them to the end.
python3 -c '
import os, select, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
print("ready", flush=True)
with open(sys.argv[2], "wb") as out:
    p = select.poll()
    p.register(fd, select.POLLIN)
    while True:
        p.poll()
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            continue
        if not data:
            break
        out.write(data)
' "$tmp/fifo.hex" "$tmp/from-fifo.hex" >"$tmp/reader-ready" &
reader=$!
until [ -s "$tmp/reader-ready" ] || ! kill -0 "$reader" 2>/dev/null; do :; done
run --sim dump 0x0FFF 20 "$tmp/fifo.hex"
[ -p "$tmp/fifo.hex" ] || kill "$reader"  # replaced: the reader would wait for ever
wait "$reader"
[ "$status" -eq 0 ] && [ -p "$tmp/fifo.hex" ] && cmp -s "$tmp/back.hex" "$tmp/from-fifo.hex" ||
  fail "a HEX dump into a FIFO"
# A file with no data records writes nothing (not its own text as raw bytes).
printf ':00000001FF\n' >"$tmp/empty.hex"
printf 'S00600004844521B\nS9030000FC\n' >"$tmp/empty.srec"
for f in empty.hex empty.srec; do
  run --sim load "$tmp/$f" 0x2000
  [ "$status" -eq 0 ] && grep -q "nothing written" "$tmp/out" && run --sim dump 0x2000 16 "$tmp/blank.bin" &&
    [ "$(od -An -tx1 "$tmp/blank.bin" | tr -d ' \n')" = "$(printf 'ff%.0s' {1..16})" ] ||
    fail "load $f: nothing written"
done
unset UNITHID_SIM_MEMORY
printf ':0400100001020304E2\n:0400140005060708CE\n:04001800090A0BFF00\n:00000001FF\n' >"$tmp/bad.hex"
rm -f "$tmp/untouched.mem"
UNITHID_SIM_MEMORY=$tmp/untouched.mem run --sim load "$tmp/bad.hex" 0
[ "$status" -eq 5 ] && grep -q "bad.hex: line 3: .*checksum" "$tmp/err" && [ ! -e "$tmp/untouched.mem" ] ||
  fail "a bad HEX line is refused with its number before the unit is opened"
cp "$tmp/fw.hex" "$tmp/fw.txt"
UNITHID_SIM_MEMORY=$tmp/untouched.mem run --sim load "$tmp/fw.txt" 0
[ "$status" -eq 5 ] && grep -q "looks like Intel HEX" "$tmp/err" && [ ! -e "$tmp/untouched.mem" ] ||
  fail "HEX text is not sent as raw bytes unasked"
UNITHID_SIM_MEMORY=$tmp/raw.mem run --sim load --format raw "$tmp/fw.txt" 0
[ "$status" -eq 0 ] || fail "--format raw sends HEX text as it is"

# The library's lines: hidden, unless --verbose or a call fails; then on
# stderr the failed call's lines, and the result with the library's reason.
run --sim --quiet load "$tmp/image.bin" 0
[ "$status" -eq 0 ] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ] || fail "--quiet load"
run --sim --verbose load "$tmp/image.bin" 0
[ "$status" -eq 0 ] && grep -q "^>>> Sending part 3... Write data CRC correct.$" "$tmp/out" || fail "--verbose load"
for quiet in "" --quiet; do
  run --sim read-message $quiet
  [ "$status" -eq 1 ] && [ ! -s "$tmp/out" ] && [ "$(head -1 "$tmp/err")" = "hid_read call timed out" ] &&
    grep -q "^unitctl: unithid_read_message failed: UNITHID_E_TIMEOUT: .*1000 ms" "$tmp/err" ||
    fail "a failed call $quiet: its lines and its reason"
done

# --json: one object on stdout that jq parses; the library's lines on stderr.
json_is() {  # json_is FILTER WHAT: the filter holds for the one object on stdout
  [ "$(jq -s length "$tmp/out" 2>/dev/null)" = 1 ] && jq -e "$1" "$tmp/out" >/dev/null || fail "--json: $2"
}
UNITHID_SIM_MEMORY=$tmp/json.mem run --sim --json load "$tmp/image.bin" 0x0FF0 --verify
json_is '.command == "load" and .ok and .exit_status == 0 and .bytes == 9000 and .verified and
         .segments == [{"address": 4080, "bytes": 9000}] and (.rate_kBps | type) == "number"' "load"
[ ! -s "$tmp/err" ] || fail "--json: nothing on stderr"
UNITHID_SIM_MEMORY=$tmp/json.mem run --sim --json --verbose load "$tmp/image.bin" 0x0FF0
json_is '.ok' "load --verbose"
grep -q "Wrote 9000 bytes" "$tmp/err" || fail "--json --verbose: the library's lines go to stderr"
UNITHID_SIM_MEMORY=$tmp/json.mem run --sim --json --quiet read-message
json_is '.ok == false and .function == "unithid_read_message" and .result_name == "UNITHID_E_TIMEOUT" and
         .lines == ["hid_read call timed out"] and (.library_reason | length) > 0' "--quiet, a failed call"
run --json help
json_is '.ok and (.commands | map(.name)) == ["connect","info","list","wait","watch","reset","refresh","rtc","send","read-message",
         "radio-id","read","write","dump","load","verify","station","help"] and
         (.commands[] | select(.name == "load") | .options | map(.name)) == ["--format","--verify","--reset"] and
         (.options | map(.name) | index("--unit")) != null' "help"
run --json help dump
json_is '.help.name == "dump" and (.help.operands | map(.name)) == ["ADDRESS","SIZE","FILE"]' "help dump"
UNITHID_SIM_MEMORY=$tmp/json.mem run --sim --json dump 0x0FF0 16 "$tmp/j.bin"
json_is '.command == "dump" and .ok and .address == 4080 and .bytes == 16' "dump"
UNITHID_SIM_MESSAGE=7,0xFFFFFFFF run --json --sim read-message
json_is '.first == 7 and .second == 4294967295' "read-message"
UNITHID_SIM_RADIO_ID=0x0C0D0E0A0B run --sim radio-id --long --wait=0 --json
json_is '.id == 51758631435' "radio-id"
UNITHID_SIM_ATTACHED=0 run --sim --json rtc
json_is '.ok == false and .exit_status == 3 and .reason == "no-unit" and (.error | test("UNITHID_E_NO_UNIT"))' \
  "a unit that is not there"
run --json --sim load "$tmp/bad.hex" 0
json_is '.ok == false and .line == 3 and (.error | test("checksum"))' "a bad HEX file"
run --json --sim --version
json_is '.version and .library_version' "--version"

# Why a connect failed, and the units listed, through the drop-in hidapi.
UNITHID_SIM_ATTACHED=0 LD_LIBRARY_PATH=$dropin_dir run --library "$real_library" connect
[ "$status" -eq 3 ] && grep -q "cannot open the unit: UNITHID_E_NO_UNIT: no unit (USB 0403:da91) on the bus" "$tmp/err" &&
  [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "connect without a unit says why"
LD_LIBRARY_PATH=$dropin_dir run --library "$real_library" connect
[ "$status" -eq 0 ] || fail "connect through the drop-in hidapi"
dropin() { LD_LIBRARY_PATH=$dropin_dir run --library "$real_library" "$@"; }
dropin list --hidapi "$dropin_dir/libhidapi-hidraw.so.0"
[ "$status" -eq 0 ] &&
  [ "$(cat "$tmp/out")" = "$(printf 'sim:unit\tserial SIM-0001\tport -\trelease 1.00\tSimulated unit')" ] ||
  fail "list"
dropin --json list --hidapi "$dropin_dir/libhidapi-hidraw.so.0"
json_is '.units == [{"path": "sim:unit", "serial": "SIM-0001", "port": "", "release": 256,
                      "manufacturer": "unithid", "product": "Simulated unit", "interface": 0}]' "list"
UNITHID_SIM_ATTACHED=0 dropin list
[ "$status" -eq 0 ] && [ ! -s "$tmp/out" ] && grep -q "no unit" "$tmp/err" || fail "list with no unit"
dropin list --hidapi "$tmp/no-such-hidapi.so"
[ "$status" -eq 0 ] && [ "$(cat "$tmp/out")" = "$(printf 'sim:unit\tserial SIM-0001\tport -\trelease 1.00\t-')" ] ||
  fail "list without a hidapi to describe the units"
# --unit by serial number or path (and UNITHID_UNIT); a unit not there is
# refused with those that are.
for unit in SIM-0001 sim:unit; do
  dropin --unit "$unit" rtc
  [ "$status" -eq 0 ] || fail "--unit $unit"
  UNITHID_UNIT=$unit dropin rtc
  [ "$status" -eq 0 ] || fail "UNITHID_UNIT=$unit"
done
dropin --unit SIM-0002 rtc
[ "$status" -eq 3 ] && grep -q "no unit 'SIM-0002' among those attached:" "$tmp/err" &&
  grep -q "^  sim:unit	serial SIM-0001	port -	release 1.00$" "$tmp/err" || fail "--unit of a unit not there"

# Settings the simulated unit cannot use: named on stderr, defaults taken.
UNITHID_SIM_MEMORY=$tmp/no-such-dir/unit.mem UNITHID_SIM_LINK=slow run --sim rtc
[ "$status" -eq 0 ] && grep -q "UNITHID_SIM_MEMORY='$tmp/no-such-dir/unit.mem'" "$tmp/err" &&
  grep -q "UNITHID_SIM_LINK='slow'" "$tmp/err" || fail "bad simulator settings fall back to defaults"

# No unit: status 3 with the library's result.
UNITHID_SIM_ATTACHED=0 run --sim rtc
[ "$status" -eq 3 ] && grep -q "cannot open the unit: UNITHID_E_NO_UNIT: the simulated unit is not attached" "$tmp/err" ||
  fail "no unit: status 3"

# Found before the unit is opened (its memory file never appears): a
# missing input, a dump target that cannot be written, a load that would
# pass 0xFFFFFFFF in any format, a text file with line ends of CR alone.
unopened() {  # unopened STATUS WORDS ARGS...: STATUS, stderr naming WORDS, the unit never opened
  local want=$1 words=$2
  shift 2
  rm -f "$tmp/untouched.mem"
  UNITHID_SIM_MEMORY=$tmp/untouched.mem run --sim "$@"
  [ "$status" -eq "$want" ] && grep -q -- "$words" "$tmp/err" && [ ! -e "$tmp/untouched.mem" ] ||
    fail "unitctl --sim $* (status $status): want status $want naming '$words' before the unit is opened"
}
mkfifo "$tmp/no-reader"
head -c 70000 /dev/zero >"$tmp/70000.bin"
printf ':020000040000FA\n:02FFFF000102FD\n:00000001FF\n' >"$tmp/top.hex"
printf 'S1050010AABB85\rS9030000FC\r' >"$tmp/cr.s19"
unopened 5 "missing.bin: No such file" load "$tmp/missing.bin" 0
unopened 5 "missing.hex: No such file" verify "$tmp/missing.hex"
unopened 1 "$tmp: is a directory" dump 0 16 "$tmp"
unopened 1 "no-reader: a FIFO with no reader" dump 0 16 "$tmp/no-reader" --format ihex
unopened 1 "no-such-dir/f.bin: No such file" dump 0 16 "$tmp/no-such-dir/f.bin"
unopened 5 "70000 bytes at 0xFFFFFFF0 run past 0xFFFFFFFF" load "$tmp/70000.bin" 0xFFFFFFF0
unopened 5 "moved by 0xFFFF0000 runs past 0xFFFFFFFF" load "$tmp/top.hex" 0xFFFF0000
unopened 5 "CR alone" load "$tmp/cr.s19"

# S-records as srec_cat writes them by default, without a termination
# record: read, with one warning.
printf 'S00600004844521B\nS1050010AABB85\n' >"$tmp/noterm.s19"
UNITHID_SIM_MEMORY=$tmp/hex.mem run --sim load "$tmp/noterm.s19" 0x4000
[ "$status" -eq 0 ] && [ "$(grep -c warning "$tmp/err")" -eq 1 ] && grep -q "no termination record" "$tmp/err" &&
  grep -q "^wrote 2 bytes at 0x00004010$" "$tmp/out" || fail "S-records without a termination record"

# "-": standard input for load and verify, standard output for dump, in
# every format; /dev/stdout as well. The tool's own lines go to stderr then.
export UNITHID_SIM_MEMORY=$tmp/stdio.mem
"$unitctl" --sim load - 0x100 <"$tmp/image.bin" >"$tmp/out" 2>"$tmp/err" || fail "load - (status $?)"
for target in - /dev/stdout; do
  "$unitctl" --sim dump 0x100 9000 "$target" >"$tmp/dumped.bin" 2>"$tmp/err"
  cmp -s "$tmp/image.bin" "$tmp/dumped.bin" && grep -q "^read 9000 bytes" "$tmp/err" || fail "dump 0x100 9000 $target"
done
# With --verbose the library's lines go to stderr too, not into the data.
"$unitctl" --sim --verbose dump 0x100 9000 - --format srec 2>"$tmp/err0" |
  "$unitctl" --sim verify - --format srec >"$tmp/out" 2>"$tmp/err" &&
  grep -q "verified: 9000 bytes" "$tmp/out" && grep -q "Read data CRC correct" "$tmp/err0" ||
  fail "dump - --format srec | verify - --format srec"
usage_error "--json" --sim --json dump 0 16 -

# read: a hex dump with addresses and ASCII; write: a few bytes.
run --sim write 0x0FFE 0x48 0x69 10 0 255
[ "$status" -eq 0 ] && grep -q "^wrote 5 bytes at 0x00000FFE$" "$tmp/out" || fail "write"
run --sim read 0x0FFE 5
[ "$status" -eq 0 ] && [ "$(cat "$tmp/out")" = "00000FFE  48 69 0a 00 ff                                    |Hi...|" ] ||
  fail "read"
run --sim --json read 0x0FFE 5
json_is '.data == "48690a00ff" and .address == 4094' "read"

# load --reset: a reset once the image is loaded and verified.
run --sim load --verify --reset "$tmp/image.bin" 0x0FF0
[ "$status" -eq 0 ] && [ "$(tail -1 "$tmp/out")" = "reset sent; the unit stayed on the bus" ] &&
  grep -q "verified" "$tmp/out" || fail "load --reset"

# ELF: four PT_LOAD segments far apart, by their physical addresses (the
# program runs them elsewhere); the memory between is untouched.
python3 - "$tmp/fw.elf" <<'PY'
import struct, sys
segments = [(0x00001000, b"\x11" * 300), (0x00080000, b"\x22" * 5000), (0x20000000, b"\x33" * 17),
            (0x7FFF0000, b"\x44" * 4096)]
header = struct.pack("<4sBBBB8xHHIIIIIHHHHHH", b"\x7fELF", 1, 1, 1, 0, 2, 40, 1, 0, 52, 0, 0, 52, 32,
                     len(segments), 0, 0, 0)
table, data, offset = b"", b"", 52 + 32 * len(segments)
for paddr, body in segments:
    table += struct.pack("<IIIIIIII", 1, offset + len(data), (0x90000000 + paddr) & 0xFFFFFFFF, paddr, len(body), len(body), 5, 4)
    data += body
open(sys.argv[1], "wb").write(header + table + data)
PY
run --sim load "$tmp/fw.elf"
[ "$status" -eq 0 ] && [ "$(grep -c "^wrote" "$tmp/out")" -eq 4 ] && grep -q "^wrote 17 bytes at 0x20000000$" "$tmp/out" ||
  fail "load fw.elf: a line for each of its four segments"
run --sim verify "$tmp/fw.elf"
[ "$status" -eq 0 ] && grep -q "verified: 9413 bytes" "$tmp/out" || fail "verify fw.elf"
run --sim read 0x7FFEFFFF 2
[ "$(cat "$tmp/out")" = "7FFEFFFF  00 44                                             |.D|" ] || fail "ELF segment 4 and before it"

if [ "$failures" -ne 0 ]; then
  echo "$failures unitctl check(s) failed"
  exit 1
fi
echo "unitctl: all checks passed"
