#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# unitctl's faults of old, each checked: large regions and images within a
# memory limit (no std::bad_alloc: memory stays flat, or the failure is a
# line and status 1), a file of 4 GiB refused by its size, Ctrl-C while an
# input is read (a FIFO with no writer, standard input that sends nothing),
# outputs past the file size limit (ulimit -f) and a dump ended by SIGTERM,
# SIGHUP or SIGQUIT leaving nothing behind, one line for one failure, and
# names that would break a line shown escaped.
#
# usage: unitctl_faults_test.sh UNITCTL
set -uo pipefail
unitctl=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/test_common.sh"
export UNITHID_SIM_LINK=none UNITHID_SIM_MEMORY=$tmp/unit.mem
# Nothing in the scratch directory but what the test made itself.
leftovers() { ls -A "$tmp" | grep -E '^\..*\.(unithid|unitctl)' ; }
# Under AddressSanitizer an address-space limit fails the sanitizer itself.
sanitised=0
symbols=$(nm -D "$unitctl" 2>/dev/null || true)
case $symbols in *__asan_*) sanitised=1 ;; esac

# One failure, one line: a reader that leaves ends the read there.
"$unitctl" --sim read 0 0xFFFFFFF0 2>"$tmp/err" | head -1 >"$tmp/out"
status=${PIPESTATUS[0]}
[ "$status" -eq 1 ] && [ "$(cat "$tmp/err")" = "unitctl: cannot write standard output: Broken pipe" ] ||
  fail "read into a pipe whose reader left: one line, status 1"

if [ "$sanitised" -eq 0 ]; then
  # 16 MiB in HEX (about 45 MiB of text) loaded, verified and dumped in
  # every format within 100 MiB of address space; a --json read of 512 MiB
  # that cannot be held is a line and status 1, not an abort.
  python3 - "$tmp/big.hex" <<'PY'
import sys
out = open(sys.argv[1], "w")
line = bytes(range(16))
for block in range(256):
    if block:  # as the library writes it: no extended address of 0
        out.write(":02000004%04X%02X\n" % (block, (-(2 + 4 + (block >> 8) + (block & 255))) & 255))
    for offset in range(0, 0x10000, 16):
        body = bytes([16, offset >> 8, offset & 255, 0]) + line
        out.write(":" + body.hex().upper() + "%02X\n" % (-sum(body) & 255))
out.write(":00000001FF\n")
PY
  for args in "load --verify $tmp/big.hex" "verify $tmp/big.hex" "dump 0 0x1000000 $tmp/back.hex" \
              "dump 0 0x1000000 $tmp/back.s37" "dump 0 0x1000000 $tmp/back.bin"; do
    (ulimit -v 100000; "$unitctl" --sim $args >"$tmp/out" 2>"$tmp/err")
    status=$?
    [ "$status" -eq 0 ] || fail "unitctl $args within 100 MiB (status $status)"
  done
  cmp -s "$tmp/big.hex" "$tmp/back.hex" || fail "the 16 MiB HEX dump is the image loaded"
  (ulimit -v 300000; "$unitctl" --sim --json read 0 0x20000000 >"$tmp/out" 2>"$tmp/err")
  status=$?
  [ "$status" -eq 1 ] && grep -q "^unitctl: out of memory$" "$tmp/err" || fail "a read too large for --json"
  rm -f "$tmp"/back.* "$tmp/big.hex"
fi

# A raw file of 4 GiB is refused by its size, before it is read.
if truncate -s 4G "$tmp/4g.bin" 2>/dev/null; then
  run load "$tmp/4g.bin" 0
  [ "$status" -eq 5 ] && grep -q "4g.bin: is 4 GiB or larger" "$tmp/err" || fail "a raw file of 4 GiB"
  rm -f "$tmp/4g.bin"
fi

