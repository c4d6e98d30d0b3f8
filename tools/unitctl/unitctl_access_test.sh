#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A unit on the bus whose device node this user may not open: connect fails
# and says so, naming the node. The drop-in hidapi lists the unit at a file
# standing for its node (UNITHID_SIM_DROPIN_NODE) and opens it only when that
# file opens, so the file's mode decides as a hidraw node's does. Root opens
# any file, so as root the tool runs as user 65534 (nobody).
#
# usage: unitctl_access_test.sh UNITCTL DROPIN_DIR REAL_LIBRARY
set -uo pipefail
unitctl=$(realpath "$1")
dropin_dir=$(realpath "$2")
real_library=$(realpath "$3")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
node=$tmp/hidraw7
: >"$node"
chmod 600 "$node"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  if ! command -v setpriv >/dev/null; then
    echo "unitctl_access_test: SKIPPED: running as root, and no setpriv to run as another user"
    exit 77
  fi
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  # The build tree may lie where that user cannot go (a clone in a private
  # directory), so the tool and the two libraries it loads are run from
  # copies it can reach. None of them finds the others by a path of the
  # build: the tool takes the library by --library and hidapi by the loader.
  run=$tmp/run
  mkdir -m 755 "$run"
  cp "$unitctl" "$real_library" "$dropin_dir/libhidapi-hidraw.so.0" "$run/"
  chmod 755 "$run"/*
  unitctl=$run/$(basename "$unitctl")
  real_library=$run/$(basename "$real_library")
  dropin_dir=$run
  if ! "${as_user[@]}" test -x "$unitctl"; then
    echo "unitctl_access_test: SKIPPED: user 65534 cannot reach $tmp"
    exit 77
  fi
fi

failures=0
# connect_as_user ARGS...: status in $status, output in $tmp/out and $tmp/err.
connect_as_user() {
  env -u UNITHID_SIM_ATTACHED UNITHID_SIM_LINK=none UNITHID_SIM_DROPIN_NODE="$node" \
    LD_LIBRARY_PATH="$dropin_dir" "${as_user[@]}" "$unitctl" --library "$real_library" "$@" connect \
    >"$tmp/out" 2>"$tmp/err"
  status=$?
}
fail() {
  echo "FAIL: $*"
  echo "  stdout: $(cat "$tmp/out")"
  echo "  stderr: $(cat "$tmp/err")"
  failures=$((failures + 1))
}

[ "$(id -u)" -eq 0 ] || chmod 000 "$node"  # not root: a node of our own that we may not open
connect_as_user
[ "$status" -eq 3 ] && [ "$(wc -l <"$tmp/err")" -eq 1 ] &&
  grep -q "cannot open the unit: UNITHID_E_OPEN: the unit is at $node, but this user may not open it (Permission denied)" "$tmp/err" &&
  grep -q "udev rule 70-unithid.rules" "$tmp/err" || fail "connect to a node this user may not open"
connect_as_user --json
jq -e --arg node "$node" '.reason == "permission-denied" and .node == $node and .ok == false' "$tmp/out" >/dev/null ||
  fail "--json: the reason and the node"

chmod 666 "$node"
connect_as_user
[ "$status" -eq 0 ] || fail "connect once the node's mode lets the user in"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "unitctl_access_test: all checks passed"
