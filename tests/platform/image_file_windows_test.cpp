// SPDX-License-Identifier: MIT
// The image file seam on Windows, against the real file system: the faults a
// C-runtime implementation has there (text mode, 32-bit sizes, a rename
// that does not replace, one separator, the MAX_PATH limit, names outside
// ASCII), the replacement of an existing image, and the refusals.
#include "platform/image_file.h"
#include "platform/image_stream.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace unithid {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::wstring verbatim(const std::wstring& path) {
    return path.size() < MAX_PATH ? path : L"\\\\?\\" + path;
}

// The narrow form of a wide name in the ANSI code page; false when some
// character has no exact form there.
bool to_ansi(const std::wstring& wide, std::string& narrow) {
    BOOL defaulted = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr,
                                      &defaulted);
    if (n <= 0 || defaulted) return false;
    narrow.assign(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, &narrow[0], n, nullptr, &defaulted);
    narrow.resize(static_cast<std::size_t>(n - 1));
    return !defaulted;
}

// The bytes of a file, read through the wide API so that nothing of the
// code under test is involved; empty with `exists` false when it is not
// there.
Bytes contents(const std::wstring& path, bool* exists = nullptr) {
    const HANDLE file = CreateFileW(verbatim(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (exists != nullptr) *exists = file != INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) return {};
    Bytes bytes;
    std::uint8_t buffer[65536];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    CloseHandle(file);
    return bytes;
}

void put(const std::wstring& path, const Bytes& bytes) {
    const HANDLE file = CreateFileW(verbatim(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    CloseHandle(file);
}

// A fresh directory under the user's temporary directory, removed with
// what it holds when the object goes.
class ScratchDir {
public:
    ScratchDir() {
        wchar_t base[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, base);
        path_ = std::wstring(base, n);
        if (!path_.empty() && path_.back() == L'\\') path_.pop_back();
        path_ += L"\\unithid-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(next_++);
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~ScratchDir() { remove_tree(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

    // The names of the entries, "." and ".." aside.
    std::vector<std::wstring> names() const { return names_in(path_); }

    static std::vector<std::wstring> names_in(const std::wstring& directory) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(verbatim(directory + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    static void remove_tree(const std::wstring& directory) {
        for (const std::wstring& name : names_in(directory)) {
            const std::wstring path = directory + L"\\" + name;
            const DWORD attributes = GetFileAttributesW(verbatim(path).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                remove_tree(path);
            } else {
                SetFileAttributesW(verbatim(path).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(verbatim(path).c_str());
            }
        }
        RemoveDirectoryW(verbatim(directory).c_str());
    }

    std::wstring path_;
    static inline int next_ = 0;
};

std::string narrow(const std::wstring& path) {
    std::string ansi;
    EXPECT_TRUE(to_ansi(path, ansi)) << "the scratch directory has no ANSI name";
    return ansi;
}

bool write_image(const std::string& path, const Bytes& bytes) {
    ImageWriter writer;
    return writer.open(path.c_str()) && writer.write(bytes.data(), bytes.size()) && writer.commit();
}

bool read_image(const std::string& path, Bytes& bytes) {
    ImageStream stream;
    if (!stream.open(path.c_str())) return false;
    bytes.clear();
    std::uint8_t piece[4096];
    for (std::size_t n = 1; n > 0;) {
        if (!stream.read(piece, sizeof piece, n)) return false;
        bytes.insert(bytes.end(), piece, piece + n);
    }
    return bytes.size() == stream.size();
}

// Bytes that text mode changes: a line end without and with its carriage
// return, the end-of-file mark 0x1A early on, and NUL.
const Bytes kTextTraps = {'a', 0x0A, 'b', 0x0D, 0x0A, 0x1A, 'c', 0x00, 0x0A, 0xFF, 0x1A};

TEST(ImageFileWindows, BytesPassUnchangedBothWays) {
    ScratchDir dir;
    const std::wstring image = dir / L"image.bin";
    ASSERT_TRUE(write_image(narrow(image), kTextTraps));
    EXPECT_EQ(contents(image), kTextTraps) << "written in text mode: 0x0A gained 0x0D";

    Bytes back;
    ASSERT_TRUE(read_image(narrow(image), back)) << "read in text mode: stopped at 0x1A";
    EXPECT_EQ(back, kTextTraps);
}

// Every way of naming the same file reaches it: either separator, a
// drive-relative name, "." and "..", a relative name.
TEST(ImageFileWindows, EverySpellingOfAPathReachesTheFile) {
    ScratchDir dir;
    CreateDirectoryW((dir / L"sub").c_str(), nullptr);
    const std::wstring image = dir / L"sub\\image.bin";
    const std::string backslashed = narrow(image);
    std::string forward = backslashed;
    for (char& c : forward)
        if (c == '\\') c = '/';
    const std::string dotted = narrow(dir.path()) + "\\sub\\.\\..\\sub\\image.bin";

    const struct {
        const char* name;
        std::string path;
    } rows[] = {
        {"backslashes with a drive letter", backslashed},
        {"forward slashes with a drive letter", forward},
        {"mixed, with . and ..", dotted},
        {"in the \\\\?\\ form", "\\\\?\\" + backslashed},
    };
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes bytes = {static_cast<std::uint8_t>(++round), 0x0A, 0x1A};
        ASSERT_TRUE(write_image(row.path, bytes)) << row.path;
        EXPECT_EQ(contents(image), bytes);
        Bytes back;
        ASSERT_TRUE(read_image(row.path, back)) << row.path;
        EXPECT_EQ(back, bytes);
        EXPECT_EQ(ScratchDir::names_in(dir / L"sub"), std::vector<std::wstring>{L"image.bin"});
        EXPECT_EQ(dir.names(), std::vector<std::wstring>{L"sub"});
    }
}

TEST(ImageFileWindows, RelativeNamesAreTakenFromTheCurrentDirectory) {
    ScratchDir dir;
    wchar_t saved[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    const Bytes bytes = {1, 2, 3};
    const bool written = write_image("image.bin", bytes);
    Bytes back;
    const bool read = read_image(".\\image.bin", back);
    SetCurrentDirectoryW(saved);
    ASSERT_TRUE(written);
    ASSERT_TRUE(read);
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(dir.names(), std::vector<std::wstring>{L"image.bin"});
}

TEST(ImageFileWindows, ReplacesAnExistingImageWholeAndLeavesNoTemporary) {
    ScratchDir dir;
    const std::wstring image = dir / L"image.bin";
    put(image, Bytes(5000, 0xEE));
    const Bytes bytes = {9, 8, 7};
    ASSERT_TRUE(write_image(narrow(image), bytes)) << "the new image was not put over the old one";
    EXPECT_EQ(contents(image), bytes);
    EXPECT_EQ(dir.names(), std::vector<std::wstring>{L"image.bin"});
}

TEST(ImageFileWindows, TheTargetKeepsItsContentUntilCommitAndWhenAbandoned) {
    ScratchDir dir;
    const std::wstring image = dir / L"image.bin";
    const Bytes old(300, 0x5A);
    put(image, old);
    {
        ImageWriter writer;
        ASSERT_TRUE(writer.open(narrow(image).c_str()));
        ASSERT_TRUE(writer.write(kTextTraps.data(), kTextTraps.size()));
        EXPECT_EQ(contents(image), old) << "changed before commit";
    }
    EXPECT_EQ(contents(image), old);
    EXPECT_EQ(dir.names(), std::vector<std::wstring>{L"image.bin"});
}

// A target that another process holds open without sharing its deletion
// cannot be replaced: commit fails, and the target and the directory stay
// as they were.
TEST(ImageFileWindows, AFailedReplacementKeepsTheTargetAndLeavesNoTemporary) {
    ScratchDir dir;
    const std::wstring image = dir / L"image.bin";
    const Bytes old(300, 0x5A);
    put(image, old);
    ImageWriter writer;
    ASSERT_TRUE(writer.open(narrow(image).c_str()));
    ASSERT_TRUE(writer.write(kTextTraps.data(), kTextTraps.size()));
    const HANDLE holder = CreateFileW(image.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const bool committed = writer.commit();
    writer.discard();
    CloseHandle(holder);
    if (committed) GTEST_SKIP() << "this file system replaces a file that is held open without FILE_SHARE_DELETE";
    EXPECT_EQ(contents(image), old);
    EXPECT_EQ(dir.names(), std::vector<std::wstring>{L"image.bin"});
}

// A target that another process holds open without sharing its deletion
// (as the C runtime's fopen opens a file) could not be replaced at the end:
// refused at open, before any transfer, while one held with its deletion
// shared is not refused.
TEST(ImageFileWindows, ATargetHeldWithoutSharingItsDeletionIsRefusedAtOpen) {
    ScratchDir dir;
    const std::wstring image = dir / L"image.bin";
    const Bytes old(300, 0x5A);
    put(image, old);
    const struct {
        const char* name;
        DWORD share;
        bool opens;
    } rows[] = {
        {"shared for reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {"shared for everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const HANDLE holder = CreateFileW(image.c_str(), GENERIC_READ, row.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        {
            ImageWriter writer;
            EXPECT_EQ(writer.open(narrow(image).c_str()), row.opens);
        }
        CloseHandle(holder);
        EXPECT_EQ(contents(image), old);
        EXPECT_EQ(dir.names(), std::vector<std::wstring>{L"image.bin"});
    }
}

// A name with a stream ("image.bin:stream") cannot be replaced by a
// temporary file beside it (that would be a stream of another file): refused
// at open, and nothing is made.
TEST(ImageFileWindows, ANamedStreamIsRefusedAndNothingIsMade) {
    ScratchDir dir;
    const std::wstring image = dir / L"image.bin";
    put(image, Bytes(3, 3));
    for (const std::string& path : {narrow(image) + ":stream", narrow(dir / L"new.bin") + ":stream"}) {
        SCOPED_TRACE(path);
        ImageWriter writer;
        EXPECT_FALSE(writer.open(path.c_str()));
        EXPECT_EQ(dir.names(), std::vector<std::wstring>{L"image.bin"});
    }
    EXPECT_EQ(contents(image), Bytes(3, 3));
}

TEST(ImageFileWindows, TheReplacementKeepsTheOldFilesAttributes) {
    ScratchDir dir;
    const std::wstring image = dir / L"image.bin";
    put(image, Bytes(10, 1));
    ASSERT_TRUE(SetFileAttributesW(image.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    if ((GetFileAttributesW(image.c_str()) & FILE_ATTRIBUTE_HIDDEN) == 0)
        GTEST_SKIP() << "this file system keeps no hidden attribute";
    ASSERT_TRUE(write_image(narrow(image), Bytes(20, 2)));
    EXPECT_NE(GetFileAttributesW(image.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(contents(image), Bytes(20, 2));
}

// The text form of a file's access rights (its DACL); empty when they
// cannot be read.
std::wstring rights_of(const std::wstring& file) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring text;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return text;
    wchar_t* string = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &string, nullptr)) {
        text = string;
        LocalFree(string);
    }
    LocalFree(descriptor);
    return text;
}

// The old file's access rights are the new one's, here a DACL protected
// from inheritance that lets everyone write. (Wine keeps a file's rights
// as its Unix mode, and so answers with a DACL of its own making: what is
// compared is what the old file answered.)
TEST(ImageFileWindows, TheReplacementKeepsTheOldFilesAccessRights) {
    ScratchDir dir;
    const std::wstring image = dir / L"image.bin";
    put(image, Bytes(10, 1));
    put(dir / L"fresh.bin", Bytes(10, 1));
    PSECURITY_DESCRIPTOR wanted = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1, &wanted,
                                                                     nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted);
    std::wstring path = image;
    const DWORD set = SetNamedSecurityInfoW(&path[0], SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, dacl, nullptr);
    LocalFree(wanted);
    const std::wstring old_rights = rights_of(image);
    if (set != ERROR_SUCCESS || old_rights.empty() || old_rights == rights_of(dir / L"fresh.bin"))
        GTEST_SKIP() << "this file system keeps no access rights of a file's own";

    ASSERT_TRUE(write_image(narrow(image), Bytes(20, 2)));
    EXPECT_EQ(rights_of(image), old_rights);
    EXPECT_EQ(contents(image), Bytes(20, 2));
}

// The old file's alternate data streams are the new one's, each whole (a
// downloaded image's Zone.Identifier, a note a tool keeps beside the data),
// and the content is the new image's alone. Where the file system keeps no
// streams (Wine's, on a Unix file system), there is nothing to keep.
TEST(ImageFileWindows, TheReplacementKeepsTheOldFilesAlternateDataStreams) {
    ScratchDir dir;
    const std::wstring image = dir / L"image.bin";
    put(image, Bytes(10, 1));
    const HANDLE stream = CreateFileW((image + L":Zone.Identifier").c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool listed = false;
    if (stream != INVALID_HANDLE_VALUE) {
        DWORD n = 0;
        WriteFile(stream, "[ZoneTransfer]\r\nZoneId=3\r\n", 26, &n, nullptr);
        CloseHandle(stream);
        WIN32_FIND_STREAM_DATA found;
        const HANDLE search = FindFirstStreamW(image.c_str(), FindStreamInfoStandard, &found, 0);
        if (search != INVALID_HANDLE_VALUE) {
            do listed = listed || std::wstring(found.cStreamName) == L":Zone.Identifier:$DATA";
            while (FindNextStreamW(search, &found));
            FindClose(search);
        }
    }
    if (!listed) GTEST_SKIP() << "this file system keeps no alternate data streams";
    const Bytes zone = contents(image + L":Zone.Identifier");

    ASSERT_TRUE(write_image(narrow(image), Bytes(20, 2)));
    EXPECT_EQ(contents(image), Bytes(20, 2));
    EXPECT_EQ(contents(image + L":Zone.Identifier"), zone);
    EXPECT_EQ(dir.names(), std::vector<std::wstring>{L"image.bin"});
}

// A new image is marked for deletion until it is put in place, so a process
// killed in the middle of a transfer leaves nothing behind. The child is
// this program, run again in the role of killed_writer below.
TEST(ImageFileWindows, AProcessKilledMidTransferLeavesTheTargetAndNoFile) {
    ScratchDir dir;
    const std::wstring image = dir / L"image.bin";
    const Bytes old(300, 0x5A);
    put(image, old);

    wchar_t self[32768];
    const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    ASSERT_GT(n, 0u);
    std::wstring command = L"\"" + std::wstring(self, n) + L"\" --killed-writer \"" + image + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &child);
    ASSERT_TRUE(started);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    ASSERT_EQ(code, 77u) << "the child did not get as far as its kill";
    EXPECT_EQ(contents(image), old);
    EXPECT_EQ(dir.names(), std::vector<std::wstring>{L"image.bin"});
}

// A file's size is its whole 64-bit size, never its low 32 bits, so that
// a transfer refuses one of 4 GiB or more by it. The files are sparse, so
// they take no room.
TEST(ImageFileWindows, AFileOf4GiBOrMoreStatesItsWholeSize) {
    ScratchDir dir;
    const struct {
        std::uint64_t size;
    } rows[] = {
        {0xFFFFFFFFull},
        {0x100000000ull},
        {0x100000000ull + 0x100},  // low bits: a plausible 256 bytes
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        const std::wstring image = dir / (L"big-" + std::to_wstring(row.size) + L".bin");
        const HANDLE file = CreateFileW(image.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        (void)DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(row.size);
        const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
        CloseHandle(file);
        if (!sized) GTEST_SKIP() << "no room for a file of " << row.size << " bytes here";

        ImageStream stream;
        ASSERT_TRUE(stream.open(narrow(image).c_str()));
        EXPECT_EQ(stream.size(), row.size);
        stream.close();
        DeleteFileW(image.c_str());
    }
}

// The path is taken in the ANSI code page, as fopen takes it. "é" is the
// same number in Latin-1 and in 1252, "€" is not, and neither is one byte
// in UTF-8; a name with no form in this process's code page is passed over.
TEST(ImageFileWindows, NamesOutsideAsciiAreTakenInTheAnsiCodePage) {
    ScratchDir dir;
    const std::wstring names[] = {L"image-\u00e9.bin", L"image-\u20ac.bin", L"image-\u65e5\u672c.bin"};
    int tried = 0;
    for (const std::wstring& name : names) {
        std::string ansi;
        if (!to_ansi(dir / name, ansi)) continue;
        SCOPED_TRACE(ansi);
        ++tried;
        const Bytes bytes = {static_cast<std::uint8_t>(tried), 0x0A};
        ASSERT_TRUE(write_image(ansi, bytes));
        EXPECT_EQ(contents(dir / name), bytes) << "written under another name";
        Bytes back;
        ASSERT_TRUE(read_image(ansi, back));
        EXPECT_EQ(back, bytes);
        DeleteFileW((dir / name).c_str());
    }
    if (tried == 0) GTEST_SKIP() << "code page " << GetACP() << " has none of these names";
    EXPECT_TRUE(dir.names().empty());
}

// Paths beyond MAX_PATH (260) are written, replaced and read, given as
// plain absolute names.
TEST(ImageFileWindows, PathsLongerThanMaxPathWork) {
    ScratchDir dir;
    std::wstring deep = dir.path();
    while (deep.size() < 300) {
        deep += L"\\" + std::wstring(40, L'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    }
    const std::wstring image = deep + L"\\image.bin";
    ASSERT_GT(image.size(), static_cast<std::size_t>(MAX_PATH));
    const std::string path = narrow(image);
    put(image, Bytes(100, 0xEE));

    ASSERT_TRUE(write_image(path, kTextTraps));
    EXPECT_EQ(contents(image), kTextTraps);
    Bytes back;
    ASSERT_TRUE(read_image(path, back));
    EXPECT_EQ(back, kTextTraps);
    EXPECT_EQ(ScratchDir::names_in(deep), std::vector<std::wstring>{L"image.bin"});
}

// What can never be written or read is refused at open, as on Linux.
TEST(ImageFileWindows, RefusesWhatCannotBeAnImage) {
    ScratchDir dir;
    CreateDirectoryW((dir / L"sub").c_str(), nullptr);
    put(dir / L"read-only.bin", Bytes(4, 4));
    SetFileAttributesW((dir / L"read-only.bin").c_str(), FILE_ATTRIBUTE_READONLY);
    const std::string base = narrow(dir.path());

    const struct {
        const char* name;
        std::string path;
    } writes[] = {
        {"a directory", base + "\\sub"},
        {"a name ending in a separator", base + "\\sub\\"},
        {"a missing directory", base + "\\missing\\image.bin"},
        {"a read-only file", base + "\\read-only.bin"},
        {"an empty name", ""},
        {"a name of more than 255 characters", base + "\\" + std::string(256, 'n')},
        {"a character no file name may hold", base + "\\a<b.bin"},
        {"a pipe that no one serves", "\\\\.\\pipe\\unithid-no-such-pipe"},
    };
    for (const auto& row : writes) {
        SCOPED_TRACE(row.name);
        ImageWriter writer;
        EXPECT_FALSE(writer.open(row.path.c_str())) << row.path;
    }
    EXPECT_EQ(contents(dir / L"read-only.bin"), Bytes(4, 4));

    const struct {
        const char* name;
        std::string path;
    } reads[] = {
        {"a directory", base + "\\sub"},
        {"a missing file", base + "\\missing.bin"},
        {"a device", "NUL"},
        {"a console", "CONIN$"},
        {"an empty name", ""},
    };
    for (const auto& row : reads) {
        SCOPED_TRACE(row.name);
        ImageStream stream;
        EXPECT_FALSE(stream.open(row.path.c_str())) << row.path;
    }
    std::vector<std::wstring> left = dir.names();
    EXPECT_EQ(left, (std::vector<std::wstring>{L"read-only.bin", L"sub"}));
}

// A device has no content to keep: it is written in place, as /dev/null is
// on Linux.
TEST(ImageFileWindows, ADeviceIsWrittenInPlace) {
    EXPECT_TRUE(write_image("NUL", kTextTraps));
}

// A temporary file that a kill left in the moment before its rename is
// removed by a later image for the same target once it is an hour old;
// nothing else is touched.
TEST(ImageFileWindows, StaleTemporariesOfTheSameTargetAreRemoved) {
    ScratchDir dir;
    const std::wstring stale = L".image.bin.unithid-0123456789abcdef";
    const std::wstring kept[] = {
        L".image.bin.unithid-fedcba9876543210",  // recent: perhaps a transfer still running
        L".other.bin.unithid-0123456789abcdef",  // another target's
        L".image.bin.unithid-0123456789abcdeg",  // not a name this driver makes
    };
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER old;
    old.LowPart = now.dwLowDateTime;
    old.HighPart = now.dwHighDateTime;
    old.QuadPart -= 2ull * 3600 * 10000000;
    const FILETIME two_hours_ago{old.LowPart, old.HighPart};
    const auto make = [&](const std::wstring& name, bool aged) {
        put(dir / name, Bytes(3, 3));
        if (!aged) return;
        const HANDLE file = CreateFileW((dir / name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                                        nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &two_hours_ago));
        CloseHandle(file);
    };
    make(stale, true);
    make(kept[0], false);
    make(kept[1], true);
    make(kept[2], true);

    ASSERT_TRUE(write_image(narrow(dir / L"image.bin"), {1}));
    for (std::size_t i = 0; i < std::size(kept); ++i) {
        bool exists = false;
        contents(dir / kept[i], &exists);
        EXPECT_TRUE(exists) << "kept[" << i << "]";
    }
    bool exists = true;
    contents(dir / stale, &exists);
    EXPECT_FALSE(exists);
}

}  // namespace
}  // namespace unithid

// The child of AProcessKilledMidTransferLeavesTheTargetAndNoFile: opens a
// writer for `path`, writes part of an image, and is killed.
[[noreturn]] void killed_writer(const char* path) {
    unithid::ImageWriter writer;
    if (!writer.open(path)) TerminateProcess(GetCurrentProcess(), 1);
    if (!writer.write(unithid::kTextTraps.data(), unithid::kTextTraps.size())) TerminateProcess(GetCurrentProcess(), 2);
    TerminateProcess(GetCurrentProcess(), 77);
    std::abort();
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--killed-writer") == 0) killed_writer(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
