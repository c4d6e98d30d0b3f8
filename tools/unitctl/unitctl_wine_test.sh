#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# unitctl_wine_test.sh WINE UNITCTL_EXE SCRATCH_DIR
#
# unitctl.exe under Wine against unithid-sim.dll: an image loaded into the
# simulated unit and dumped back is the same, byte for byte, one process per
# command (the unit's memory lives in a file between them). The image holds
# every byte value, so a text-mode file anywhere on the way (0x0A, 0x0D,
# 0x1A) shows, also through standard input and output ("-"); paths are
# relative ones and drive letters with backslashes; one address lies above
# 2 GiB. Then --unit, an ELF image, --version, a unithid.dll without its
# hidapi.dll, and Ctrl-C: Wine turns a SIGINT of the process into the
# console's CTRL_C_EVENT, which is what a key press gives on Windows (a key
# typed at a real console is not tried: the test has none).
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

# Standard input and output, in binary mode.
(cd "$dir" && "$wine" "$unitctl" --sim load - 0x40000 <image.bin >out 2>err) || fail "load - (standard input)"
(cd "$dir" && "$wine" "$unitctl" --sim dump 0x40000 9000 - >back-stdout.bin 2>err) || fail "dump - (standard output)"
cmp "$dir/image.bin" "$dir/back-stdout.bin" || fail "the image through standard input and output differs"

# --unit by serial number; a unit not there is refused with those that are.
run --sim --unit SIM-0001 rtc
status=0
(cd "$dir" && "$wine" "$unitctl" --sim --unit SIM-0009 rtc >out 2>err </dev/null) || status=$?
[ "$status" -eq 3 ] && grep -q "no unit 'SIM-0009' among those attached" "$dir/err" || fail "--unit of a unit not there"

# An ELF image: two PT_LOAD segments by their physical addresses.
python3 - "$dir/fw.elf" <<'PY'
import struct, sys
segments = [(0x00051000, bytes(range(256)) * 2), (0x00060000, b"\x1a\x0d\x0a" * 100)]
header = struct.pack("<4sBBBB8xHHIIIIIHHHHHH", b"\x7fELF", 1, 1, 1, 0, 2, 40, 1, 0, 52, 0, 0, 52, 32,
                     len(segments), 0, 0, 0)
table, data, offset = b"", b"", 52 + 32 * len(segments)
for paddr, body in segments:
    table += struct.pack("<IIIIIIII", 1, offset + len(data), paddr, paddr, len(body), len(body), 5, 4)
    data += body
open(sys.argv[1], "wb").write(header + table + data)
PY
run --sim load --verify fw.elf
grep -q "verified: 812 bytes" "$dir/out" || fail "load --verify fw.elf"

# --version: the DLL's version (its resource, else unithid_version).
run --sim --version
grep -q "^library [0-9][0-9.]*: .*unithid-sim.dll" "$dir/out" || fail "--version names the library's version"

# A unithid.dll whose hidapi.dll is nowhere to be found: named as such.
mkdir "$dir/alone"
cp "$unitctl" "$(dirname "$unitctl")/unithid.dll" "$dir/alone/"
status=0
(cd "$dir/alone" && "$wine" ./unitctl.exe info >out 2>err </dev/null) || status=$?
[ "$status" -eq 6 ] && grep -q "unithid.dll: it needs hidapi.dll, which was not found" "$dir/alone/err" ||
  { cat "$dir/alone/err" >&2; fail "a missing hidapi.dll is named"; }

# Ctrl-C during a load at the link's pace: the load stops, says how far it
# came, exit status 130. Wine itself runs the tool here: the wrapper ctest
# gives (cmake/wine-run) holds the output until the program ends, and the
# signal is sent once the first page is written.
python3 - "$unitctl" "$dir" <<'PY' || fail "Ctrl-C during a load"
import os, signal, subprocess, sys
wine = "wine"
unitctl, where = sys.argv[1:]
with open(os.path.join(where, "big.bin"), "wb") as f:
    f.write(os.urandom(256 * 1024))
env = dict(os.environ, UNITHID_SIM_LINK="fullspeed")
proc = subprocess.Popen([wine, unitctl, "--sim", "--verbose", "load", "big.bin", "0x100000"], cwd=where, env=env,
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                        start_new_session=True)
proc.stdout.readline()  # the first page is written
os.killpg(proc.pid, signal.SIGINT)
out, err = proc.communicate(timeout=120)
ok = proc.returncode == 130 and b"load cancelled after" in err and b"bytes from 0x00100000" in err
print("" if ok else "status %d, stderr %r" % (proc.returncode, err), file=sys.stderr)
sys.exit(0 if ok else 1)
PY

rm -rf "$dir"
echo "unitctl.exe under Wine: images moved to the simulated unit and back byte for byte; -, --unit, ELF, --version, a missing hidapi.dll and Ctrl-C"
