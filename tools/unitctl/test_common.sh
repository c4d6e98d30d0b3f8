# SPDX-License-Identifier: MIT
# Sourced by the tool's shell tests once $unitctl and $tmp are set: the
# simulated unit's settings cleared (each test then sets what it needs),
# `fail WHAT` counts a failure and shows what the tool said, and
# `run ARGS...` runs unitctl --sim ARGS with its output in $tmp/out and
# $tmp/err and its exit status in $status.
unset UNITHID_SIM_MEMORY UNITHID_SIM_UNITS UNITHID_SIM_RADIO_ID UNITHID_SIM_RADIO_DELAY_MS UNITHID_SIM_MESSAGE \
      UNITHID_SIM_ATTACHED UNITHID_SIM_SCHEDULE UNITHID_SIM_SERIALS UNITHID_SIM_RESET_REPLUG_MS \
      UNITHID_SIM_REFUSE UNITHID_UNIT UNITHID_TRACE
failures=0
fail() {
  echo "FAIL: $*"
  echo "  stdout: $(head -c 2000 "$tmp/out")"
  echo "  stderr: $(head -c 2000 "$tmp/err")"
  failures=$((failures + 1))
}
run() {
  "$unitctl" --sim "$@" >"$tmp/out" 2>"$tmp/err"
  status=$?
}
