// SPDX-License-Identifier: MIT
// The temporary names of new images, one policy for every platform: each
// platform's file gives its names in its own units (bytes on POSIX, UTF-16
// units on Windows) and its own name limit, and does the system calls.
//
//   .<target name, cut short>.unithid-<16 lowercase hex digits>
//
// Hidden, beside the target, with a random suffix. A long target name is
// cut so that the temporary name is never longer than the name limit
// (never between the two halves of a UTF-16 surrogate pair). A file with
// exactly such a name, unchanged for an hour, belongs to no transfer still
// running (each report of a chunk is waited on for about a second, so a
// chunk of 1024 reports is written well within it) and is removed by the
// next image for the same target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace unithid::image_names {

inline constexpr std::size_t kSuffixLength = 16;
// "." in front, ".unithid-" and the suffix behind.
inline constexpr std::size_t kTempNameExtra = 1 + 9 + kSuffixLength;
inline constexpr std::int64_t kStaleSeconds = 3600;

// The start of every temporary name of images for `base`. `name_limit` is
// more than kTempNameExtra (the platform checks it first).
template <typename Char>
std::basic_string<Char> temp_prefix(const std::basic_string<Char>& base, std::size_t name_limit) {
    std::size_t keep = std::min(base.size(), name_limit - kTempNameExtra);
    if constexpr (sizeof(Char) == 2) {
        if (keep < base.size() && keep > 0 && base[keep - 1] >= 0xD800 && base[keep - 1] <= 0xDBFF) --keep;
    }
    const Char dot = static_cast<Char>('.');
    const char* const tag = ".unithid-";
    std::basic_string<Char> prefix(1, dot);
    prefix.append(base, 0, keep);
    for (const char* c = tag; *c != '\0'; ++c) prefix.push_back(static_cast<Char>(*c));
    return prefix;
}

// A new temporary name for `base`, without a directory.
template <typename Char>
std::basic_string<Char> temp_name(const std::basic_string<Char>& base, std::size_t name_limit) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::uint64_t value = random();
    std::basic_string<Char> name = temp_prefix(base, name_limit);
    for (std::size_t i = 0; i < kSuffixLength; ++i)
        name.push_back(static_cast<Char>("0123456789abcdef"[(value >> (4 * (kSuffixLength - 1 - i))) & 0xF]));
    return name;
}

// Whether `name` is exactly a temporary name with this prefix.
template <typename Char>
bool is_temp_name(const std::basic_string<Char>& name, const std::basic_string<Char>& prefix) {
    if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](Char c) {
        return (c >= static_cast<Char>('0') && c <= static_cast<Char>('9')) ||
               (c >= static_cast<Char>('a') && c <= static_cast<Char>('f'));
    });
}

// Whether a temporary file last written `age_seconds` ago is left over.
inline bool stale(std::int64_t age_seconds) { return age_seconds >= kStaleSeconds; }

}  // namespace unithid::image_names
