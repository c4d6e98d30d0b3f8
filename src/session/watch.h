// SPDX-License-Identifier: MIT
// A watch of the bus (unithid_watch): the units present, then each that
// arrives or leaves, found by listing the bus again whenever the bus seam
// (platform/bus.h) says that it may have changed, and comparing.
#pragma once

#include <cstdint>

#include "unithid.h"

namespace unithid {

std::int32_t open_watch(unithid_watch** watch) noexcept;
std::int32_t next_event(unithid_watch* watch, std::uint32_t timeout_ms, unithid_event* event) noexcept;
void cancel_watch(unithid_watch* watch) noexcept;
std::intptr_t watch_descriptor(const unithid_watch* watch) noexcept;
void close_watch(unithid_watch* watch) noexcept;

}  // namespace unithid
