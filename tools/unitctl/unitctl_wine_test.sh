#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# unitctl_wine_test.sh WINE UNITCTL_EXE SCRATCH_DIR
#
# unitctl.exe under Wine against unithid-sim.dll: an image loaded into the
# simulated unit and dumped back is the same, byte for byte, one process per
# command (the unit's memory lives in a file between them). The image holds
# every byte value, so a text-mode file anywhere on the way (0x0A, 0x0D,
# 0x1A) shows; paths are relative ones and drive letters with backslashes;
# one address lies above 2 GiB.
set -euo pipefail
wine=$1 unitctl=$2 dir=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$dir"
mkdir -p "$dir"
export UNITHID_SIM_LINK=none UNITHID_SIM_MEMORY=$dir/unit.mem

# 9000 bytes: every value, in a seeded order, crossing three 4096-byte pages.
python3 -c '
import random, sys
r = random.Random(20261223)
data = bytes(range(256)) * 4 + bytes(r.randrange(256) for _ in range(9000 - 1024))
sys.stdout.buffer.write(data)' >"$dir/image.bin"

run() {
  local status=0
  (cd "$dir" && "$wine" "$unitctl" "$@" >out 2>err </dev/null) || status=$?
  [ "$status" -eq 0 ] || { cat "$dir/out" "$dir/err" >&2; fail "unitctl $* ended with $status"; }
}

windows_path() { winepath -w "$1" 2>/dev/null; }
back_windows=$(windows_path "$dir/back-windows.bin")
case "$back_windows" in
  [A-Za-z]:\\*) ;;
  *) fail "no drive-letter form of $dir/back-windows.bin: '$back_windows'" ;;
esac

for address in 0x0FF0 0x80001FF0; do
  run --sim load image.bin "$address"
  run --sim dump "$address" 9000 back.bin
  cmp "$dir/image.bin" "$dir/back.bin" || fail "the image at $address came back different"
  rm -f "$dir/back.bin"
done

run --sim dump 0x0FF0 9000 "$back_windows"
cmp "$dir/image.bin" "$dir/back-windows.bin" || fail "the image dumped by a drive-letter path differs"
# And loaded by one, over an image already there.
run --sim load "$(windows_path "$dir/image.bin")" 0x20000
run --sim dump 0x20000 9000 "$back_windows"
cmp "$dir/image.bin" "$dir/back-windows.bin" || fail "the image loaded by a drive-letter path differs"

# A path that starts with '/' is a path, not a Windows-style option.
absolute=$(cd "$dir" && pwd)
run --sim load "$absolute/image.bin" 0x30000
run --sim dump 0x30000 9000 "$absolute/back-absolute.bin"
cmp "$dir/image.bin" "$dir/back-absolute.bin" || fail "the image moved by paths starting with / differs"

rm -rf "$dir"
echo "unitctl.exe under Wine: images moved to the simulated unit and back byte for byte"
