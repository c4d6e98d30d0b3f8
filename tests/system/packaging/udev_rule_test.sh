#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# udev_rule_test.sh RULE_FILE WORK_DIR
# The udev rule as udev applies it: `udevadm test` against described devices
# (umockdev gives them a /sys of their own), with the rule as the only rule
# file of ours, in a private mount namespace whose /run and /dev are fresh
# tmpfs, so nothing of the machine's udev state is read or written.
# Exits 77 (skip) where that cannot be set up.
set -euo pipefail
rule=$(realpath "$1")
work=$2

skip() { echo "SKIP: $*"; exit 77; }

# What the rule may never do, read from the file itself: a mode that lets
# others in, or a match that is not this device's hidraw node.
fail=0
while IFS= read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  mode=$(sed -n 's/.*MODE="\([0-7]*\)".*/\1/p' <<<"$line")
  if [ -n "$mode" ] && (( (8#$mode & 8#007) != 0 )); then
    echo "FAIL: the rule gives others access (MODE=$mode): $line"; fail=1
  fi
  for match in 'SUBSYSTEM=="hidraw"' 'ATTRS{idVendor}=="0403"' 'ATTRS{idProduct}=="da91"'; do
    [[ "$line" == *"$match"* ]] || { echo "FAIL: a rule line without $match: $line"; fail=1; }
  done
done <"$rule"
[ "$fail" -eq 0 ] || exit 1

[ "$(id -u)" -eq 0 ] || skip "needs root (a private mount namespace for udev's directories)"
for tool in udevadm umockdev-run unshare; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (packages udev, umockdev, util-linux)"
done
unshare -m --propagation private true 2>/dev/null || skip "no mount namespace can be made here"
plugdev=$(getent group plugdev | cut -d: -f3) || skip "this machine has no group plugdev"

rm -rf "$work"
mkdir -p "$work/dev"

# usb_device USB_PATH VENDOR PRODUCT HIDRAW: a USB HID device with one
# interface and its hidraw node, as umockdev-record describes one.
usb_device() {
  local usb=/devices/pci0000:00/0000:00:14.0/usb1/$1 vendor=$2 product=$3 node=$4
  local minor=${node#hidraw}
  local hid
  hid=$usb/$1:1.0/0003:${vendor^^}:${product^^}.000$((minor + 1))
  cat <<EOF
P: $hid/hidraw/$node
N: $node
E: DEVNAME=/dev/$node
E: MAJOR=240
E: MINOR=$minor
E: SUBSYSTEM=hidraw

P: $hid
E: DRIVER=hid-generic
E: HID_ID=0003:0000${vendor^^}:0000${product^^}
E: SUBSYSTEM=hid

P: $usb/$1:1.0
E: DEVTYPE=usb_interface
E: DRIVER=usbhid
E: SUBSYSTEM=usb
A: bInterfaceClass=03

P: $usb
N: bus/usb/001/00$((minor + 2))
E: DEVNAME=/dev/bus/usb/001/00$((minor + 2))
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idProduct=$product
A: idVendor=$vendor

EOF
}
{
  usb_device 1-1 0403 da91 hidraw0   # the unit
  usb_device 1-2 0403 6001 hidraw1   # the same vendor's other product
} >"$work/devices.umockdev"

# Runs `udevadm test` for each sysfs path given, in the namespace; each
# one's output goes to WORK_DIR/<n>.out.
cat >"$work/in_namespace.sh" <<'EOF'
set -eu
work=$1 rule=$2
shift 2
# A fresh /dev with only what the tools open, and a fresh /run for udev's
# database and the rule.
mount --bind /dev "$work/dev"
mount -t tmpfs -o mode=755 none /dev
for n in null zero full random urandom tty; do
  [ -e "$work/dev/$n" ] || continue
  touch "/dev/$n"
  mount --bind "$work/dev/$n" "/dev/$n"
done
ln -s /proc/self/fd /dev/fd
mkdir /dev/pts
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts /dev/pts
ln -s pts/ptmx /dev/ptmx
mount -t tmpfs -o mode=755 none /run
mkdir -p /run/udev/rules.d
cp "$rule" /run/udev/rules.d/70-unithid.rules
n=0
for device in "$@"; do
  umockdev-run -d "$work/devices.umockdev" -- udevadm test --action=add "$device" \
    >"$work/$n.out" 2>&1 || true
  n=$((n + 1))
done
EOF
unshare -m --propagation private bash "$work/in_namespace.sh" "$work" "$rule" \
  /sys/class/hidraw/hidraw0 /sys/class/hidraw/hidraw1 /sys/bus/usb/devices/1-1 ||
  skip "the namespace could not be set up"
grep -q '^DEVPATH=' "$work/0.out" || { cat "$work/0.out"; skip "udevadm test did not run under umockdev"; }

# expect has|lacks OUTPUT_NUMBER WHAT PATTERN: the device's udevadm output
# holds (or does not hold) a line matching the extended regular expression.
expect() {
  local want=$1 out=$work/$2.out what=$3 pattern=$4
  local found=lacks
  grep -qE -e "$pattern" "$out" && found=has
  if [ "$found" = "$want" ]; then
    echo "ok: $what"
  else
    echo "FAIL: $what"; grep -E 'unithid|TAGS|GROUP|MODE' "$out" | sed 's/^/  | /' || true; fail=1
  fi
}
expect has 0 "the unit's hidraw node: group plugdev" "70-unithid.rules:[0-9]+ GROUP $plugdev\$"
expect has 0 "the unit's hidraw node: mode 0660" '70-unithid.rules:[0-9]+ MODE 0660$'
expect has 0 "the unit's hidraw node: tagged for the seat's user" '^TAGS=.*:uaccess:'
expect lacks 1 "another product's hidraw node: untouched by the rule" '70-unithid.rules:[0-9]+ '
expect lacks 1 "another product's hidraw node: no uaccess tag" '^TAGS=.*:uaccess:'
expect lacks 2 "the unit's USB device node: untouched by the rule" '70-unithid.rules:[0-9]+ '
# The other devices' runs count only if udev read the rules for them at all.
for n in 1 2; do
  grep -q '^DEVPATH=' "$work/$n.out" || { echo "FAIL: udevadm test of device $n did not run"; fail=1; }
done
exit "$fail"
