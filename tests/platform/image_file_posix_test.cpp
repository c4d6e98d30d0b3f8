// SPDX-License-Identifier: MIT
// The image file seam on a POSIX host, against the real file system and
// kernel, as a hostile file system or another user would meet it: links
// the kernel protects, a directory swapped under a transfer, a target that
// could be opened but not replaced, set-ID bits, a file size limit, files
// that state no size, what a replacement keeps of the file it replaces, as
// root and as a plain user. Cases that need another user are run as root
// (the other user is 65534) and skipped otherwise, with the reason.
#include "platform/image_file.h"
#include "platform/image_stream.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.h"

namespace unithid::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;

bool root() { return ::geteuid() == 0; }

int protected_symlinks() {
    std::ifstream f("/proc/sys/fs/protected_symlinks");
    int value = -1;
    f >> value;
    return value;
}

// Writes `data` as a whole new image of `path`: whether open, write and
// commit all succeeded.
bool replace(const std::string& path, const Bytes& data) {
    ImageWriter writer;
    return writer.open(path.c_str()) && writer.write(data.data(), data.size()) && writer.commit();
}

std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A shared sticky directory (as /tmp is) owned by root, with a link in it
// that another user planted: the kernel follows it for its owner only.
class ProtectedLinks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!root()) GTEST_SKIP() << "needs root, to plant another user's link";
        if (protected_symlinks() != 1) GTEST_SKIP() << "fs.protected_symlinks is not 1 here";
        shared_ = dir_ / "shared";
        ASSERT_EQ(::mkdir(shared_.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
    }
    // A link at shared/name to `to`, owned by the other user.
    std::string plant(const std::string& name, const std::string& to) {
        const std::string link = shared_ + "/" + name;
        EXPECT_EQ(::symlink(to.c_str(), link.c_str()), 0);
        EXPECT_EQ(::lchown(link.c_str(), kOther, kOther), 0);
        return link;
    }
    TempDir dir_{"unithid_links"};
    std::string shared_;
};

