#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run.sh TEST_PROGRAM UHID_UNIT [WORK_DIR]
# The real-stack test: boots Debian's kernel in a small qemu machine
# (software emulation), shares this machine's root read-only into it over
# virtio-9p, and runs TEST_PROGRAM there against UHID_UNIT, the simulated
# unit behind /dev/uhid, so the shipped library talks through the system's
# hidapi to a real /dev/hidrawN. Exits with the test program's status (0 to
# 63), 1 with a line saying why when it was killed or the machine failed,
# and 77 (skipped) with a line saying why where this machine cannot run it.
set -uo pipefail

skip() { echo "realstack: SKIPPED: $*"; exit 77; }
fail() { echo "realstack: FAILED: $*"; exit 1; }

[ $# -ge 2 ] || { echo "usage: $0 TEST_PROGRAM UHID_UNIT [WORK_DIR]" >&2; exit 2; }
test_program=$(readlink -f "$1") uhid_unit=$(readlink -f "$2")
work=${3:-$(dirname "$test_program")/realstack-work}
here=$(cd "$(dirname "$0")" && pwd)
limit=${UNITHID_REALSTACK_TIMEOUT:-180}
# The machine: software emulation on one processor with 256 MiB, unless a
# test that needs more (a browser: web/tests/realstack/) says otherwise.
accel=${UNITHID_REALSTACK_ACCEL:-tcg,thread=multi}
cpu=${UNITHID_REALSTACK_CPU:-max}
cpus=${UNITHID_REALSTACK_CPUS:-1}
memory=${UNITHID_REALSTACK_MEMORY:-256}
guest_limit=${UNITHID_REALSTACK_GUEST_LIMIT:-150}

[ -n "${UNITHID_SKIP_REALSTACK:-}" ] && skip "UNITHID_SKIP_REALSTACK is set"
[ "$(uname -s)" = Linux ] || skip "needs a Linux host (this is $(uname -s))"
[ "$(uname -m)" = x86_64 ] || skip "needs an x86-64 host (this is $(uname -m))"
for tool in qemu-system-x86_64 modinfo cpio readelf timeout; do
  command -v "$tool" >/dev/null || skip "$tool not found (install qemu-system-x86 kmod cpio binutils coreutils)"
done
[ -x "$test_program" ] && [ -x "$uhid_unit" ] || fail "test programs not built: $1 $2"

# Debian's kernel with its modules: the newest one that has uhid.
kernel=${UNITHID_REALSTACK_KERNEL:-}
if [ -z "$kernel" ]; then
  for k in $(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -rV); do
    v=${k#/boot/vmlinuz-}
    if modinfo -k "$v" -n uhid >/dev/null 2>&1; then kernel=$k; break; fi
  done
fi
[ -n "$kernel" ] || skip "no kernel with the uhid module in /boot (install linux-image-amd64)"
kver=${kernel#*/vmlinuz-}
[ -r "$kernel" ] || skip "cannot read $kernel (kernel images are readable by root only here)"
[ -x /bin/busybox ] && ! readelf -l /bin/busybox 2>/dev/null | grep -q "Requesting program interpreter" ||
  skip "no static /bin/busybox (install busybox-static)"

mkdir -p "$work" || fail "cannot create $work"

# qemu boots the ELF vmlinux inside the bzImage directly (PVH), which skips
# the decompressor. The payload's offset and length are in the boot header.
vmlinux=$work/vmlinux-$kver
if [ ! -s "$vmlinux" ] || [ "$kernel" -nt "$vmlinux" ]; then
  u8() { od -An -tu1 -j "$1" -N 1 "$kernel" | tr -d ' '; }
  u32() { od -An -tu4 -j "$1" -N 4 "$kernel" | tr -d ' '; }
  setup_sects=$(u8 $((0x1f1)))
  [ "$setup_sects" -eq 0 ] && setup_sects=4
  start=$(( (setup_sects + 1) * 512 + $(u32 $((0x248))) ))
  length=$(u32 $((0x24c)))
  magic=$(od -An -tx1 -j "$start" -N 6 "$kernel" | tr -d ' ')
  case $magic in
    fd377a585a00*) unpack="xz -dc --single-stream" ;;  # the image size follows the stream
    28b52ffd*) unpack="zstd -qdc" ;;
    1f8b*) unpack="gzip -dc" ;;
    *) unpack="" ;;
  esac
  if [ -n "$unpack" ] && dd if="$kernel" bs=1M skip="$start" count="$length" \
       iflag=skip_bytes,count_bytes status=none |
       $unpack > "$vmlinux.tmp.$$" 2>/dev/null &&
     [ "$(od -An -tx1 -N 4 "$vmlinux.tmp.$$" | tr -d ' ')" = 7f454c46 ]; then
    mv "$vmlinux.tmp.$$" "$vmlinux"
  else
    # Not unpackable here: boot the bzImage itself, a few seconds slower.
    rm -f "$vmlinux.tmp.$$"; vmlinux=$kernel
  fi
