// SPDX-License-Identifier: MIT
// The image file seam on a POSIX host: O_TMPFILE where the kernel has it,
// a named temporary file beside the target otherwise, rename at commit.
#include "platform/image_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "platform/console.h"
#include "platform/image_file_posix.h"

namespace unithid {
namespace {

std::atomic<bool> named_temporaries_only{false};
std::atomic<std::size_t> forced_name_limit{0};

// The handle of an image file is a descriptor here.
int as_fd(std::intptr_t handle) { return static_cast<int>(handle); }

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

constexpr std::size_t kSuffixLength = 16;
constexpr std::size_t kTempNameExtra = 1 + 9 + kSuffixLength;  // "." + ".unithid-" + suffix
// The name limit of a file system that states none.
constexpr std::size_t kDefaultNameMax = 255;
// A temporary file unchanged for this long belongs to no transfer still
// running: each report of a chunk is waited on for about a second, so a
// chunk of 1024 reports is written well within it.
constexpr std::time_t kStaleSeconds = 3600;

// The longest name `directory` takes. The one limit both for the target's
// name and for the temporary names beside it.
std::size_t name_limit_of(const std::string& directory) {
    if (const std::size_t forced = forced_name_limit.load()) return forced;
    const long name_max = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    return name_max > 0 ? static_cast<std::size_t>(name_max) : kDefaultNameMax;
}

// The start of the temporary names of images for `base`. A long target name
// is cut short in it, so that a temporary name fits wherever the target's
// name does (`name_limit` is more than kTempNameExtra: see name_fits).
std::string temp_prefix_for(const std::string& base, std::size_t name_limit) {
    return "." + base.substr(0, name_limit - kTempNameExtra) + ".unithid-";
}

// The name a new image bears in the short moment between being made visible
// and being renamed over its target (and, without O_TMPFILE, while it is
// written): hidden, beside the target, with a random suffix.
std::string temp_name_for(const std::string& directory, const std::string& base,
                          std::size_t name_limit) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[kSuffixLength + 1];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return directory + "/" + temp_prefix_for(base, name_limit) + suffix;
}

// Removes the temporary files of images for `base` that a killed process
// left: one killed between naming its image and renaming it over the
// target, or, without O_TMPFILE, at any time during its transfer. Only
// regular files with exactly this driver's names, and only stale ones.
void remove_stale_temps(const std::string& directory, const std::string& base,
                        std::size_t name_limit) {
    const std::string prefix = temp_prefix_for(base, name_limit);
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const bool hex = std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        struct stat info {};
        if (!hex || ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || now - info.st_mtime < kStaleSeconds)
            continue;
        (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Whether the directory can hold `base` and a temporary name beside it;
// otherwise the image could never be put in place, which must show when
// the target is opened, not after the whole transfer.
bool name_fits(const std::string& directory, const std::string& base, std::size_t name_limit) {
    if (name_limit <= kTempNameExtra || base.size() > name_limit) return false;
    return directory.size() + 2 + std::min(base.size(), name_limit - kTempNameExtra) +
               kTempNameExtra < PATH_MAX &&
           directory.size() + 1 + base.size() < PATH_MAX;
}

// The file that `path` names once every symbolic link is followed, also when
// the last link points to a file that does not exist yet (which is then
// created where the link points). Empty when there are too many links.
std::string resolve_links(const std::string& path) {
    if (path.empty()) return path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        std::string result = resolved;
        std::free(resolved);
        return result;
    }
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit
        struct stat link {};
        if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return current;
        std::string next(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), &next[0], next.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= next.size()) return current;
        next.resize(static_cast<std::size_t>(n));
        current = next[0] == '/' ? next : directory_of(current) + "/" + next;
    }
    return std::string();
}

