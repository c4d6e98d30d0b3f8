// SPDX-License-Identifier: MIT
// The image stream seam on Windows: the path in the ANSI code page of the
// file functions, as fopen takes it, made absolute and given the long-path
// prefix when it is longer than MAX_PATH, as the image file does; a handle
// read with ReadFile and moved with SetFilePointerEx. Only a file on disk.
#include "platform/image_stream.h"
#include "platform/windows_names.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace unithid {

using windows_names::absolute;
using windows_names::api_name;
using windows_names::kShareAll;
using windows_names::widen;

struct ImageStream::State {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~State() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

ImageStream::ImageStream() = default;
ImageStream::~ImageStream() = default;

bool ImageStream::open(const char* path) {
    close();
    problem_ = {};
    size_ = 0;
    try {
        state_ = std::make_unique<State>();
        std::wstring wide, full;
        if (!widen(path, wide) || !absolute(wide, full)) return system_failure();
        const std::wstring name = api_name(full);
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
