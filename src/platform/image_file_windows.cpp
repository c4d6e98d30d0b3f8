// SPDX-License-Identifier: MIT
// The image file seam on Windows. A path is taken in the process's ANSI code
// page, as the C runtime's fopen takes it (so a process whose code page is
// UTF-8 gives UTF-8), made absolute by Windows' own rules (either separator,
// a drive letter, a UNC name, "." and ".."), and given the \\?\ prefix when
// it is longer than MAX_PATH, which Windows would refuse otherwise. Files
// are handles: no byte is translated, and sizes are 64-bit.
//
// A new image is a temporary file beside its target, marked for deletion
// from the moment it is made: an image abandoned, a failure, or a process
// killed mid-transfer leaves no file behind, as Windows removes a marked file
// when its last handle closes. commit() flushes it to disk, lifts the mark
// and renames it over the target through its own handle, which replaces the
// target in one step or not at all. Only a kill between lifting the mark and
// the rename leaves the temporary, which a later image for the same target
// removes once it is an hour old. The replacement takes the old file's
// attributes (hidden, system, archive, not indexed), creation time, access
// rights (its DACL) and alternate data streams, as an overwrite in place
// would have kept them. Its owner, primary group and system ACL (auditing,
// the integrity label) are the new file's own: setting another owner or a
// SACL takes privileges (SeRestorePrivilege, SeSecurityPrivilege) that a
// process does not hold unless it enables them.
#include "platform/image_file.h"
#include "platform/image_file_names.h"
#include "platform/windows_names.h"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace unithid {
namespace {

using windows_names::absolute;
using windows_names::api_name;
using windows_names::kShareAll;
using windows_names::starts_with;
using windows_names::widen;

// The path as given by GetFinalPathNameByHandleW, without the \\?\ prefix
// that it always carries, so that api_name can decide anew.
std::wstring without_prefix(const std::wstring& name) {
    if (starts_with(name, L"\\\\?\\UNC\\")) return L"\\\\" + name.substr(8);
    if (starts_with(name, L"\\\\?\\") && name.size() >= 6 && name[5] == L':') return name.substr(4);
    return name;
}

// The file that an open handle refers to once every link is followed, or
// `fallback` when Windows cannot say.
std::wstring final_name(HANDLE file, const std::wstring& fallback) {
    std::wstring name(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(file, &name[0], static_cast<DWORD>(name.size()), VOLUME_NAME_DOS);
    if (n >= name.size()) {
        name.assign(n, L'\0');
        n = GetFinalPathNameByHandleW(file, &name[0], static_cast<DWORD>(name.size()), VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= name.size()) return fallback;
    name.resize(n);
    return without_prefix(name);
}

std::wstring directory_of(const std::wstring& path) {
    const auto separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

std::wstring base_of(const std::wstring& path) {
    const auto separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

using image_names::kTempNameExtra;
// The longest name of one path component, in UTF-16 units, on every file
// system that Windows writes (NTFS, FAT with long names, exFAT, ReFS, SMB).
constexpr std::size_t kNameMax = 255;
// The longest path that the \\?\ form takes.
constexpr std::size_t kPathMax = 32767 - 8;
constexpr ULONGLONG kTicksPerSecond = 10000000ull;  // FILETIME counts 100 ns

std::wstring temp_name_for(const std::wstring& directory, const std::wstring& base) {
    return directory + L"\\" + image_names::temp_name(base, kNameMax);
}

// Removes the temporary files of images for `base` that a killed process
// left, in the moment between lifting the deletion mark and the rename.
// Only plain files with exactly this driver's names, and only stale ones.
void remove_stale_temps(const std::wstring& directory, const std::wstring& base) {
    const std::wstring prefix = image_names::temp_prefix(base, kNameMax);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(api_name(directory + L"\\" + prefix + L"*").c_str(),
                                           FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME now_time;
    GetSystemTimeAsFileTime(&now_time);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    const ULONGLONG now = ticks(now_time);
    do {
        const std::wstring name = found.cFileName;
        const ULONGLONG written = ticks(found.ftLastWriteTime);
        if (!image_names::is_temp_name(name, prefix) ||
            (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            written > now || !image_names::stale(static_cast<std::int64_t>((now - written) / kTicksPerSecond)))
            continue;
        (void)DeleteFileW(api_name(directory + L"\\" + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Whether the directory can hold `base` and a temporary name beside it;
// otherwise the image could never be put in place, which must show when the
// target is opened, not after the whole transfer.
bool name_fits(const std::wstring& directory, const std::wstring& base) {
    return !base.empty() && base.size() <= kNameMax &&
           directory.size() + 1 + std::min(base.size(), kNameMax - kTempNameExtra) + kTempNameExtra < kPathMax &&
           directory.size() + 1 + base.size() < kPathMax;
}

bool mark_for_deletion(HANDLE file, bool marked) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = marked ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Whether the file is known to stay when its handle closes.
bool unmarked(HANDLE file) {
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info)) return false;
    if (info.DeletePending) SetLastError(ERROR_DELETE_PENDING);
    return !info.DeletePending;
}

// Renames the open file over `target` in one step.
bool rename_over(HANDLE file, const std::wstring& target) {
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t);
    if (name_bytes > MAXDWORD || size > MAXDWORD) return false;
    std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(rename->FileName, target.data(), name_bytes);
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(size)) != 0;
}

// Gives `to` the access rights of the file `from`: its own entries, and
// those it inherits as the directory now gives them (a DACL protected from
// inheritance stays so). Best effort: where the rights cannot be read or
// set, the file keeps those that a new file in the directory inherits.
void copy_access_rights(const std::wstring& from, HANDLE to) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (dacl != nullptr && GetSecurityDescriptorControl(descriptor, &control, &revision)) {
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION |
            ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                : UNPROTECTED_DACL_SECURITY_INFORMATION);
        (void)SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    }
    LocalFree(descriptor);
}

// The longest piece handed to one ReadFile or WriteFile.
constexpr DWORD kMaxPiece = 1u << 30;

// Writes the whole buffer, adding each piece that went out to `done`.
bool write_fully(HANDLE file, const std::uint8_t* data, std::size_t length, std::uint64_t& done) {
    while (length > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, kMaxPiece));
        DWORD written = 0;
        if (!WriteFile(file, data, piece, &written, nullptr)) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data += written;
        length -= written;
        done += written;
    }
    return true;
}

// A handle closed when it goes, unless released: the names built while it
// is open can throw.
class HandleHeld {
public:
    explicit HandleHeld(HANDLE handle) : handle_(handle) {}
    ~HandleHeld() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HandleHeld(const HandleHeld&) = delete;
    HandleHeld& operator=(const HandleHeld&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE release() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE handle_;
};

// Copies one stream whole. One that cannot be opened for reading (a file
// this process may write but not read) is not kept; one that cannot be
// written fails the copy, with the system's error.
bool copy_stream(const std::wstring& from, const std::wstring& to) {
    const HandleHeld in(CreateFileW(api_name(from).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (in.get() == INVALID_HANDLE_VALUE) return true;
    const HandleHeld out(CreateFileW(api_name(to).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (out.get() == INVALID_HANDLE_VALUE) return false;
    std::vector<std::uint8_t> piece(64 * 1024);
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(in.get(), piece.data(), static_cast<DWORD>(piece.size()), &n, nullptr)) return false;
        if (n == 0) return true;
        std::uint64_t ignored = 0;
        if (!write_fully(out.get(), piece.data(), n, ignored)) return false;
    }
}

// Copies the alternate data streams of the file `from` (named ":name:$DATA";
// "::$DATA" is the content itself) into the file `to`, the new image. A
// file system without streams lists none.
bool copy_streams(const std::wstring& from, const std::wstring& to) {
    WIN32_FIND_STREAM_DATA found;
    const HANDLE search = FindFirstStreamW(api_name(from).c_str(), FindStreamInfoStandard, &found, 0);
    if (search == INVALID_HANDLE_VALUE) return true;
    bool copied = true;
    do {
        const std::wstring name = found.cStreamName;
        if (name != L"::$DATA") copied = copy_stream(from + name, to + name);
    } while (copied && FindNextStreamW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    SetLastError(error);
    return copied;
}

}  // namespace

// The Windows writer's state: handles and the wide names of the files.
struct ImageWriter::State {
    HANDLE file = INVALID_HANDLE_VALUE;  // the new image, or the target itself when direct
    bool direct = false;                 // the target is not a file on disk: written in place
    std::wstring target;                 // the file that is replaced, links followed
    std::wstring directory;              // where the new image is made
    std::wstring base;                   // the target's name in it
    std::wstring temp;                   // the new image's name while it has one
    bool exists = false;                 // a file is replaced (else one is made)
    FILE_BASIC_INFO kept{};              // the replaced file's times and attributes
    DWORD access = 0;                    // the new image's access to itself
};

ImageWriter::ImageWriter() = default;
ImageWriter::~ImageWriter() { discard(); }

bool ImageWriter::in_place() const { return state_ && state_->direct; }

void ImageWriter::discard() {
    if (!state_) return;
    State& state = *state_;
    if (state.file != INVALID_HANDLE_VALUE) {
        if (!state.direct) (void)mark_for_deletion(state.file, true);
        CloseHandle(state.file);
    }
    state.file = INVALID_HANDLE_VALUE;
    // Marked, the file went with its handle; where a file system takes no
    // mark, it goes by its name.
    if (!state.temp.empty()) (void)DeleteFileW(api_name(state.temp).c_str());
    state_.reset();
}

bool ImageWriter::prepare(const char* path) {
    discard();
    state_ = std::make_unique<State>();
    if (!classify_target(path)) return false;
    if (state_->direct) return true;
    if (!make_temporary()) return false;
    return !state_->exists || carry_over_attributes(false);
}

// What the path names. Opening the target as it stands tells what it is,
// and whether it can be written as a plain overwrite would need. A
// directory, a missing directory on the way, a read-only file or one that
// another process holds without sharing are refused here.
bool ImageWriter::classify_target(const char* path) {
    State& state = *state_;
    std::wstring wide;
    std::wstring target;
    if (!widen(path, wide) || !absolute(wide, target)) return system_failure();

    HandleHeld existing(CreateFileW(api_name(target).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    state.exists = existing.get() != INVALID_HANDLE_VALUE;
    if (!state.exists && GetLastError() != ERROR_FILE_NOT_FOUND) return system_failure();
    // No file is made among the devices and pipes.
    if (!state.exists && starts_with(target, L"\\\\.\\")) return system_failure();
    if (state.exists) {
        if (GetFileType(existing.get()) != FILE_TYPE_DISK) {
            // A device or a pipe has no earlier content to keep.
            state.file = existing.release();
            state.direct = true;
            return true;
        }
        // A read-only file is refused by its attribute too: Windows does not
        // open one for writing, but Wine run as root would.
        if (!GetFileInformationByHandleEx(existing.get(), FileBasicInfo, &state.kept, sizeof state.kept))
            return system_failure();
        if ((state.kept.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return refuse(FileProblem::Kind::directory);
        if ((state.kept.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return system_failure();
        }
        // Replace what a symbolic link points to, not the link itself.
        target = final_name(existing.get(), target);
        CloseHandle(existing.release());
        // Putting the new image in place removes the old file's name, which
        // Windows refuses while another process holds the file without
        // sharing its deletion (as the C runtime's fopen opens a file):
        // refused here, not after the whole transfer.
        const HANDLE deletable =
            CreateFileW(api_name(target).c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
        if (deletable == INVALID_HANDLE_VALUE) return system_failure();
        CloseHandle(deletable);
    }

    state.directory = directory_of(target);
    state.base = base_of(target);
    // A colon in the last name is a stream of a file ("image.bin:stream"):
    // a temporary beside it would be a stream of another file, one that
    // would stay behind, and could never be renamed over the target.
    if (state.base.find(L':') != std::wstring::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return system_failure();
    }
    if (!name_fits(state.directory, state.base)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return system_failure();
    }
    state.target = std::move(target);
    return true;
}

// The new image: a temporary file beside the target, marked for deletion
// from the moment it is made.
bool ImageWriter::make_temporary() {
    State& state = *state_;
    remove_stale_temps(state.directory, state.base);
    // The right to set its access rights is the creator's own, unless the
    // directory's inherited rights take it away; then the file is made
    // without it.
    state.access = GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES |
                   (state.exists ? WRITE_DAC : 0);
    for (int attempt = 0; attempt < 16 && state.file == INVALID_HANDLE_VALUE; ++attempt) {
        // Every name built before the file is made, so that nothing can
        // throw between making it and holding it here.
        std::wstring name = temp_name_for(state.directory, state.base);
        const std::wstring api = api_name(name);
        state.file = CreateFileW(api.c_str(), state.access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (state.file != INVALID_HANDLE_VALUE) {
            state.temp = std::move(name);
        } else if (GetLastError() == ERROR_ACCESS_DENIED && (state.access & WRITE_DAC) != 0) {
            state.access &= ~DWORD{WRITE_DAC};
        } else if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (state.file == INVALID_HANDLE_VALUE) return refuse(FileProblem::Kind::beside, static_cast<int>(GetLastError()));
    // Marked, the file goes with its last handle, however the process ends.
    // Where a file system takes no mark, discard() removes it by its name.
    (void)mark_for_deletion(state.file, true);
    return true;
}

// The replacement looks like the file it replaces: its attributes, creation
// time and access rights at open (fields of zero leave the temporary's
// own), its alternate data streams at commit, copied from the old file as
// it is then.
bool ImageWriter::carry_over_attributes(bool at_commit) {
    State& state = *state_;
    if (at_commit) return copy_streams(state.target, state.temp) || system_failure();
    FILE_BASIC_INFO basic{};
    basic.CreationTime = state.kept.CreationTime;
    basic.FileAttributes = state.kept.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    (void)SetFileInformationByHandle(state.file, FileBasicInfo, &basic, sizeof basic);
    if ((state.access & WRITE_DAC) != 0) copy_access_rights(api_name(state.target), state.file);
    return true;
}

bool ImageWriter::append(const std::uint8_t* data, std::size_t length) {
    if (!state_ || state_->file == INVALID_HANDLE_VALUE) return refuse(FileProblem::Kind::changed);
    return write_fully(state_->file, data, length, written_) || system_failure();
}

bool ImageWriter::put_in_place() {
    if (!state_ || state_->file == INVALID_HANDLE_VALUE) return refuse(FileProblem::Kind::changed);
    State& state = *state_;
    if (state.direct) {
        const bool closed = CloseHandle(state.file) != 0 || system_failure();
        state.file = INVALID_HANDLE_VALUE;
        return closed;
    }
    if (!FlushFileBuffers(state.file)) return system_failure();
    const std::wstring target = api_name(state.target);
    // The mark is lifted only just before the rename, and the rename made
    // only once the file is known to be unmarked: a marked file renamed over
    // the target would take the target with it when its handle closes. On a
    // failure the destructor marks it again.
    (void)mark_for_deletion(state.file, false);
    if (!unmarked(state.file)) return system_failure();
    if (state.exists && !carry_over_attributes(true)) return false;
    if (!rename_over(state.file, target)) return system_failure();
    state.temp.clear();
    CloseHandle(state.file);
    state.file = INVALID_HANDLE_VALUE;
    return true;
}


}  // namespace unithid