// SIGPIPE held back on the calling thread for as long as it lives: a write
// to a pipe whose reader has gone then fails with EPIPE instead of killing
// the host. A SIGPIPE that the write raised is taken back before the
// thread's mask is restored; one that was pending already is left alone.
// The process's signal dispositions are not touched.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        held_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
        sigset_t pending;
        sigemptyset(&pending);
        was_pending_ = held_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHeld() {
        if (!held_) return;
        const int saved = errno;
        sigset_t pending;
        sigemptyset(&pending);
        if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec no_wait{};
            while (sigtimedwait(&pipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = saved;
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool held_ = false;
    bool was_pending_ = false;
};

bool write_fully(int fd, const std::uint8_t* data, std::size_t length) {
    const SigpipeHeld held;
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ImageWriter::~ImageWriter() { discard(); }

void ImageWriter::discard() {
    if (handle_ >= 0) ::close(as_fd(handle_));
    handle_ = -1;
    if (!temp_name_.empty()) ::unlink(temp_name_.c_str());
    temp_name_.clear();
}

bool ImageWriter::open(const char* path) {
    // Building the names can throw (an allocation); no exception leaves here.
    try {
        return prepare(path);
    } catch (...) {
        discard();
        return false;
    }
}

bool ImageWriter::prepare(const char* path) {
    // The image must never become the host's standard output.
    platform::reserve_standard_streams();
    // Replace what a symbolic link points to, not the link itself.
    target_ = resolve_links(path);
    if (target_.empty()) return false;

    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return false;
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or a pipe has no earlier content to keep. Opened without
        // blocking, so that a FIFO nobody reads is refused at once instead of
        // holding the caller forever; the writes themselves then block as
        // usual.
        handle_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        direct_ = true;
        if (handle_ < 0) return false;
        const int flags = ::fcntl(as_fd(handle_), F_GETFL);
        if (flags < 0 || ::fcntl(as_fd(handle_), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            discard();
            return false;
        }
        return true;
    }
    if (exists) {
        // The target must be writable, as it would be for a plain overwrite.
        const int probe = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return false;
        ::close(probe);
    }

    directory_ = directory_of(target_);
    name_limit_ = name_limit_of(directory_);
    if (!name_fits(directory_, base_of(target_), name_limit_)) return false;
    remove_stale_temps(directory_, base_of(target_), name_limit_);
#ifdef O_TMPFILE
    // An unnamed image is given its name through /proc at commit; without
    // /proc it could never be put in place.
    if (!named_temporaries_only.load() && ::access("/proc/self/fd", X_OK) == 0)
        handle_ = ::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#endif
    if (handle_ < 0) {
        // No unnamed files here: a named one, removed again on every failure.
        for (int attempt = 0; attempt < 16 && handle_ < 0; ++attempt) {
            temp_name_ = temp_name_for(directory_, base_of(target_), name_limit_);
            handle_ = ::open(temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (handle_ < 0 && errno != EEXIST) break;
        }
        if (handle_ < 0) {
            temp_name_.clear();
            return false;
        }
    }
    // A new file has 0666 less the umask from its creation, as a plain
    // create would; a replacement keeps the old file's permissions (and
    // owner, where allowed).
    if (exists) {
        (void)::fchmod(as_fd(handle_), existing.st_mode & 07777);
        if (::geteuid() == 0) (void)::fchown(as_fd(handle_), existing.st_uid, existing.st_gid);
    }
    return true;
}

bool ImageWriter::write(const std::uint8_t* data, std::size_t length) {
    return handle_ >= 0 && write_fully(as_fd(handle_), data, length);
}

bool ImageWriter::commit() {
    try {
        return put_in_place();
    } catch (...) {
        return false;  // the destructor removes what is left
    }
}

bool ImageWriter::put_in_place() {
    if (handle_ < 0) return false;
    if (direct_) {
        const bool closed = ::close(as_fd(handle_)) == 0;
        handle_ = -1;
        return closed;
    }
    if (::fsync(as_fd(handle_)) != 0) return false;
    if (temp_name_.empty()) {
        // Give the unnamed image a name, then move it over the target.
        const std::string self = "/proc/self/fd/" + std::to_string(handle_);
        for (int attempt = 0; attempt < 16 && temp_name_.empty(); ++attempt) {
            std::string name = temp_name_for(directory_, base_of(target_), name_limit_);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temp_name_ = name;
            else if (errno != EEXIST)
                return false;
        }
        if (temp_name_.empty()) return false;
    }
    const bool closed = ::close(as_fd(handle_)) == 0;
    handle_ = -1;
    if (!closed) return false;
    if (::rename(temp_name_.c_str(), target_.c_str()) != 0) return false;
    temp_name_.clear();
    // Make the rename itself durable; a failure here loses nothing.
    const int dir = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool ImageReader::open(const char* path) {
    platform::reserve_standard_streams();
    // Not blocking in open: a FIFO or a terminal is refused below instead of
    // waiting for a writer. Reads of a regular file are unaffected.
    handle_ = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle_ < 0) return false;
    struct stat info {};
    if (::fstat(as_fd(handle_), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > UINT32_MAX) {
        close();
        return false;
    }
    length_ = static_cast<std::uint32_t>(info.st_size);
    return true;
}

bool ImageReader::read_all(std::uint8_t* buffer) {
    std::size_t done = 0;
    while (done < length_) {
        const ssize_t n = ::read(as_fd(handle_), buffer + done, length_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ImageReader::close() {
    if (handle_ >= 0) ::close(as_fd(handle_));
    handle_ = -1;
}

namespace platform::posix_testing {

void use_named_temporaries(bool on) { named_temporaries_only = on; }
void set_name_limit(std::size_t limit) { forced_name_limit = limit; }

}  // namespace platform::posix_testing
}  // namespace unithid
