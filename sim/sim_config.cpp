// SPDX-License-Identifier: MIT
#include "sim_config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include "common/parse_number.h"

namespace unithid::sim {
namespace {

// The widest identifier accepted is 0xFFFFFFFFFF. The shift is done on a 64-bit one, since 40
// places would overrun a 32-bit int.
constexpr std::uint64_t kMaxRadioId = (std::uint64_t{1} << 40) - 1;
constexpr std::uint64_t kMaxU32 = 0xFFFFFFFFu;

// Text of nothing but blanks comes back empty: b runs up to e and the second loop has nothing left
// to do. The cast matters because std::isspace is undefined for negative char values.
std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A decimal or 0x-hexadecimal number no greater than `max`, blanks around it
// allowed.
std::optional<std::uint64_t> parse_number(const std::string& text, std::uint64_t max) {
    const auto parsed = common::parse_number(trim(text), max);
    if (!parsed) return std::nullopt;
    return parsed.value;
}

// All or nothing: one malformed item discards the whole list. For example, "1,2@50; 3,4" gives {1,
// 2} after 50 ms and {3, 4} after 0.
std::optional<std::vector<VolunteeredMessage>> parse_messages(const std::string& text) {
    std::vector<VolunteeredMessage> out;
    std::size_t from = 0;
    // from may equal the size, as after a closing ';', which yields one last empty item. The last
    // pass leaves from at size + 1 and ends the loop before substr could throw.
    while (from <= text.size()) {
        std::size_t end = text.find(';', from);
        if (end == std::string::npos) end = text.size();
        const std::string item = trim(text.substr(from, end - from));
        from = end + 1;
        // Blank items are skipped without complaint, so "1,2;" holds one message and ";" gives an
        // empty list, not an error.
        if (item.empty()) continue;

        std::string values = item;
        VolunteeredMessage m;
        const std::size_t at = item.find('@');
        if (at != std::string::npos) {
            values = item.substr(0, at);
            const auto ms = parse_number(item.substr(at + 1), kMaxU32);
            if (!ms) return std::nullopt;
            m.after = *ms * kMillisecond;
        }
        const std::size_t comma = values.find(',');
        if (comma == std::string::npos) return std::nullopt;
        // The limit of kMaxU32 is what makes the narrowing casts below lossless.
        const auto first = parse_number(values.substr(0, comma), kMaxU32);
        const auto second = parse_number(values.substr(comma + 1), kMaxU32);
        if (!first || !second) return std::nullopt;
        m.first = static_cast<std::uint32_t>(*first);
        m.second = static_cast<std::uint32_t>(*second);
        out.push_back(m);
    }
    return out;
}

// Seconds with up to three decimals ("0.5", "3", "12.250"), in Micros.
std::optional<Micros> parse_seconds(const std::string& text) {
    const std::string t = trim(text);
    const std::size_t dot = t.find('.');
    const auto whole = parse_number(t.substr(0, dot), 1000000);
    if (!whole || t.empty() || !std::isdigit(static_cast<unsigned char>(t[0]))) return std::nullopt;
    Micros at = *whole * 1000 * kMillisecond;
    if (dot == std::string::npos) return at;
    const std::string decimals = t.substr(dot + 1);
    if (decimals.empty() || decimals.size() > 3) return std::nullopt;
    Micros scale = 100 * kMillisecond;
    for (const char d : decimals) {
        if (!std::isdigit(static_cast<unsigned char>(d))) return std::nullopt;
        at += static_cast<Micros>(d - '0') * scale;
        scale /= 10;
    }
    return at;
}

// "+N@S,-N@S,...", for a bus of `units` units.
std::optional<std::vector<ScheduledEvent>> parse_schedule(const std::string& text, std::size_t units) {
    std::vector<ScheduledEvent> out;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t end = text.find(',', from);
        if (end == std::string::npos) end = text.size();
        const std::string item = trim(text.substr(from, end - from));
        from = end + 1;
        const std::size_t at = item.find('@');
        if (item.size() < 4 || (item[0] != '+' && item[0] != '-') || at == std::string::npos) return std::nullopt;
        const auto unit = parse_number(item.substr(1, at - 1), units);
        const auto after = parse_seconds(item.substr(at + 1));
        if (!unit || *unit == 0 || !after) return std::nullopt;
        out.push_back(ScheduledEvent{*after, static_cast<std::size_t>(*unit - 1), item[0] == '+'});
    }
    return out;
}

std::vector<std::string> split_serials(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = text.find(',', from);
        out.push_back(trim(text.substr(from, end == std::string::npos ? std::string::npos : end - from)));
        if (end == std::string::npos) return out;
        from = end + 1;
    }
}

using Get = std::function<std::optional<std::string>(const char*)>;
using Bad = std::function<void(const char*, const std::string&, const std::string&, const std::string&)>;

