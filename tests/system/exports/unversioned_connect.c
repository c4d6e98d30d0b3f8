/* SPDX-License-Identifier: MIT */
/* The control: a device `connect` exported without a version node, as the
 * library would be without its version script. It captures every unversioned
 * or C-library-versioned call of the name in the process. */
#include "unithid.h"

int32_t connect(void) { return 0; }

void disconnect(void) {}
