// SPDX-License-Identifier: MIT
// The image file seam on a POSIX host: O_TMPFILE where the kernel has it,
// a named temporary file beside the target otherwise, rename at commit, all
// relative to the target's directory as it was opened.
#include "platform/image_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/image_file_names.h"
#include "platform/image_file_posix.h"

namespace unithid {
namespace {

std::atomic<bool> named_temporaries_only{false};
std::atomic<std::size_t> forced_name_limit{0};

std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

using image_names::kTempNameExtra;
using image_names::temp_name;
using image_names::temp_prefix;
// The name limit of a file system that states none.
constexpr std::size_t kDefaultNameMax = 255;

// The longest name `directory` takes. The one limit both for the target's
// name and for the temporary names beside it.
std::size_t name_limit_of(const std::string& directory) {
    if (const std::size_t forced = forced_name_limit.load()) return forced;
    const long name_max = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    return name_max > 0 ? static_cast<std::size_t>(name_max) : kDefaultNameMax;
}

// Removes the temporary files of images for `base` that a killed process
// left: one killed between naming its image and renaming it over the
// target, or, without O_TMPFILE, at any time during its transfer. Only
// regular files with exactly this driver's names, and only stale ones.
void remove_stale_temps(int directory, const std::string& base, std::size_t name_limit) {
    const std::string prefix = temp_prefix(base, name_limit);
    // A descriptor of its own for the listing, which closedir closes.
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (!image_names::is_temp_name(name, prefix) ||
            ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            !image_names::stale(static_cast<std::int64_t>(now - info.st_mtime)))
            continue;
        (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Putting the new image in place removes the old file's name, which a
// sticky directory allows only to the file's owner, the directory's, or a
// privileged process: refused when the target is opened, not after the
// whole transfer.
bool may_remove_name(int directory, const struct stat& existing) {
    struct stat dir_info {};
    if (::fstat(directory, &dir_info) != 0) return false;
    const uid_t self = ::geteuid();
    return (dir_info.st_mode & S_ISVTX) == 0 || self == 0 || self == existing.st_uid || self == dir_info.st_uid;
}

// Whether the directory can hold `base` and a temporary name beside it;
// otherwise the image could never be put in place, which must show when
// the target is opened, not after the whole transfer.
bool name_fits(const std::string& directory, const std::string& base, std::size_t name_limit) {
    if (name_limit <= kTempNameExtra || base.empty() || base.size() > name_limit) return false;
    return directory.size() + 2 + std::min(base.size(), name_limit - kTempNameExtra) +
               kTempNameExtra < PATH_MAX &&
           directory.size() + 1 + base.size() < PATH_MAX;
}

// Whether the kernel protects symbolic links in sticky, world-writable
// directories (fs.protected_symlinks): such a link is followed only for
// its owner, or where the directory's owner owns it too. Taken as on when
// it cannot be read on Linux, where it is on by default; other systems
// have no such rule.
bool links_protected() {
#ifdef __linux__
    const int fd = ::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char value = '1';
    const ssize_t n = ::read(fd, &value, 1);
    ::close(fd);
    return n != 1 || value != '0';
#else
    return false;
#endif
}

// Whether the kernel would follow the link `link` (whose lstat is `info`)
// for this process.
bool followable(const std::string& link, const struct stat& info, bool protected_links) {
    if (!protected_links || info.st_uid == ::geteuid()) return true;
    struct stat parent {};
    if (::stat(directory_of(link).c_str(), &parent) != 0) return false;
    const bool sticky_shared = (parent.st_mode & S_ISVTX) != 0 && (parent.st_mode & S_IWOTH) != 0;
    return !sticky_shared || parent.st_uid == info.st_uid;
}

// The file that `path` names once every symbolic link is followed, also when
// the last link points to a file that does not exist yet (which is then
// created where the link points). Empty when there are too many links
// (errno ELOOP), or when a link on the way to a file yet to be made is one
// the kernel would refuse to follow (another user's link in a sticky
// directory; EACCES): creating the file by the path as given would be
// refused too, with that error.
std::string resolve_links(const std::string& path) {
    if (path.empty()) return path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        std::string result = resolved;
        std::free(resolved);
        return result;
    }
    const bool protected_links = links_protected();
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit
        struct stat link {};
        if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return current;
        if (!followable(current, link, protected_links)) {
            errno = EACCES;
            return std::string();
        }
        std::string next(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), &next[0], next.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= next.size()) return current;
        next.resize(static_cast<std::size_t>(n));
        current = next[0] == '/' ? next : directory_of(current) + "/" + next;
    }
    errno = ELOOP;
    return std::string();
}

// Signals held back on the calling thread for as long as it lives: SIGPIPE
// (a write to a pipe whose reader has gone) and SIGXFSZ (a write past the
// host's file size limit) then fail the write (EPIPE, EFBIG) instead of
// ending the host. A signal that the write raised is taken back before the
// thread's mask is restored; one that was pending already is left alone.
// The process's signal dispositions are not touched.
class WriteSignalsHeld {
public:
    WriteSignalsHeld() {
        sigemptyset(&held_set_);
        for (const int signal : kSignals) sigaddset(&held_set_, signal);
        held_ = pthread_sigmask(SIG_BLOCK, &held_set_, &old_) == 0;
        sigset_t pending;
        sigemptyset(&pending);
        if (held_ && sigpending(&pending) == 0)
            for (std::size_t i = 0; i < kCount; ++i) was_pending_[i] = sigismember(&pending, kSignals[i]) == 1;
    }
    ~WriteSignalsHeld() {
        if (!held_) return;
        const int saved = errno;
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) == 0) {
            for (std::size_t i = 0; i < kCount; ++i) {
                if (was_pending_[i] || sigismember(&pending, kSignals[i]) != 1) continue;
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, kSignals[i]);
                const timespec no_wait{};
                while (sigtimedwait(&one, nullptr, &no_wait) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = saved;
    }
    WriteSignalsHeld(const WriteSignalsHeld&) = delete;
    WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;

private:
    static constexpr std::size_t kCount = 2;
    static constexpr int kSignals[kCount] = {SIGPIPE, SIGXFSZ};
    sigset_t held_set_;
    sigset_t old_;
    bool held_ = false;
    bool was_pending_[kCount] = {};
};

// Writes the whole buffer, adding each piece that went out to `done`.
bool write_fully(int fd, const std::uint8_t* data, std::size_t length, std::uint64_t& done) {
    const WriteSignalsHeld held;
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Whether `base` in `directory` is a mount point: a file mounted over the
// name (a bind mount), which can be written but whose name cannot be
// replaced (rename says EBUSY). Where the kernel cannot say (before Linux
// 5.8, or another system), it is taken as not mounted, and such a target
// fails when the image is put in place.
bool mounted_over(int directory, const std::string& base) {
#ifdef STATX_ATTR_MOUNT_ROOT
    struct statx info {};
    return ::statx(directory, base.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) == 0 &&
           (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
    (void)directory;
    (void)base;
    return false;
#endif
}

// A file's extended attributes, each name with its value, as read at open.
using Attributes = std::vector<std::pair<std::string, std::string>>;

#ifdef __linux__
constexpr const char* kAccessAcl = "system.posix_acl_access";

// One of the sizes-then-fill reads of the xattr calls, tried again while the
// size changes in between (ERANGE). False when the call fails otherwise.
template <typename Read>
bool read_sized(std::string& out, Read read) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) return false;
        out.assign(static_cast<std::size_t>(size), '\0');
        const ssize_t got = size == 0 ? 0 : read(&out[0], out.size());
        if (got >= 0) {
            out.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

// Whether a replacement must keep the attribute or be refused: a user
// attribute or the ACL, which the owner of a file (the new image's is this
// process) may always set. The others are kept where this process may set
// them: trusted.* as root only (CAP_SYS_ADMIN), security.capability with
// CAP_SETFCAP, security.* labels as the security module allows.
bool must_keep(const std::string& name) { return name.rfind("user.", 0) == 0 || name == kAccessAcl; }
#endif

// The attributes of `fd` that this process can read: every namespace that
// lists for it (user., system. with the ACL, security., trusted. for root).
// One that cannot be read (a file this process may write but not read) is
// not kept.
Attributes attributes_of(int fd) {
    Attributes found;
#ifdef __linux__
    std::string names;
    if (!read_sized(names, [fd](char* to, std::size_t size) { return ::flistxattr(fd, to, size); }))
        return found;
    for (std::size_t at = 0; at < names.size();) {
        std::string name(names.c_str() + at);
        at += name.size() + 1;
        std::string value;
        const char* const key = name.c_str();
        if (read_sized(value, [fd, key](char* to, std::size_t size) { return ::fgetxattr(fd, key, to, size); }))
            found.emplace_back(std::move(name), std::move(value));
    }
#else
    (void)fd;
#endif
    return found;
}

// Gives `fd` the attributes `kept`, and no ACL where the old file had none
// (the new file may have inherited one from its directory). False, with
// errno, when `strict` and an attribute that must be kept could not be set.
bool give_attributes(int fd, const Attributes& kept, bool strict) {
#ifdef __linux__
    bool had_acl = false;
    for (const auto& [name, value] : kept) {
        had_acl = had_acl || name == kAccessAcl;
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0 && strict && must_keep(name))
            return false;
    }
    if (!had_acl) (void)::fremovexattr(fd, kAccessAcl);
#else
    (void)fd;
    (void)kept;
    (void)strict;
#endif
    return true;
}

}  // namespace

// The POSIX writer's state. Every operation on the target's directory is
// relative to `dir`, the directory opened when the target was classified,
// so that a component of the path swapped for a link later (during the
// transfer) cannot move the image elsewhere.
struct ImageWriter::State {
    int fd = -1;              // the new image, or the target itself when direct
    bool direct = false;      // the target is not a regular file: written in place
    int dir = -1;             // the directory the image goes into
    std::string base;         // the target's name in it
    std::string temp;         // the temporary's name in it, while it has one
    std::size_t name_limit = 0;
    bool exists = false;      // a file is replaced (else one is made)
    struct stat existing {};  // the file replaced, as it was at open
    Attributes attributes;    // its extended attributes (ACL included)
    ~State() {
        close_fd(fd);
        close_fd(dir);
    }
};

ImageWriter::ImageWriter() = default;
ImageWriter::~ImageWriter() { discard(); }

bool ImageWriter::in_place() const { return state_ && state_->direct; }

void ImageWriter::discard() {
    if (!state_) return;
    close_fd(state_->fd);
    if (!state_->temp.empty()) (void)::unlinkat(state_->dir, state_->temp.c_str(), 0);
    state_.reset();
}

bool ImageWriter::prepare(const char* path) {
    discard();
    // The image must never become the host's standard output.
    platform::reserve_standard_streams();
    state_ = std::make_unique<State>();
    if (!classify_target(path)) return false;
    if (state_->direct) return true;
    if (!make_temporary()) return false;
    return !state_->exists || carry_over_attributes(false);
}

// What the path names, judged by opening it as given, as a plain overwrite
// would: the kernel then applies every rule on the way (permissions, links
// it protects, a read-only file system). A device or a FIFO is kept open to
// be written in place; for a file to replace or make, the directory it is
// in is opened and bound to it (bind_directory).
bool ImageWriter::classify_target(const char* path) {
    State& state = *state_;
    // Without blocking, so that a FIFO nobody reads is refused at once
    // instead of holding the caller for ever; the writes then block as usual.
    int probe = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0 && errno == ENXIO) {
        struct stat named {};
        if (::stat(path, &named) == 0 && S_ISFIFO(named.st_mode))
            return refuse(FileProblem::Kind::no_reader, ENXIO);
        errno = ENXIO;
    }
    if (probe < 0 && errno != ENOENT) return system_failure();  // a directory, no permission, ...
    struct stat found {};
    if (probe >= 0 && ::fstat(probe, &found) != 0) {
        system_failure();
        close_fd(probe);
        return false;
    }
    if (probe >= 0 && !S_ISREG(found.st_mode)) {
        // A device or a pipe has no earlier content to keep.
        const int flags = ::fcntl(probe, F_GETFL);
        if (flags < 0 || ::fcntl(probe, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            system_failure();
            close_fd(probe);
            return false;
        }
        state.fd = probe;
        state.direct = true;
        return true;
    }
    state.exists = probe >= 0;
    state.existing = found;
    try {
        if (state.exists) state.attributes = attributes_of(probe);
    } catch (...) {
        close_fd(probe);
        throw;
    }
    close_fd(probe);
    return bind_directory(path);
}

// The directory that receives the image, opened, and the target's name in
// it, which must still be the file that the path named (or still nothing).
bool ImageWriter::bind_directory(const char* path) {
    State& state = *state_;
    // Replace what a symbolic link points to, not the link itself.
    const std::string target = resolve_links(path);
    if (target.empty()) return system_failure();
    const std::string directory = directory_of(target);
    state.base = base_of(target);
    state.name_limit = name_limit_of(directory);
    if (!name_fits(directory, state.base, state.name_limit)) {
        errno = ENAMETOOLONG;
        return system_failure();
    }
    state.dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    // A directory that may be written and searched but not listed (a drop
    // box) is still a place for the image; only no leftovers are looked for.
    if (state.dir < 0 && errno == EACCES)
        state.dir = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    if (state.dir < 0) return system_failure();

    // A link swapped in meanwhile is refused.
    struct stat in_dir {};
    const bool there = ::fstatat(state.dir, state.base.c_str(), &in_dir, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && errno != ENOENT) return system_failure();
    if (state.exists != there || (there && (!S_ISREG(in_dir.st_mode) || !same_file(in_dir, state.existing))))
        return refuse(FileProblem::Kind::changed);
    if (!there) return true;
    if (mounted_over(state.dir, state.base)) return refuse(FileProblem::Kind::mount_point);
    return may_remove_name(state.dir, state.existing) || refuse(FileProblem::Kind::sticky, EPERM);
}

// The new image: an unnamed file in the target's directory where the
// kernel and the file system allow it, a named one beside the target
// otherwise (removed again on every failure).
bool ImageWriter::make_temporary() {
    State& state = *state_;
    remove_stale_temps(state.dir, state.base, state.name_limit);
#ifdef O_TMPFILE
    // An unnamed image is given its name through /proc at commit; without
    // /proc it could never be put in place.
    if (!named_temporaries_only.load() && ::access("/proc/self/fd", X_OK) == 0)
        state.fd = ::openat(state.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#endif
    for (int attempt = 0; attempt < 16 && state.fd < 0; ++attempt) {
        std::string name = temp_name(state.base, state.name_limit);
        state.fd = ::openat(state.dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (state.fd >= 0) {
            state.temp = std::move(name);
        } else if (errno != EEXIST) {
            break;
        }
    }
    return state.fd >= 0 || refuse(FileProblem::Kind::beside, errno);
}

// A new file has 0666 less the umask from its creation (or its directory's
// default ACL), and its group by the directory's set-group-ID rule, as a
// plain create would. A replacement keeps the old file's group (wherever
// this process may set it: a group it belongs to, or as root), its owner
// (as root), its extended attributes and ACL, and then its mode. Setting
// the owner or group clears the set-ID bits and file capabilities, and so
// does writing, so the mode and the attributes come after both: at open,
// and again at commit. A set-ID bit whose owner or group could not be kept
// is dropped, as it would otherwise lend another user's or group's rights.
bool ImageWriter::carry_over_attributes(bool at_commit) {
    State& state = *state_;
    const struct stat& old = state.existing;
    const bool root = ::geteuid() == 0;
    (void)::fchown(state.fd, root ? old.st_uid : static_cast<uid_t>(-1), old.st_gid);
    struct stat now {};
    if (::fstat(state.fd, &now) != 0) return at_commit || system_failure();
    if (!give_attributes(state.fd, state.attributes, !at_commit)) return system_failure();
    mode_t mode = old.st_mode & 07777;
    if (now.st_uid != old.st_uid) mode &= static_cast<mode_t>(~S_ISUID);
    if (now.st_gid != old.st_gid) mode &= static_cast<mode_t>(~S_ISGID);
    (void)::fchmod(state.fd, mode);
    return true;
}

bool ImageWriter::append(const std::uint8_t* data, std::size_t length) {
    if (!state_ || state_->fd < 0) return refuse(FileProblem::Kind::changed);
    return write_fully(state_->fd, data, length, written_) || system_failure();
}

bool ImageWriter::put_in_place() {
    if (!state_ || state_->fd < 0) return refuse(FileProblem::Kind::changed);
    State& state = *state_;
    if (state.direct) {
        const bool closed = ::close(state.fd) == 0 || system_failure();
        state.fd = -1;
        return closed;
    }
    if (state.exists) (void)carry_over_attributes(true);
    if (::fsync(state.fd) != 0) return system_failure();
    if (state.temp.empty()) {
        // Give the unnamed image a name, then move it over the target.
        const std::string self = "/proc/self/fd/" + std::to_string(state.fd);
        for (int attempt = 0; attempt < 16 && state.temp.empty(); ++attempt) {
            std::string name = temp_name(state.base, state.name_limit);
            if (::linkat(AT_FDCWD, self.c_str(), state.dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                state.temp = std::move(name);
            else if (errno != EEXIST)
                return refuse(FileProblem::Kind::beside, errno);
        }
        if (state.temp.empty()) return refuse(FileProblem::Kind::beside, EEXIST);
    }
    const bool closed = ::close(state.fd) == 0 || system_failure();
    state.fd = -1;
    if (!closed) return false;
    if (::renameat(state.dir, state.temp.c_str(), state.dir, state.base.c_str()) != 0) return system_failure();
    state.temp.clear();
    // Make the rename itself durable; a failure here loses nothing.
    (void)::fsync(state.dir);
    return true;
}

// The POSIX reader's state: the file, and for a file that states no size
// (a pseudo-file such as /proc/cpuinfo, 0 bytes by stat) what was read of
// it as a stream.

namespace platform::posix_testing {

void use_named_temporaries(bool on) { named_temporaries_only = on; }
void set_name_limit(std::size_t limit) { forced_name_limit = limit; }

}  // namespace platform::posix_testing
}  // namespace unithid