TEST_F(ProtectedLinks, ALinkTheKernelWouldNotFollowIsRefusedAndItsTargetKept) {
    const std::string victim = dir_ / "victim";
    write_file(victim, Bytes(10, 0x11));
    const std::string link = plant("image.bin", victim);
    ASSERT_LT(::open(link.c_str(), O_WRONLY), 0) << "the kernel follows the link after all";

    EXPECT_FALSE(replace(link, Bytes(20, 0x22)));
    EXPECT_EQ(read_file(victim), Bytes(10, 0x11));
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(ProtectedLinks, ADanglingLinkTheKernelWouldNotFollowCreatesNothing) {
    const std::string missing = dir_ / "made";
    const std::string link = plant("image.bin", missing);

    EXPECT_FALSE(replace(link, Bytes(20, 0x22)));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(names_in(shared_), std::vector<std::string>{"image.bin"});
}

TEST_F(ProtectedLinks, TheOwnersOwnLinkIsFollowedAsBefore) {
    const std::string target = dir_ / "target";
    write_file(target, Bytes(10, 0x11));
    const std::string link = shared_ + "/mine.bin";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    EXPECT_TRUE(replace(link, Bytes(20, 0x22)));
    EXPECT_EQ(read_file(target), Bytes(20, 0x22));
    EXPECT_TRUE(fs::is_symlink(link));
}

// The directory is bound when the target is opened: a component swapped
// for a link during the transfer does not move the image elsewhere.
TEST(ImageFilePosix, TheImageGoesIntoTheDirectoryOpenedNotOneSwappedInLater) {
    TempDir dir("unithid_swap");
    ASSERT_EQ(::mkdir((dir / "images").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
    write_file(dir / "images/image.bin", Bytes(10, 0x11));

    ImageWriter writer;
    ASSERT_TRUE(writer.open((dir / "images/image.bin").c_str()));
    ASSERT_EQ(::rename((dir / "images").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere", (dir / "images").c_str()), 0);
    const Bytes image(30, 0x33);
    ASSERT_TRUE(writer.write(image.data(), image.size()));
    EXPECT_TRUE(writer.commit());

    EXPECT_EQ(read_file(dir / "moved/image.bin"), image);
    EXPECT_TRUE(names_in(dir / "elsewhere").empty()) << "the image followed the swapped link";
}

// A directory that may be written and searched but not listed (a drop
// box, mode 0311) still takes the image. (Root lists it all the same.)
TEST(ImageFilePosix, ADirectoryThatMayBeWrittenButNotListedTakesTheImage) {
    TempDir dir("unithid_box");
    const std::string box = dir / "box";
    ASSERT_EQ(::mkdir(box.c_str(), 0755), 0);
    write_file(box + "/image.bin", Bytes(10, 0x11));
    ASSERT_EQ(::chmod(box.c_str(), 0311), 0);
    EXPECT_TRUE(replace(box + "/image.bin", Bytes(20, 0x22)));
    ASSERT_EQ(::chmod(box.c_str(), 0755), 0);
    EXPECT_EQ(read_file(box + "/image.bin"), Bytes(20, 0x22));
    EXPECT_EQ(names_in(box), std::vector<std::string>{"image.bin"});
}

// A file in a sticky directory that this user may write but not rename
// over (another user's, in a directory of a third): refused at open, before
// any transfer, not after it.
TEST(ImageFilePosix, ATargetThatCouldBeOpenedButNotReplacedIsRefusedAtOpen) {
    if (!root()) GTEST_SKIP() << "needs root, to act as another user";
    TempDir dir("unithid_sticky");
    const std::string shared = dir / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string target = shared + "/image.bin";
    write_file(target, Bytes(10, 0x11));
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);

    const ChildRun run = run_in_child([&] {
        if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) return 99;
        const int probe = ::open(target.c_str(), O_WRONLY);
        if (probe < 0) return 98;
        ::close(probe);
        ImageWriter writer;
        return writer.open(target.c_str()) ? 1 : 0;
    });
    ASSERT_TRUE(run.exited) << "the child died of signal " << run.signal;
    ASSERT_NE(run.result, 99) << "could not become another user";
    ASSERT_NE(run.result, 98) << "the target is not writable for the other user";
    EXPECT_EQ(run.result, 0) << "open took a target it could never replace";
    EXPECT_EQ(read_file(target), Bytes(10, 0x11));
}

// The replacement keeps the old file's owner and its whole mode: setting
// the owner after the mode would clear the set-ID bits.
TEST(ImageFilePosix, RootReplacingAFileKeepsItsOwnerAndSetIdBits) {
    if (!root()) GTEST_SKIP() << "needs root, to give a file another owner";
    TempDir dir("unithid_setid");
    for (const mode_t mode : {04755u, 02750u, 06711u, 01644u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string path = dir / "image.bin";
        write_file(path, Bytes(10, 0x11));
        ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);

        ASSERT_TRUE(replace(path, Bytes(20, 0x22)));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_uid, kOther);
        EXPECT_EQ(st.st_gid, kOther);
        EXPECT_EQ(read_file(path), Bytes(20, 0x22));
    }
}

// --- What a replacement keeps ---

// The plain user of the rows, its own group, a group it belongs to, one it
// does not, and another user.
constexpr uid_t kUser = 65534;
constexpr gid_t kUserGroup = 65534;
constexpr gid_t kItsGroup = 4242;
constexpr gid_t kNotItsGroup = 4343;
constexpr uid_t kSomeoneElse = 1234;

// A file as a replacement must keep it: owner, group, mode with its set-ID
// bits, the ACL beyond what the mode says ("" for none), and one attribute
// of each namespace the rows use ("-" where there is none).
struct Kept {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string acl, user, trusted, capability;
    bool operator==(const Kept& o) const {
        return uid == o.uid && gid == o.gid && mode == o.mode && acl == o.acl && user == o.user &&
               trusted == o.trusted && capability == o.capability;
    }
};

void PrintTo(const Kept& k, std::ostream* os) {
    *os << "uid " << k.uid << ", gid " << k.gid << ", mode 0" << std::oct << k.mode << std::dec << ", acl '"
        << k.acl << "', user.note '" << k.user << "', trusted.origin '" << k.trusted << "', capability "
        << (k.capability == "-" ? std::string("none") : std::to_string(k.capability.size()) + " bytes");
}

std::string acl_of(const std::string& path) {
    const acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) return "?";
    std::string text;
    if (::acl_equiv_mode(acl, nullptr) != 0) {
        if (char* t = ::acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS)) {
            text = t;
            ::acl_free(t);
        }
    }
    ::acl_free(acl);
    return text;
}