fi

# The guest works in a tmpfs laid over a directory that holds neither
# program (the root it sees is read-only, and the programs must stay visible).
guest_work=
for d in /run /mnt /media /srv /var/tmp /tmp; do
  [ -d "$d" ] && [ ! -L "$d" ] || continue
  case "$test_program/" in "$d"/*) continue ;; esac
  case "$uhid_unit/" in "$d"/*) continue ;; esac
  guest_work=$d; break
done
[ -n "$guest_work" ] || skip "no directory to work in beside $test_program"

initramfs=$work/initramfs.cpio
"$here/make-initramfs.sh" "$kver" "$initramfs" "$test_program" "$uhid_unit" "$guest_work" "$guest_limit" ||
  fail "cannot build the initramfs"

console=$work/console.log
echo "realstack: booting $kver ($(basename "$vmlinux")) with ${accel%%,*}, $cpus processor(s), $memory MiB"
start_s=$(date +%s.%N)
# no_timer_check: on a starved host the emulated processor can miss the
# kernel's check that the IO-APIC timer ticks, and the kernel then panics
# ("IO-APIC + timer doesn't work!"); the check proves nothing here.
# One processor: the unit runs as a real-time process and so takes each
# output report the moment the host writes it (uhid keeps only 32); a second
# processor would have to be woken first, and the host outruns that.
timeout -k 10 "$limit" qemu-system-x86_64 \
  -accel "$accel" -cpu "$cpu" -M q35 -smp "$cpus" -m "$memory" \
  -nographic -nodefaults -no-reboot -serial stdio \
  -kernel "$vmlinux" -initrd "$initramfs" \
  -append "console=ttyS0 rdinit=/init panic=-1 quiet loglevel=4 no_timer_check" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  < /dev/null 2>&1 | sed -u 's/\r$//' | tee "$console"
rc=${PIPESTATUS[0]}
end_s=$(date +%s.%N)
echo "realstack: qemu exited with $rc after $(awk "BEGIN{printf \"%.1f\", $end_s - $start_s}") s"

# The guest sends a 7-bit code (see init) that qemu exits with as
# (code << 1) | 1; its console line says what it stands for.
code=$((rc >> 1))
reported=
if [ $((rc & 1)) -eq 1 ]; then
  reported=$(sed -n "s/^realstack: guest status \([0-9]*\), sent as $code\$/\1/p" "$console" | tail -n 1)
fi
if [ -z "$reported" ]; then
  [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ] && fail "the machine did not finish within $limit s"
  [ $((rc & 1)) -eq 1 ] && fail "qemu's status (code $code) and the console's disagree"
  fail "the guest did not report through isa-debug-exit (qemu status $rc)"
fi
if [ "$code" -gt 64 ]; then
  signal=$((code - 64))
  name=$(kill -l "$signal" 2>/dev/null || echo "?")
  note=
  [ "$signal" -eq 9 ] && note=" (by the guest's limit of $guest_limit s, or for want of memory)"
  fail "the test program was killed by signal $signal (SIG$name)$note"
fi
[ "$code" -eq 64 ] && fail "the test program ended with status $reported, which is no result of it"
[ "$code" -ge 61 ] && fail "the guest could not set up the test (status $code; the console says why)"
if [ "$code" -eq 0 ]; then
  grep -Eqx "[1-9][0-9]* passed, 0 failed" "$console" || fail "the guest reported success without a passing summary"
fi
exit "$code"
