// SPDX-License-Identifier: MIT
#include "tools/unitctl/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace unitctl {

// Turns byte counts, rates and the state of a transfer into short text. render_bar works out the
// share done and the average rate, has human_bytes, human_rate and time_left word them, then fits
// the parts to the width: the bar gives way first, then parts from the end of the tail. Nothing is
// kept between calls, so the caller brings the running totals and the elapsed seconds.
std::string human_bytes(std::uint64_t bytes) {
    char buf[32];
    if (bytes < 1024) std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    return buf;
}

std::string human_rate(double bytes_per_second) {
    char buf[32];
    // Written as a negation so that NaN, which fails such comparisons, becomes 0 as negative rates
    // do.
    if (!(bytes_per_second > 0)) bytes_per_second = 0;
    if (bytes_per_second < 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f KiB/s", bytes_per_second / 1024);
    else std::snprintf(buf, sizeof buf, "%.1f MiB/s", bytes_per_second / (1024 * 1024));
    return buf;
}

namespace {

std::string time_left(std::uint64_t done, std::uint64_t total, double rate) {
    if (done == total) return "0:00 left";
    if (!(rate > 0)) return "--:-- left";
    // Rounded up, so that a started second still counts: 100 bytes left at 60 a second show 0:02.
    // The difference cannot wrap, as render_bar has cut done to total.
    const auto s = static_cast<long long>(std::ceil(static_cast<double>(total - done) / rate));
    char t[32];
    std::snprintf(t, sizeof t, "%lld:%02lld left", s / 60, s % 60);
    return t;
}

}  // namespace

std::string render_bar(const std::string& label, std::uint64_t done, std::uint64_t total,
                       double seconds, int width) {
    done = std::min(done, total);
    const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    char percent[8];
    std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(fraction * 100));
    // The parts after the percentage, in the order they give way.
    std::vector<std::string> tail = {"  " + human_bytes(done) + " of " + human_bytes(total),
                                     "  " + human_rate(rate), "  " + time_left(done, total, rate)};
    auto length = [&] {
        std::size_t n = label.size() + std::string(percent).size();
        for (const auto& t : tail) n += t.size();
        return static_cast<int>(n);
    };
    // One column is for the space before the bracket, and two more below are for the brackets. At
    // width 100 with 54 columns of text, room is 45 and the bar takes 40 cells, its cap.
    const int room = width - length() - 1;
    std::string bar;
    if (room >= 12) {
        const int cells = std::min(room - 2, 40);
        const int filled = static_cast<int>(fraction * cells);
        bar = " [" + std::string(static_cast<std::size_t>(filled), '#') +
              std::string(static_cast<std::size_t>(cells - filled), '.') + "]";
    }
    while (bar.empty() && !tail.empty() && length() > width) tail.pop_back();
    std::string out = label + bar + percent;
    for (const auto& t : tail) out += t;
    if (width >= 0 && out.size() > static_cast<std::size_t>(width)) out.resize(static_cast<std::size_t>(width));
    return out;
}

}  // namespace unitctl
