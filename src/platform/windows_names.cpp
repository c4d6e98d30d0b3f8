// SPDX-License-Identifier: MIT
#include "platform/windows_names.h"

#include <climits>
#include <cstring>
#include <cwchar>

namespace unithid::windows_names {

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The caller's narrow path as the wide name that the C runtime's fopen would
// open: decoded in the code page of the file functions, the ANSI one unless
// the process switched them to OEM. Bytes that are no character in it are
// refused, rather than opening whatever name a replacement character gives.
bool widen(const char* path, std::wstring& wide) {
    const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const std::size_t length = std::strlen(path);
    if (length == 0 || length > INT_MAX) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const int size = static_cast<int>(length);
    const int needed = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, path, size, nullptr, 0);
    if (needed <= 0) return false;
    wide.assign(static_cast<std::size_t>(needed), L'\0');
    return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, path, size, &wide[0], needed) == needed;
}

// The absolute form of `name`, as Windows itself resolves a relative name,
// a drive-relative one ("C:image.bin"), "/" and "\\", "." and "..". A name
// already in the \\?\ or \\.\ namespace is taken as it is.
bool absolute(const std::wstring& name, std::wstring& full) {
    if (starts_with(name, L"\\\\?\\") || starts_with(name, L"\\\\.\\")) {
        full = name;
        return true;
    }
    DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    for (int attempt = 0; attempt < 3 && size > 0; ++attempt) {
        full.assign(size, L'\0');
        const DWORD n = GetFullPathNameW(name.c_str(), size, &full[0], nullptr);
        if (n < size) {
            full.resize(n);
            return n > 0;
        }
        size = n;  // the current directory changed in between
    }
    return false;
}

// The name to hand to the file functions: a long one gets the \\?\ prefix,
// which lifts the MAX_PATH limit; it is safe because `full` is already
// absolute and normalised. A short one is left as it is, so that Windows
// treats it exactly as fopen's would be treated (device names included).
std::wstring api_name(const std::wstring& full) {
    if (full.size() < MAX_PATH || starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\"))
        return full;
    if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace unithid::windows_names
