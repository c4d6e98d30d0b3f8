#!/usr/bin/env bash
# unitctl against the simulated library, with replies at once
# (UNITHID_SIM_LINK=none): bad input is refused before the library is
# loaded, and every command reaches its export.
#
# usage: unitctl_test.sh UNITCTL SIM_LIBRARY
set -uo pipefail
unitctl=$1
sim_library=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export UNITHID_SIM_LINK=none
unset UNITHID_SIM_MEMORY UNITHID_SIM_RADIO_ID UNITHID_SIM_RADIO_DELAY_MS UNITHID_SIM_MESSAGE \
      UNITHID_SIM_ATTACHED
failures=0

fail() {
  echo "FAIL: $*"
  echo "  stdout: $(cat "$tmp/out")"
  echo "  stderr: $(cat "$tmp/err")"
  failures=$((failures + 1))
}

# run ARGS...: unitctl with ARGS; sets $status, output in $tmp/out and $tmp/err.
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
  usage_error "SECOND" $lib send 1 4294967296
  usage_error "SECOND" $lib send 1 0x1FFFFFFFF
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
done
usage_error "PATH" --library
usage_error "COMMAND" help nothing-like-it

# Help: the tool's and each command's, exit 0, no library needed.
run --library=/nonexistent --help
[ "$status" -eq 0 ] && grep -q "^Usage: unitctl" "$tmp/out" || fail "unitctl --help"
for cmd in connect info reset refresh rtc send read-message radio-id dump load help; do
  run --library=/nonexistent "$cmd" --help
  [ "$status" -eq 0 ] && grep -q "^Usage: unitctl .* $cmd" "$tmp/out" || fail "unitctl $cmd --help"
done

# The library it loads: the simulated one with --sim, the named one with --library.
run --sim info
[ "$status" -eq 0 ] && grep -q "libunithid-sim.so" "$tmp/out" || fail "unitctl --sim info"
run --library "$sim_library" info
[ "$status" -eq 0 ] && grep -q "libunithid-sim.so" "$tmp/out" || fail "unitctl --library info"
run --library "$tmp/no-such-library.so" connect
[ "$status" -eq 1 ] && grep -q "cannot load" "$tmp/err" || fail "a missing library is status 1"

# Commands against the simulated unit; its memory outlives each run.
export UNITHID_SIM_MEMORY=$tmp/unit.mem
for cmd in connect reset refresh rtc "send 0xA0B0C0D0 7"; do
  run --sim $cmd
  [ "$status" -eq 0 ] || fail "unitctl --sim $cmd"
done

head -c 9000 /dev/urandom >"$tmp/image.bin"
run --sim load "$tmp/image.bin" 0x0FF0
[ "$status" -eq 0 ] && grep -q "Wrote 9000 bytes" "$tmp/out" || fail "load"
run --sim dump 4080 9000 "$tmp/back.bin"
[ "$status" -eq 0 ] && cmp -s "$tmp/image.bin" "$tmp/back.bin" || fail "dump returns what load wrote"

UNITHID_SIM_RADIO_ID=0x0C0D0E0A0B run --sim radio-id --wait 0
[ "$status" -eq 0 ] && grep -q "0x0A0B (2571)" "$tmp/out" || fail "radio-id"
UNITHID_SIM_RADIO_ID=0x0C0D0E0A0B run --sim radio-id --long --wait=0
[ "$status" -eq 0 ] && grep -q "0x0C0D0E0A0B (51758631435)" "$tmp/out" || fail "radio-id --long"
UNITHID_SIM_MESSAGE=1,0xFFFFFFFF run --sim read-message
[ "$status" -eq 0 ] && grep -q "first 1 (0x00000001), second 4294967295 (0xFFFFFFFF)" "$tmp/out" ||
  fail "read-message"

# Settings the simulated unit cannot use: named on stderr, defaults taken.
UNITHID_SIM_MEMORY=$tmp/no-such-dir/unit.mem UNITHID_SIM_LINK=slow run --sim rtc
[ "$status" -eq 0 ] && grep -q "UNITHID_SIM_MEMORY='$tmp/no-such-dir/unit.mem'" "$tmp/err" &&
  grep -q "UNITHID_SIM_LINK='slow'" "$tmp/err" || fail "bad simulator settings fall back to defaults"

# Device failures: status 1 with the library's result.
UNITHID_SIM_ATTACHED=0 run --sim rtc
[ "$status" -eq 1 ] && grep -q "connect failed: result 1" "$tmp/err" || fail "no unit: status 1"
run --sim dump 0 16 "$tmp"
[ "$status" -eq 1 ] && grep -q "read_to_file failed: result -1" "$tmp/err" || fail "dump into a directory"
run --sim load "$tmp/missing.bin" 0
[ "$status" -eq 1 ] && grep -q "write_from_file failed: result -1" "$tmp/err" || fail "load a missing file"

if [ "$failures" -ne 0 ]; then
  echo "$failures unitctl check(s) failed"
  exit 1
fi
echo "unitctl: all checks passed"
