// SPDX-License-Identifier: MIT
#include "tools/unitctl/command.h"

namespace unitctl {

const std::vector<const Command*>& commands() {
    static const std::vector<const Command*> table = {
        &control::kConnect, &info::kInfo,         &info::kList,       &control::kReset,  &control::kRefresh,
        &control::kRtc,     &control::kSend,      &control::kReadMessage, &control::kRadioId, &memory::kRead,
        &memory::kWrite,    &memory::kDump,       &memory::kLoad,     &memory::kVerify,  &info::kHelp,
    };
    return table;
}

const Command* find_command(const std::string& name) {
    for (const Command* c : commands())
        if (name == c->name) return c;
    return nullptr;
}

}  // namespace unitctl
