// SPDX-License-Identifier: MIT
// A unit's lines and progress for the page: unithid_web_listen gives the
// unit a line sink and a progress callback that hand each line and each
// step to the page's JavaScript (Module.onUnitLine, Module.onUnitProgress,
// by the unit's address), which has no C function pointers of its own.
#include <emscripten.h>

#include <cstdint>

#include "unithid.h"

namespace {

EM_JS(void, page_line, (void* unit, const char* line), {
    if (Module.onUnitLine) Module.onUnitLine(unit, UTF8ToString(line));
});

// The sizes as doubles: a transfer of up to 4 GiB is exact in one.
EM_JS(int, page_progress, (void* unit, double done, double total), {
    return Module.onUnitProgress ? (Module.onUnitProgress(unit, done, total) ? 1 : 0) : 0;
});

void line_sink(void* unit, const char* line) { page_line(unit, line); }

int progress_sink(void* unit, std::uint64_t done, std::uint64_t total) {
    return page_progress(unit, static_cast<double>(done), static_cast<double>(total));
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void unithid_web_listen(unithid_unit* unit) {
    unithid_set_lines(unit, line_sink, unit);
    unithid_set_progress(unit, progress_sink, unit);
}