std::string attribute_of(const std::string& path, const char* name) {
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "-" : std::string(value, static_cast<std::size_t>(n));
}

Kept kept_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_uid, st.st_gid, st.st_mode & 07777, acl_of(path), attribute_of(path, "user.note"),
            attribute_of(path, "trusted.origin"), attribute_of(path, "security.capability")};
}

bool set_acl(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
    const acl_t acl = ::acl_from_text(text);
    const bool set = acl != nullptr && ::acl_set_file(path.c_str(), type, acl) == 0;
    if (acl != nullptr) ::acl_free(acl);
    return set;
}

// A file capability (VFS_CAP_REVISION_2: cap_net_bind_service permitted,
// not effective), as setcap writes it.
const std::string kCapability("\x00\x00\x00\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);

// One situation of a file to be replaced: how it is made (as root, with its
// directory, mode 0777 unless the row says otherwise), and how the
// replacement may differ from it when made by root or by the plain user;
// by default in nothing. A row whose file system or kernel does not allow
// its set-up is reported as not set up.
struct KeepRow {
    const char* name;
    std::function<bool(const std::string& dir, const std::string& file)> make;
    std::function<void(Kept& expected, bool as_root)> differs = [](Kept&, bool) {};
};

bool plain_file(const std::string& file, uid_t uid, gid_t gid, mode_t mode) {
    write_file(file, Bytes(10, 0x11));
    return ::chown(file.c_str(), uid, gid) == 0 && ::chmod(file.c_str(), mode) == 0;
}

std::vector<KeepRow> keep_rows() {
    return {
        {"an ACL naming another user",
         [](const std::string&, const std::string& f) {
             return plain_file(f, kUser, kItsGroup, 0640) && set_acl(f, "u::rw-,u:1234:r--,g::r--,m::r--,o::---");
         }},
        {"a user attribute",
         [](const std::string&, const std::string& f) {
             return plain_file(f, kUser, kItsGroup, 0644) && ::setxattr(f.c_str(), "user.note", "kept", 4, 0) == 0;
         }},
        {"a trusted attribute, which only root sees and sets",
         [](const std::string&, const std::string& f) {
             return plain_file(f, kUser, kItsGroup, 0644) && ::setxattr(f.c_str(), "trusted.origin", "lab", 3, 0) == 0;
         },
         [](Kept& k, bool as_root) { k.trusted = as_root ? k.trusted : "-"; }},
        {"a file capability, which only root sets and which each write clears",
         [](const std::string&, const std::string& f) {
             return plain_file(f, kUser, kItsGroup, 0755) &&
                    ::setxattr(f.c_str(), "security.capability", kCapability.data(), kCapability.size(), 0) == 0;
         },
         [](Kept& k, bool as_root) { k.capability = as_root ? k.capability : "-"; }},
        {"the group, one the user belongs to",
         [](const std::string&, const std::string& f) { return plain_file(f, kUser, kItsGroup, 0660); }},
        {"a group the user does not belong to, with set-group-ID",
         [](const std::string&, const std::string& f) { return plain_file(f, kUser, kNotItsGroup, 02770); },
         [](Kept& k, bool as_root) {
             if (as_root) return;
             k.gid = kUserGroup;  // not this user's to keep, and so neither is set-group-ID
             k.mode = 0770;
         }},
        {"set-user-ID on the user's own file, which each write clears",
         [](const std::string&, const std::string& f) { return plain_file(f, kUser, kItsGroup, 04755); }},
        {"another user's file that the user may write, set-user-ID",
         [](const std::string&, const std::string& f) { return plain_file(f, kSomeoneElse, kItsGroup, 04775); },
         [](Kept& k, bool as_root) {
             if (as_root) return;
             k.uid = kUser;  // the new file is the user's own: its set-user-ID would be the user's
             k.mode = 0775;
         }},
        {"in a set-group-ID directory of another group",
         [](const std::string& d, const std::string& f) {
             return ::chown(d.c_str(), 0, kNotItsGroup) == 0 && ::chmod(d.c_str(), 02777) == 0 &&
                    plain_file(f, kUser, kItsGroup, 0640);
         }},
        {"no ACL, in a directory whose default ACL a new file inherits",
         [](const std::string& d, const std::string& f) {
             return plain_file(f, kUser, kItsGroup, 0644) &&
                    set_acl(d, "u::rwx,u:1234:rwx,g::rwx,m::rwx,o::rwx", ACL_TYPE_DEFAULT);
         }},
    };
}

// Replaces `file` with a new image in a forked child, as root or as the
// plain user (in its own group and kItsGroup): 0 replaced, 1 refused or
// failed, 99 when the child could not become that user.
int replace_as(bool as_root, const std::string& file, std::string& output) {
    const ChildRun run = run_in_child([&] {
        ::umask(022);
        if (!as_root) {
            const gid_t groups[] = {kItsGroup};
            if (::setgroups(1, groups) != 0 || ::setresgid(kUserGroup, kUserGroup, kUserGroup) != 0 ||
                ::setresuid(kUser, kUser, kUser) != 0)
                return 99;
        }
        return replace(file, Bytes(30, 0x33)) ? 0 : 1;
    });
    output = run.output;
    return run.exited ? run.result : 100 + run.signal;
}

class WhatAReplacementKeeps : public ::testing::TestWithParam<bool> {};

// The property: a replacement keeps the file's owner (as root), group
// (where the caller may set it), mode and set-ID bits, ACL and extended
// attributes; it differs only where the row says, in what the caller may
// not give a file of its own. A new file in a set-group-ID directory takes
// the directory's group, as a plain create does.
TEST_P(WhatAReplacementKeeps, TheFileAsItWasButItsContent) {
    const bool as_root = GetParam();
    if (!root()) GTEST_SKIP() << "needs root, to give the files their owners, groups and attributes";
    TempDir dir("unithid_keep");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::string not_set_up, output;
    int row_number = 0;
    for (const KeepRow& row : keep_rows()) {
        SCOPED_TRACE(row.name);
        const std::string d = dir / std::to_string(row_number++);
        const std::string file = d + "/image.bin";
        ASSERT_EQ(::mkdir(d.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
        if (!row.make(d, file)) {
            not_set_up += std::string(" '") + row.name + "'";
            continue;
        }
        Kept expected = kept_of(file);
        row.differs(expected, as_root);
        const int replaced = replace_as(as_root, file, output);
        if (replaced == 99) GTEST_SKIP() << "cannot become uid " << kUser << " in groups " << kUserGroup << ", " << kItsGroup;
        ASSERT_EQ(replaced, 0) << output;
        EXPECT_EQ(read_file(file), Bytes(30, 0x33));
        EXPECT_EQ(kept_of(file), expected);
    }
    // A new file in the set-group-ID directory of row 8: its group.
    const std::string fresh = dir / "8/new.bin";
    ASSERT_EQ(replace_as(as_root, fresh, output), 0) << output;
    EXPECT_EQ(kept_of(fresh).gid, kNotItsGroup) << "a new file takes its set-group-ID directory's group";
    if (!not_set_up.empty()) GTEST_SKIP() << "not set up here (file system or kernel):" << not_set_up;
}

INSTANTIATE_TEST_SUITE_P(AsRootAndAsAPlainUser, WhatAReplacementKeeps, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return row.param ? std::string("AsRoot") : std::string("AsAPlainUserInAGroup");
                         });

// A write past the host's file size limit fails (EFBIG) instead of raising
// SIGXFSZ, whose default ends the process; the host's mask and pending
// signals are as they were.
TEST(ImageFilePosix, AWritePastTheFileSizeLimitFailsAndTheHostLives) {
    TempDir dir("unithid_fsize");
    const std::string path = dir / "image.bin";
    write_file(path, Bytes(10, 0x11));
    const ChildRun run = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
        const Bytes image(3000, 0x22);
        ImageWriter writer;
        if (!writer.open(path.c_str())) return 90;
        if (writer.write(image.data(), image.size())) return 91;
        sigset_t mask, pending;
        sigemptyset(&mask);
        sigemptyset(&pending);
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        ::sigpending(&pending);
        if (sigismember(&mask, SIGXFSZ) == 1) return 92;
        if (sigismember(&pending, SIGXFSZ) == 1) return 93;
        return 0;
    });
    ASSERT_TRUE(run.exited) << "the child died of signal " << run.signal;
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(read_file(path), Bytes(10, 0x11));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"image.bin"});
}

