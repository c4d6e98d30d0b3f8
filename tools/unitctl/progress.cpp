// SPDX-License-Identifier: MIT
#include "tools/unitctl/progress.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace unitctl {
namespace {

constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kChunk = 65535;  // a memory read carries a 16-bit length

bool consume(std::string_view& s, std::string_view prefix) {
    if (s.substr(0, prefix.size()) != prefix) return false;
    s.remove_prefix(prefix.size());
    return true;
}

}  // namespace

ProgressLine classify_line(std::string_view line) {
    // ">>> Sending part N... " has no line end of its own: a part's line is
    // that text followed by what the memory write printed.
    bool sending = false;
    for (;;) {
        std::string_view rest = line;
        if (!consume(rest, ">>> Sending part ")) break;
        std::size_t digits = 0;
        while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
        if (digits == 0) break;
        rest.remove_prefix(digits);
        if (!consume(rest, "... ")) break;
        line = rest;
        sending = true;
    }
    if (line == "Write data CRC correct.") return ProgressLine::part_written;
    if (!sending && line == "Read data CRC correct.") return ProgressLine::chunk_read;
    return ProgressLine::none;
}

std::uint64_t bytes_after_parts(std::uint32_t address, std::uint64_t length, std::uint64_t parts) {
    if (parts == 0) return 0;
    const std::uint64_t first = kPage - address % kPage;
    return std::min(length, first + (parts - 1) * kPage);
}

std::uint64_t bytes_after_chunks(std::uint64_t length, std::uint64_t chunks) {
    return std::min(length, chunks * kChunk);
}

std::string human_bytes(std::uint64_t bytes) {
    char buf[32];
    if (bytes < 1024) std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    return buf;
}

std::string render_bar(const std::string& label, std::uint64_t done, std::uint64_t total,
                       double seconds, int width) {
    done = std::min(done, total);
    const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    char tail[96];
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;  // bytes/s
    std::string left = "--:--";
    if (done == total) {
        left = "0:00";
    } else if (rate > 0) {
        const auto s = static_cast<long long>(std::ceil(static_cast<double>(total - done) / rate));
        char t[32];
        std::snprintf(t, sizeof t, "%lld:%02lld", s / 60, s % 60);
        left = t;
    }
    std::snprintf(tail, sizeof tail, " %3d%%  %s of %s  %.1f kB/s  %s left",
                  static_cast<int>(fraction * 100), human_bytes(done).c_str(), human_bytes(total).c_str(),
                  rate / 1000, left.c_str());
    const std::string head = label + " ";
    const int room = width - static_cast<int>(head.size() + std::string_view(tail).size()) - 2;
    std::string bar;
    if (room >= 10) {
        const int cells = std::min(room, 40);
        const int filled = static_cast<int>(fraction * cells);
        bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
              std::string(static_cast<std::size_t>(cells - filled), '.') + "]";
    }
    std::string out = head + bar + tail;
    if (width > 0 && out.size() > static_cast<std::size_t>(width)) out.resize(static_cast<std::size_t>(width));
    return out;
}

}  // namespace unitctl
