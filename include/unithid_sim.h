/* SPDX-License-Identifier: MIT */
/*
 * The simulated library's own control, for hosts that script the simulated
 * bus themselves: only libunithid-sim.so.1 (unithid-sim.dll) has it, beside
 * everything of unithid.h. The shipped library does not: a host that loads
 * either looks it up (dlsym, GetProcAddress) and finds it only in the
 * simulated one.
 */
#ifndef UNITHID_SIM_H
#define UNITHID_SIM_H

#include "unithid.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Plugs unit `unit` (1 = the first of UNITHID_SIM_UNITS) into the simulated
 * bus (`present` nonzero) or pulls it out, now, as an event of
 * UNITHID_SIM_SCHEDULE does: a unit plugged in again comes at a new path,
 * with its serial number, port and memory. 0, or UNITHID_E_ARGUMENT for a
 * unit that is not simulated. A unit already so stays so. */
UNITHID_API int32_t UNITHID_CALL unithid_sim_plug(uint32_t unit, int32_t present);

#ifdef __cplusplus
}
#endif

#endif /* UNITHID_SIM_H */