// A pseudo-file states a size of 0 but has content: read as a stream, it
// gives all of it to its end.
TEST(ImageFilePosix, AFileThatStatesNoSizeIsReadToItsEnd) {
    const char* path = "/proc/version";
    struct stat st {};
    if (::stat(path, &st) != 0 || st.st_size != 0) GTEST_SKIP() << path << " is not a pseudo-file here";
    std::ifstream f(path, std::ios::binary);
    const Bytes expected((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty());

    const auto read_to_end = [](const char* name, Bytes& got) {
        ImageStream stream;
        if (!stream.open(name) || stream.size() != 0) return false;
        std::uint8_t piece[100];
        for (std::size_t n = 1; n > 0;) {
            if (!stream.read(piece, sizeof piece, n)) return false;
            got.insert(got.end(), piece, piece + n);
        }
        return true;
    };
    Bytes got;
    ASSERT_TRUE(read_to_end(path, got));
    EXPECT_EQ(got, expected);

    // A truly empty file is still empty.
    TempDir dir("unithid_empty");
    write_file(dir / "empty.bin", Bytes());
    Bytes none;
    ASSERT_TRUE(read_to_end((dir / "empty.bin").c_str(), none));
    EXPECT_TRUE(none.empty());
}

// Everything under a directory, as lstat and the contents show it: each
// name's type and mode, a file's bytes, a link's target.
using Tree = std::map<std::string, std::string>;

Tree snapshot(const std::string& root) {
    Tree tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string path = it->path();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_mode) + ":";
        if (S_ISREG(st.st_mode)) {
            const Bytes bytes = read_file(path);
            what.append(bytes.begin(), bytes.end());
        } else if (S_ISLNK(st.st_mode)) {
            what += fs::read_symlink(path, error).string();
        }
        tree[path.substr(root.size())] = what;
    }
    return tree;
}

