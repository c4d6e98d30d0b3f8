// SPDX-License-Identifier: MIT
// The commands about what the tool sees: connect (whether the unit opens),
// info (the library) and list (the units); and --version.
#include "tools/unitctl/cli.h"
#include "tools/unitctl/command.h"
#include "tools/unitctl/context.h"
#include "tools/unitctl/enumerate.h"
#include "tools/unitctl/os.h"
#include "tools/unitctl/unit.h"

#ifndef UNITCTL_VERSION
#define UNITCTL_VERSION "unknown"
#endif

namespace unitctl {
namespace {

// The library's version: a Windows DLL's from its version resource (a
// Linux library's from its file name), else what unithid_version says.
std::string version_of(const Library& lib) {
    const std::string from_file = os::library_version(lib.file);
    return from_file.empty() ? lib.version : from_file;
}

int run_connect(Context& c) {
    c.say("unit opened and closed\n");
    return kOk;
}

int run_info(Context& c) {
    const std::string version = version_of(*c.library);
    c.value("library: %s\nversion: %s\ninterface: unithid_* (the handle interface), all present\n",
            c.library->file.c_str(), version.c_str());
    c.fields.add("library", c.library->file).add("library_version", version);
    return kOk;
}

// hidapi's own description of the units, by path, for `list`; nothing
// where it cannot be had (the simulated units are on no bus).
std::vector<UnitInfo> described(const Context& c) {
    if (c.options.sim && c.options.hidapi.empty()) return {};
    std::string ignored;
    return enumerate_units(c.hidapi(), ignored).value_or(std::vector<UnitInfo>{});
}

int run_list(Context& c) {
    std::vector<ListedUnit> units;
    if (!list_units(c, units)) return kFailed;
    const std::vector<UnitInfo> info = described(c);
    std::vector<JsonObject> list;
    for (const auto& u : units) {
        UnitInfo d;
        for (const auto& i : info)
            if (i.path == u.path) d = i;
        c.value("%s\t%s\n", unit_line(u).c_str(), d.product.empty() ? "-" : d.product.c_str());
        JsonObject j;
        j.add("path", u.path).add("serial", u.serial).add("port", u.port);
        if (u.release >= 0) j.add("release", u.release);
        else j.null("release");
        j.add("manufacturer", d.manufacturer).add("product", d.product).add("interface", d.interface_number);
        list.push_back(j);
    }
    if (units.empty() && !c.options.json && !c.options.quiet)
        std::fprintf(stderr, "unitctl: no unit (USB %04x:%04x) attached\n", kUnitVendorId, kUnitProductId);
    c.fields.add("units", list);
    return kOk;
}

}  // namespace

namespace info {
std::vector<Command> rows() {
    return {
        row("connect")
            .summary("open the unit and close it again")
            .details("Succeeds when the unit can be opened. When it cannot, says why: no unit on\n"
                     "the bus, or a unit whose device node this user may not open.\n")
            .traits(kOpensUnit | kEveryUnit)
            .runs(run_connect),
        row("info")
            .summary("show the library that was loaded; no device traffic")
            .details("Loads the library, shows its file and version and checks that it provides\n"
                     "the handle interface. The unit is not opened.\n")
            .traits(kLoadsLibrary | kEveryUnit)
            .runs(run_info),
        row("list")
            .summary("list the attached units (path, serial number, port, release, product)")
            .details("The units the library finds (unithid_list_units), as --unit takes them: each\n"
                     "unit's path, serial number, port (\"-\" where the system does not say) and\n"
                     "USB release number, and its product as hidapi (the system's, or the file\n"
                     "given with --hidapi) describes it. No unit is opened.\n")
            .traits(kLoadsLibrary)
            .runs(run_list),
    };
}
}  // namespace info

int print_version(const Options& o) {
    std::string error;
    const auto lib = load_library(o.library, o.sim, error);
    const std::string version = lib ? version_of(*lib) : std::string();
    if (o.json) {
        JsonObject j;
        j.add("command", "version").add("ok", true).add("exit_status", 0).add("version", UNITCTL_VERSION);
        if (lib) j.add("library", lib->file).add("library_version", version);
        else j.null("library").null("library_version").add("library_error", error);
        std::printf("%s\n", j.str().c_str());
    } else {
        std::printf("unitctl %s\n", UNITCTL_VERSION);
        if (lib) std::printf("library %s: %s\n", version.c_str(), lib->file.c_str());
        else std::printf("library: not loaded (%s)\n", error.c_str());
    }
    return kOk;
}

}  // namespace unitctl