# Ctrl-C while an input is read: a FIFO with no writer, standard input
# that sends nothing. The tool has started copying it (its temporary is
# open) before the signal comes.
waits_on_copy() {  # waits_on_copy PID: until PID holds its temporary copy open
  for _ in $(seq 1 500); do
    ls -l "/proc/$1/fd" 2>/dev/null | grep -qE 'deleted|unitctl-input' && return 0
    kill -0 "$1" 2>/dev/null || return 1
    read -r -t 0.01 <> <(:) || true
  done
  return 1
}
mkfifo "$tmp/no-writer" "$tmp/silent"
"$unitctl" --sim load "$tmp/no-writer" 0 >"$tmp/out" 2>"$tmp/err" &
pid=$!
waits_on_copy $pid && kill -INT $pid
wait $pid
status=$?
[ "$status" -eq 130 ] && grep -q "^unitctl: load cancelled" "$tmp/err" || fail "Ctrl-C while a FIFO has no writer"
exec 4<>"$tmp/silent"
"$unitctl" --sim load - 0 <"$tmp/silent" >"$tmp/out" 2>"$tmp/err" &
pid=$!
waits_on_copy $pid && kill -INT $pid
wait $pid
status=$?
exec 4>&-
[ "$status" -eq 130 ] && grep -q "^unitctl: load cancelled" "$tmp/err" || fail "Ctrl-C while standard input sends nothing"
[ -z "$(leftovers)" ] || fail "a cancelled copy leaves nothing: $(leftovers)"

# The file size limit: a write past it is said (File too large), in the
# library's image file and on the tool's standard output alike, and
# nothing is left behind.
printf 'earlier' >"$tmp/keep.hex"
(ulimit -f 64; "$unitctl" --sim dump 0 200000 "$tmp/keep.hex" >"$tmp/out" 2>"$tmp/err")
status=$?
[ "$status" -eq 1 ] && grep -q "File too large" "$tmp/err" && [ "$(cat "$tmp/keep.hex")" = earlier ] ||
  fail "a HEX dump past ulimit -f"
(ulimit -f 64; "$unitctl" --sim dump 0 200000 - >"$tmp/stdout.bin" 2>"$tmp/err")
status=$?
[ "$status" -eq 1 ] && [ "$(grep -c . "$tmp/err")" -eq 1 ] && grep -q "standard output: File too large" "$tmp/err" ||
  fail "a dump into standard output past ulimit -f"
[ -z "$(leftovers)" ] || fail "nothing left past ulimit -f: $(leftovers)"

# A dump ended by SIGTERM, SIGHUP or SIGQUIT at the link's pace leaves the
# target as it was and no temporary file.
for signal in TERM HUP QUIT; do
  UNITHID_SIM_LINK=fullspeed timeout -s $signal 1 "$unitctl" --sim dump 0 1000000 "$tmp/keep.hex" >/dev/null 2>&1
  [ "$(cat "$tmp/keep.hex")" = earlier ] && [ -z "$(leftovers)" ] || fail "a HEX dump ended by SIG$signal: $(leftovers)"
done

# Names that would break a line or drive a terminal are shown escaped; a
# name that is not UTF-8 comes out of --json as its bytes too.
# (The library's reason escapes them itself, as ls -b shows them.)
run load $'bad\n\e[31mname.bin' 0
[ "$status" -eq 5 ] && [ "$(wc -l <"$tmp/err")" -eq 1 ] && grep -qF 'bad\n\033[31mname.bin' "$tmp/err" ||
  fail "a name with a newline and an escape sequence"
run --json dump 0 16 "$tmp/"$'caf\xe9.hex'
jq -e '.ok and (.file_bytes | endswith("636166e92e686578"))' "$tmp/out" >/dev/null || fail "a name that is not UTF-8 in --json"

if [ "$failures" -ne 0 ]; then
  echo "$failures unitctl fault check(s) failed"
  exit 1
fi
echo "unitctl faults: all checks passed"