// refused: at open; written: the whole image put in place; write_fails:
// opened, and the writes or the commit fail; either: refused or written,
// as this user's privileges decide.
enum class Outcome { refused, written, write_fails, either };

// One situation a path may be in: what is on disk, the path handed to the
// writer, where the new image must land if it is written (relative to the
// directory; "" for none), why a refusal refuses (its own problem: the
// system's error read when it failed, or the library's own kind), and
// whether it needs a mount of its own.
struct Situation {
    const char* name;
    std::function<bool(const std::string& root)> make;  // false: cannot be set up here
    std::string path;
    Outcome outcome;
    std::string lands;
    FileProblem why = {};
    bool mounts = false;
};

FileProblem system(int error) { return {FileProblem::Kind::system, error, 0, 0}; }
FileProblem refused_as(FileProblem::Kind kind, int error = 0) { return FileProblem::refusal(kind, error); }

// The property: after open, write and commit, either nothing under the
// directory changed (a refusal, or a failed write or commit), or exactly
// one regular file changed, the expected one, and now holds the whole new
// image; nothing else appeared (no temporary left). An abandoned transfer
// changes nothing. Rows that need a file system of their own (full,
// read-only) mount one in a mount namespace of the child, as root.
TEST(ImageFilePosix, EverySituationLeavesTheTreeAsItWasOrWithExactlyTheNewImage) {
    const Bytes image(20000, 0x5C);
    const auto file = [](const std::string& path, std::size_t size) {
        std::ofstream(path, std::ios::binary) << std::string(size, 'e');
        return true;
    };
    const auto tmpfs = [](const std::string& at, const char* options) {
        return ::mkdir(at.c_str(), 0755) == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
    };
    const std::vector<Situation> rows = {
        {"a new file", [](const std::string&) { return true; }, "new.bin", Outcome::written, "/new.bin"},
        {"an existing file", [&](const std::string& r) { return file(r + "/old.bin", 10); }, "old.bin",
         Outcome::written, "/old.bin"},
        {"a link to a file elsewhere",
         [&](const std::string& r) {
             return ::mkdir((r + "/d").c_str(), 0755) == 0 && file(r + "/d/t.bin", 10) &&
                    ::symlink("d/t.bin", (r + "/l.bin").c_str()) == 0;
         },
         "l.bin", Outcome::written, "/d/t.bin"},
        {"a chain of two links",
         [&](const std::string& r) {
             return file(r + "/t.bin", 10) && ::symlink("t.bin", (r + "/a").c_str()) == 0 &&
                    ::symlink("a", (r + "/b").c_str()) == 0;
         },
         "b", Outcome::written, "/t.bin"},
        {"a dangling link",
         [](const std::string& r) { return ::symlink("made.bin", (r + "/l.bin").c_str()) == 0; }, "l.bin",
         Outcome::written, "/made.bin"},
        {"a loop of links",
         [](const std::string& r) {
             return ::symlink("b", (r + "/a").c_str()) == 0 && ::symlink("a", (r + "/b").c_str()) == 0;
         },
         "a", Outcome::refused, "", system(ELOOP)},
        {"a directory", [](const std::string& r) { return ::mkdir((r + "/d").c_str(), 0755) == 0; }, "d",
         Outcome::refused, "", system(EISDIR)},
        {"a missing directory on the way", [](const std::string&) { return true; }, "none/x.bin",
         Outcome::refused, "", system(ENOENT)},
        {"a file on the way", [&](const std::string& r) { return file(r + "/f", 1); }, "f/x.bin",
         Outcome::refused, "", system(ENOTDIR)},
        {"a FIFO nobody reads",
         [](const std::string& r) { return ::mkfifo((r + "/p").c_str(), 0600) == 0; }, "p", Outcome::refused,
         "", refused_as(FileProblem::Kind::no_reader, ENXIO)},
        {"a read-only file",
         [&](const std::string& r) { return file(r + "/ro.bin", 10) && ::chmod((r + "/ro.bin").c_str(), 0444) == 0; },
         "ro.bin", root() ? Outcome::either : Outcome::refused, "/ro.bin"},
        {"a directory without write permission",
         [&](const std::string& r) {
             return ::mkdir((r + "/d").c_str(), 0755) == 0 && file(r + "/d/x.bin", 10) &&
                    ::chmod((r + "/d").c_str(), 0555) == 0;
         },
         "d/x.bin", root() ? Outcome::either : Outcome::refused, "/d/x.bin"},
        {"a full file system",
         [&](const std::string& r) {
             return tmpfs(r + "/full", "size=16k") && file(r + "/full/x.bin", 10) &&
                    file(r + "/full/filler", 4096);
         },
         "full/x.bin", Outcome::write_fails, "", {}, true},
        {"a read-only file system",
         [&](const std::string& r) {
             return tmpfs(r + "/rofs", "size=64k") && file(r + "/rofs/x.bin", 10) &&
                    ::mount("tmpfs", (r + "/rofs").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") == 0;
         },
         "rofs/x.bin", Outcome::refused, "", system(EROFS), true},
        // Its name cannot be replaced (rename says EBUSY), though it can be
        // written: refused before anything is sent, not after.
        {"a file mounted over its name",
         [&](const std::string& r) {
             return file(r + "/m.bin", 10) && file(r + "/other.bin", 5) &&
                    ::mount((r + "/other.bin").c_str(), (r + "/m.bin").c_str(), "none", MS_BIND, nullptr) == 0;
         },
         "m.bin", Outcome::refused, "", refused_as(FileProblem::Kind::mount_point), true},
    };

    TempDir dir("unithid_situations");
    const ChildRun run = run_in_child([&] {
        // Mounts stay in this child's own namespace, as root; without it the
        // rows that mount are reported as not set up.
        const bool may_mount = root() && ::unshare(CLONE_NEWNS) == 0 &&
                               ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0;
        int failures = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Situation& row = rows[i];
            for (const bool abandon : {false, true}) {
                const std::string root_dir = dir / (std::to_string(i) + (abandon ? "a" : "c"));
                ::mkdir(root_dir.c_str(), 0755);
                if ((row.mounts && !may_mount) || !row.make(root_dir)) {
                    std::printf("not set up: %s\n", row.name);
                    continue;
                }
                const Tree before = snapshot(root_dir);
                ImageWriter writer;
                const bool opened = writer.open((root_dir + "/" + row.path).c_str());
                bool committed = false;
                if (opened && !abandon)
                    committed = writer.write(image.data(), image.size()) && writer.commit();
                if (opened && abandon) writer.discard();
                const Tree after = snapshot(root_dir);

                Tree expected = before;
                if (committed) {
                    const std::string lands = row.lands.empty() ? "?" : row.lands;
                    struct stat st {};
                    const std::string mode_of =
                        ::lstat((root_dir + lands).c_str(), &st) == 0 ? std::to_string(st.st_mode) : "?";
                    expected[lands] = mode_of + ":" + std::string(image.begin(), image.end());
                }
                bool outcome_ok = false;
                switch (row.outcome) {
                    case Outcome::refused: outcome_ok = !opened; break;
                    case Outcome::written: outcome_ok = opened && (abandon || committed); break;
                    case Outcome::write_fails: outcome_ok = opened && !committed; break;
                    case Outcome::either: outcome_ok = !opened || abandon || committed; break;
                }
                const FileProblem& got = writer.problem();
                const bool why_ok = row.why.kind == FileProblem::Kind::none || opened ||
                                    (got.kind == row.why.kind && got.system_error == row.why.system_error);
                if (after != expected || !outcome_ok || !why_ok) {
                    std::printf("FAILED: %s%s (opened %d, committed %d, problem %d, error %d)\n", row.name,
                                abandon ? ", abandoned" : "", opened, committed, static_cast<int>(got.kind),
                                got.system_error);
                    ++failures;
                }
            }
        }
        return failures;
    });
    ASSERT_TRUE(run.exited) << "the child died of signal " << run.signal << "\n" << run.output;
    EXPECT_EQ(run.result, 0) << run.output;
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace unithid::testing