// The settings of units that come and go, and of their serial numbers.
void read_bus_settings(SimConfig& c, const Get& get, const EnvLookup& lookup, const Bad& bad) {
    if (auto v = get("UNITHID_SIM_SCHEDULE")) {
        if (auto s = parse_schedule(*v, c.units)) c.schedule = std::move(*s);
        else bad("UNITHID_SIM_SCHEDULE", *v, "+N@S or -N@S events, separated by commas, of units 1 to " +
                 std::to_string(c.units), "the units stay as they are");
    }
    if (auto v = get("UNITHID_SIM_RESET_REPLUG_MS")) {
        if (auto ms = parse_number(*v, 3600000)) c.reset_replug = *ms * kMillisecond;
        else bad("UNITHID_SIM_RESET_REPLUG_MS", *v, "a number of milliseconds up to 3600000",
                 "a reset keeps the unit on the bus");
    }
    // An empty value is a serial number of its own (a unit without one).
    if (auto v = lookup("UNITHID_SIM_SERIALS")) {
        std::vector<std::string> serials = split_serials(*v);
        if (serials.size() <= c.units) c.serials = std::move(serials);
        else bad("UNITHID_SIM_SERIALS", *v, "at most " + std::to_string(c.units) + " serial numbers",
                 "the default serial numbers");
    }
}

}  // namespace

SimConfig read_sim_config(const EnvLookup& lookup,
                          const std::function<void(const std::string&)>& warn) {
    SimConfig c;
    const Get get = [&](const char* name) -> std::optional<std::string> {
        auto v = lookup(name);
        if (v && trim(*v).empty()) return std::nullopt;  // set but empty: the default
        return v;
    };
    const Bad bad = [&](const char* name, const std::string& value, const std::string& want,
                        const std::string& instead) {
        warn(std::string("unithid-sim: ") + name + "='" + value + "' is not " + want + "; " +
             instead);
    };

    if (auto v = get("UNITHID_SIM_UNITS")) {
        const auto n = parse_number(*v, kMaxUnits);
        if (n && *n >= 1) c.units = static_cast<std::size_t>(*n);
        else bad("UNITHID_SIM_UNITS", *v, "a number of units from 1 to " + std::to_string(kMaxUnits), "using 1");
    }
    if (auto v = get("UNITHID_SIM_MEMORY")) c.memory_file = *v;

    if (auto v = get("UNITHID_SIM_RADIO_ID")) {
        if (auto id = parse_number(*v, kMaxRadioId)) c.radio_id = *id;
        else bad("UNITHID_SIM_RADIO_ID", *v, "a number of up to 40 bits", "no identifier is caught");
    }
    if (auto v = get("UNITHID_SIM_RADIO_DELAY_MS")) {
        if (auto ms = parse_number(*v, kMaxU32)) c.radio_delay = *ms * kMillisecond;
        else bad("UNITHID_SIM_RADIO_DELAY_MS", *v, "a number of milliseconds", "using 0");
    }
    if (auto v = get("UNITHID_SIM_MESSAGE")) {
        if (auto m = parse_messages(*v)) c.messages = std::move(*m);
        else bad("UNITHID_SIM_MESSAGE", *v, "FIRST,SECOND[@MS][;...]", "no message is volunteered");
    }
    if (auto v = get("UNITHID_SIM_LINK")) {
        const std::string s = lower(trim(*v));
        if (s == "fullspeed") c.link_pacing = true;
        else if (s == "none") c.link_pacing = false;
        else bad("UNITHID_SIM_LINK", *v, "fullspeed or none", "using fullspeed");
    }
    if (auto v = get("UNITHID_SIM_ATTACHED")) {
        const std::string s = trim(*v);
        if (s == "1") c.attached = true;
        else if (s == "0") c.attached = false;
        else bad("UNITHID_SIM_ATTACHED", *v, "1 or 0", "the unit is attached");
    }
    if (auto v = get("UNITHID_SIM_REFUSE")) {
        std::vector<std::size_t> units;
        std::size_t from = 0;
        bool ok = true;
        while (ok && from <= v->size()) {
            const std::size_t comma = std::min(v->find(',', from), v->size());
            const auto n = parse_number(trim(v->substr(from, comma - from)), kMaxUnits);
            ok = n && *n >= 1;
            if (ok) units.push_back(static_cast<std::size_t>(*n));
            from = comma + 1;
        }
        if (ok) c.refusing = std::move(units);
        else bad("UNITHID_SIM_REFUSE", *v, "unit numbers 1 to 16, comma-separated", "no unit refuses");
    }
    read_bus_settings(c, get, lookup, bad);
    return c;
}

// The index counts from 0 but the suffix from 1: "mem.bin" with index 1 gives "mem.bin.2".
std::string memory_file_of_unit(const std::string& path, std::size_t index) {
    if (path.empty() || index == 0) return path;
    return path + "." + std::to_string(index + 1);
}

SimConfig sim_config_from_environment() {
    return read_sim_config(
        [](const char* name) -> std::optional<std::string> {
            // A null result means not set. Otherwise the text is copied at once, because later
            // changes to the environment may invalidate getenv's pointer.
            const char* v = std::getenv(name);
            if (v == nullptr) return std::nullopt;
            return std::string(v);
        },
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}

}  // namespace unithid::sim
