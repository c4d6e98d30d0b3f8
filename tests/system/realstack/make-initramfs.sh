#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# make-initramfs.sh KERNEL_VERSION OUTPUT TEST_PROGRAM UHID_UNIT WORK_DIR [LIMIT]
# Builds the guest's initramfs (an uncompressed cpio archive): a static
# busybox, the modules that virtio-9p and uhid need (in load order), the init
# script beside this file, the paths of the two programs the guest runs and
# the directory of the host's root that the guest covers with a tmpfs to
# work in, and how long the test program may run there (LIMIT seconds, 150
# by default).
set -euo pipefail
kver=$1 out=$2 test_program=$3 uhid_unit=$4 work=$5 limit=${6:-150}
here=$(cd "$(dirname "$0")" && pwd)

# Load order: each module after those it needs.
modules="virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci
netfs fscache 9pnet 9pnet_virtio 9p hid uhid hid-generic"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/modules" "$root/proc" "$root/sys" "$root/dev" "$root/tmp"
cp /bin/busybox "$root/bin/busybox"
: > "$root/modules.list"
for m in $modules; do
  path=$(modinfo -k "$kver" -n "$m")
  case $path in
    *.ko) cp "$path" "$root/modules/$m.ko" ;;
    *.ko.xz) xz -dc "$path" > "$root/modules/$m.ko" ;;
    *.ko.zst) zstd -qdc "$path" > "$root/modules/$m.ko" ;;
    *.ko.gz) gzip -dc "$path" > "$root/modules/$m.ko" ;;
    "(builtin)") continue ;;
    *) echo "make-initramfs: module $m is $path" >&2; exit 1 ;;
  esac
  echo "$m" >> "$root/modules.list"
done
cp "$here/init" "$root/init"
chmod 755 "$root/init" "$root/bin/busybox"
printf '%s\n%s\n%s\n%s\n' "$test_program" "$uhid_unit" "$work" "$limit" > "$root/realstack.conf"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) > "$out.tmp"
mv "$out.tmp" "$out"
