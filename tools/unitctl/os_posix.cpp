// SPDX-License-Identifier: MIT
// unitctl's system layer for Linux and other POSIX systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <vector>

#include "tools/unitctl/os.h"

namespace unitctl::os {

bool prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is `fd` itself, as those below it are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == -1) return false;
        if (opened != fd) {
            if (::dup2(opened, fd) == -1) return false;
            ::close(opened);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return true;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

int terminal_width(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 0;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string error_text(int error) { return std::strerror(error); }

const char* real_library_name() { return "libunithid.so.1"; }
const char* sim_library_name() { return "libunithid-sim.so.1"; }
const char* hidapi_library_name() { return "libhidapi-hidraw.so.0"; }

void* load_library(const std::string& path, std::string& error) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* e = ::dlerror();
        error = e != nullptr ? e : path;
    }
    return handle;
}

void* find_symbol(void* library, const char* name) {
    ::dlerror();
    return ::dlsym(library, name);
}

std::string loaded_file(void* /*library*/, void* symbol) {
    Dl_info where{};
    if (symbol != nullptr && ::dladdr(symbol, &where) != 0 && where.dli_fname != nullptr)
        return where.dli_fname;
    return {};
}

// A shared library's file is NAME.so.MAJOR.MINOR.PATCH, its links name less.
std::string library_version(const std::string& file) {
    const auto real = real_path(file);
    if (!real) return {};
    const auto at = real->rfind(".so.");
    if (at == std::string::npos) return {};
    const std::string version = real->substr(at + 4);
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) return {};
    return version;
}

std::string own_directory() {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    std::string path(buf.data(), static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::optional<std::string> real_path(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string out(real);
    std::free(real);
    return out;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

char path_separator() { return '/'; }

std::string make_private_directory(std::string& error) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                          "/unitctl-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {  // mode 0700: ours alone
        error = pattern + ": " + std::strerror(errno);
        return {};
    }
    return buf.data();
}

void remove_private_directory(const std::string& dir) {
    if (dir.empty()) return;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") ::unlink((dir + "/" + name).c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

std::FILE* create_beside(const std::string& target, std::string& path) {
    const auto slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = dir + "." + name + ".unitctl-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd == -1) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int e = errno;
        ::close(fd);
        ::unlink(buf.data());
        errno = e;
        return nullptr;
    }
    path = buf.data();
    return file;
}

bool is_special_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool replace_file(const std::string& from, const std::string& to) {
    // The new file gets the mode of the file it replaces, or that of a file
    // created afresh (0666 less the umask); mkstemp made it 0600.
    mode_t mode = 0;
    struct stat old {};
    if (::stat(to.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);  // read, and put back at once
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::chmod(from.c_str(), mode) != 0) return false;
    // A symbolic link keeps pointing where it did: its target is replaced.
    const std::string where = real_path(to).value_or(to);
    return std::rename(from.c_str(), where.c_str()) == 0;
}

std::string try_open_node(const std::string& path, bool& denied) {
    denied = false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd != -1) {
        ::close(fd);
        return {};
    }
    const int e = errno;
    denied = e == EACCES || e == EPERM;
    return std::strerror(e);
}

bool StdoutCapture::start(Sink sink) {
    if (running_) return false;
    std::fflush(stdout);
    int fds[2];
    if (::pipe(fds) != 0) return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    saved_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (saved_ == -1 || ::dup2(fds[1], 1) == -1) {
        if (saved_ != -1) ::close(saved_);
        saved_ = -1;
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    ::close(fds[1]);  // descriptor 1 is now the only write end
    read_end_ = fds[0];
    try {
        reader_ = std::thread([this, sink = std::move(sink)] {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(read_end_, buf, sizeof buf);
                if (n > 0) sink(buf, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR) break;
            }
        });
    } catch (...) {
        ::dup2(saved_, 1);
        ::close(saved_);
        ::close(read_end_);
        saved_ = read_end_ = -1;
        return false;
    }
    running_ = true;
    return true;
}

void StdoutCapture::stop() {
    if (!running_) return;
    std::fflush(stdout);
    ::dup2(saved_, 1);  // closes the pipe's last write end: the reader sees its end
    reader_.join();
    ::close(read_end_);
    ::close(saved_);
    saved_ = read_end_ = -1;
    running_ = false;
}

StdoutToStderr::StdoutToStderr() {
    std::fflush(stdout);
    keep_error_ = std::ferror(stdout) != 0;
    saved_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (saved_ != -1 && ::dup2(2, 1) == -1) {
        ::close(saved_);
        saved_ = -1;
    }
}

StdoutToStderr::~StdoutToStderr() {
    if (saved_ == -1) return;
    std::fflush(stdout);
    // A write error from here on was standard error's, not standard output's.
    if (!keep_error_) std::clearerr(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
}

}  // namespace unitctl::os
