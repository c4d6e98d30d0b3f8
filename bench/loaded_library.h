/* SPDX-License-Identifier: MIT */
// What the benchmarks that load a library as a host does (dlopen) share:
// a failure that ends the program with a line of its own, and a function
// of the library found by its name.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace unithid::bench {

// The name each failure's line starts with: each program sets its own.
inline const char* program_name = "unithid bench";

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_name, what.c_str());
    std::exit(1);
}

// Sets `fn` to the library's function `name`; a failure when it has none.
template <typename Fn>
void bind(void* library, const char* name, Fn& fn) {
    void* p = dlsym(library, name);
    if (p == nullptr) fail(std::string("no symbol ") + name + " in the library");
    static_assert(sizeof fn == sizeof p, "function and object pointers differ in size");
    std::memcpy(&fn, &p, sizeof fn);
}

}  // namespace unithid::bench
