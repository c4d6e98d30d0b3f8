// SPDX-License-Identifier: MIT
// The image stream seam on Windows: the path in the ANSI code page of the
// file functions, as fopen takes it, made absolute and given the long-path
// prefix when it is longer than MAX_PATH, as the image file does; a handle
// read with ReadFile and moved with SetFilePointerEx. Only a file on disk.
#include "platform/image_stream.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace unithid {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool widen(const char* path, std::wstring& wide) {
    const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const std::size_t length = std::strlen(path);
    if (length == 0 || length > INT_MAX) return false;
    const int size = static_cast<int>(length);
    const int needed = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, path, size, nullptr, 0);
    if (needed <= 0) return false;
    wide.assign(static_cast<std::size_t>(needed), L'\0');
    return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, path, size, &wide[0], needed) == needed;
}

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The name for the file functions: absolute, with \\?\ when it is long.
bool api_name(const std::wstring& name, std::wstring& out) {
    if (starts_with(name, L"\\\\?\\") || starts_with(name, L"\\\\.\\")) {
        out = name;
        return true;
    }
    const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::wstring full(size, L'\0');
    const DWORD n = GetFullPathNameW(name.c_str(), size, &full[0], nullptr);
    if (n == 0 || n >= size) return false;
    full.resize(n);
    if (full.size() < MAX_PATH) out = full;
    else if (starts_with(full, L"\\\\")) out = L"\\\\?\\UNC\\" + full.substr(2);
    else out = L"\\\\?\\" + full;
    return true;
}

}  // namespace

struct ImageStream::State {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~State() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

ImageStream::ImageStream() = default;
ImageStream::~ImageStream() = default;

bool ImageStream::refuse(FileProblem::Kind kind) {
    problem_ = {kind, 0};
    close();
    return false;
}

bool ImageStream::system_failure() {
    problem_ = {FileProblem::Kind::system, static_cast<int>(GetLastError())};
    close();
    return false;
}

bool ImageStream::open(const char* path) {
    close();
    problem_ = {};
    size_ = 0;
    try {
        state_ = std::make_unique<State>();
        std::wstring wide, name;
        if (!widen(path, wide) || !api_name(wide, name)) {
            if (GetLastError() == 0) SetLastError(ERROR_INVALID_NAME);
            return system_failure();
        }
        state_->file = CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (state_->file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            const DWORD attributes = GetFileAttributesW(name.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                return refuse(FileProblem::Kind::directory);
            SetLastError(error);
            return system_failure();
        }
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return system_failure();
    }
    if (GetFileType(state_->file) != FILE_TYPE_DISK) return refuse(FileProblem::Kind::not_regular);
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(state_->file, FileStandardInfo, &info, sizeof info)) return system_failure();
    if (info.Directory) return refuse(FileProblem::Kind::directory);
    size_ = info.EndOfFile.QuadPart > 0 ? static_cast<std::uint64_t>(info.EndOfFile.QuadPart) : 0;
    return true;
}

bool ImageStream::read(std::uint8_t* buffer, std::size_t length, std::size_t& got) {
    got = 0;
    if (!state_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return system_failure();
    }
    DWORD n = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    if (!ReadFile(state_->file, buffer, piece, &n, nullptr)) return system_failure();
    got = n;
    return true;
}

bool ImageStream::seek(std::uint64_t offset) {
    if (!state_ || offset > static_cast<std::uint64_t>(LLONG_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return system_failure();
    }
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(state_->file, to, nullptr, FILE_BEGIN)) return system_failure();
    return true;
}

void ImageStream::close() { state_.reset(); }

}  // namespace unithid
