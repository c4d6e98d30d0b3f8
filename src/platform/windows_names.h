// SPDX-License-Identifier: MIT
// How the image file and the image stream on Windows name a file: the
// caller's path taken in the code page of the file functions, as the C
// runtime's fopen takes it, made absolute by Windows' own rules, and given
// the \\?\ prefix where it is longer than MAX_PATH. Files are opened with
// no restriction on other openers (kShareAll).
#pragma once

#include <windows.h>

#include <string>

namespace unithid::windows_names {

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool starts_with(const std::wstring& text, const wchar_t* prefix);
// The path as the wide name fopen would open; false (the system's error
// set) for an empty name or bytes that are no character in the code page.
bool widen(const char* path, std::wstring& wide);
// The absolute form of `name`, as Windows resolves it.
bool absolute(const std::wstring& name, std::wstring& full);
// The name for the file functions: `full`, with \\?\ when it is long.
std::wstring api_name(const std::wstring& full);

}  // namespace unithid::windows_names
