#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# guest.sh UHID_UNIT WORK_DIR: run inside the real-kernel guest
# (tests/system/realstack/run.sh) as root, on the host's root mounted
# read-only, with WORK_DIR a tmpfs. Starts the simulated unit behind
# /dev/uhid, grants it to the page by Chromium's policy for WebHID devices
# (WebHidAllowDevicesForUrls, instead of the chooser), serves the built page
# on the guest's loopback and has real-webhid.mjs drive Chromium through it.
# Its status is the driver's: 0 when every check passed.
set -uo pipefail
uhid_unit=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
port=8731
say() { echo "realstack-web: $*"; }

export HOME=$work TMPDIR=$work XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p /dev/shm && mount -t tmpfs shm /dev/shm || { say "cannot mount /dev/shm"; exit 61; }
# A checkout under /tmp (a CI's, say) stays where it is under the guest's
# own /tmp: bound aside first, then bound back at its path.
root=$(cd "$here/../../.." && pwd)
case "$root/" in
  /tmp/*)
    mkdir -p "$work/checkout" && mount --bind "$root" "$work/checkout" ||
      { say "cannot bind $root aside"; exit 61; } ;;
esac
mount -t tmpfs tmp /tmp || { say "cannot mount /tmp"; exit 61; }
case "$root/" in
  /tmp/*)
    mkdir -p "$root" && mount --bind "$work/checkout" "$root" ||
      { say "cannot bind $root back under the guest's /tmp"; exit 61; } ;;
esac
# Chromium reads its policies from /etc/chromium/policies/managed/.
mount -t tmpfs policies /etc/chromium || { say "cannot lay a tmpfs over /etc/chromium"; exit 61; }
mkdir -p /etc/chromium/policies/managed
cat > /etc/chromium/policies/managed/unithid-test.json <<POLICY
{ "WebHidAllowDevicesForUrls": [
    { "devices": [ { "vendor_id": 1027, "product_id": 55953 } ],
      "urls": [ "http://127.0.0.1:$port" ] } ] }
POLICY
ip link set lo up 2>/dev/null || busybox ip link set lo up || { say "cannot bring up the loopback"; exit 61; }

# The unit lives as long as its standard input stays open.
mkfifo "$work/unit.in"
"$uhid_unit" < "$work/unit.in" > "$work/unit.out" 2> "$work/unit.err" &
exec 9> "$work/unit.in"
for _ in $(seq 100); do grep -q '^ready$' "$work/unit.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready$' "$work/unit.out" || { say "the uhid unit did not come up: $(cat "$work/unit.err")"; exit 61; }
say "the unit is at $(ls /sys/class/hidraw | tr '\n' ' ')"

node "$here/real-webhid.mjs" "$port"
status=$?
# What the unit and the kernel saw, for a failure's reader.
echo stats >&9
sleep 0.5
say "unit: $(grep '^stats' "$work/unit.out" | tail -n 1)"
dmesg | grep -iE 'hid|uhid' | tail -n 5 | sed 's/^/realstack-web: kernel: /'
exec 9>&-
wait
exit "$status"
