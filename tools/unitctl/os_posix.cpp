// SPDX-License-Identifier: MIT
// unitctl's system layer for Linux and other POSIX systems.
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/unitctl/os.h"

namespace unitctl::os {

bool prepare_process() {
    for (int fd = 1; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_WRONLY);
        if (opened == -1) return false;
        // Below `fd` only descriptor 0 can be free, and then it is the one
        // the open took: moved up, and left closed again.
        if (opened != fd) {
            if (::dup2(opened, fd) == -1) return false;
            ::close(opened);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Past the file size limit (ulimit -f) a write fails with EFBIG, which
    // is said, instead of the process ending with SIGXFSZ.
    ::signal(SIGXFSZ, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return true;
}

namespace {
void (*interrupt_handler)() = nullptr;
extern "C" void on_sigint(int) {
    // The signal may land between a failed call and the code that reads its errno, so the handler
    // leaves errno as it found it.
    const int saved = errno;
    if (interrupt_handler != nullptr) interrupt_handler();
    errno = saved;
}
}  // namespace

void on_interrupt(void (*handler)()) {
    // Stored before the signal action is installed, so the first Ctrl-C already finds it.
    interrupt_handler = handler;
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    // Interrupted calls such as a blocking read are resumed where the system can, rather than
    // failing with EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
}

void exit_now(const char* message, int status) {
    if (message != nullptr) {
        // write and _exit may be used in a signal handler; stdio may not, as the signal could have
        // interrupted it halfway. No newline is added to the message.
        const ssize_t ignored = ::write(2, message, std::strlen(message));
        (void)ignored;
    }
    ::_exit(status);
}

void remove_now(const char* path) { ::unlink(path); }

void binary_mode(int) {}

// The carriage return goes to column one, and the escape sequence then erases from there to the
// end of the line.
std::string clear_line(int) { return "\r\033[K"; }

bool cursor_moves(int fd) { return is_terminal(fd); }

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

int terminal_width(int fd) {
    winsize size{};
    // Some terminals answer with zero columns, which counts as unknown, like a failed query.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 0;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // A write may take only part: if 4 of 10 bytes go out, the next round starts at the fifth
        // with 6 left. EINTR means nothing was written, so the same piece is tried again.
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

std::tm utc(std::time_t seconds) {
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

const char* real_library_name() { return "libunithid.so.1"; }
const char* sim_library_name() { return "libunithid-sim.so.1"; }
const char* hidapi_library_name() { return "libhidapi-hidraw.so.0"; }

void* load_library(const std::string& path, std::string& error) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's names from serving libraries loaded later. A path without a slash starts
    // the loader's search.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read once into a variable, since dlerror clears the message it returns.
        const char* e = ::dlerror();
        error = e != nullptr ? e : path;
    }
    return handle;
}

void* find_symbol(void* library, const char* name) {
    ::dlerror();
    // dlsym also searches the library's dependencies, which is why resolve goes on to ask
    // symbol_file where the address lies.
    return ::dlsym(library, name);
}

std::string library_file(void* library) {
    link_map* map = nullptr;
    // An empty result makes the caller keep the name it asked the loader for.
    if (::dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        map->l_name[0] != '\0')
        return map->l_name;
    return {};
}

std::string symbol_file(void* symbol) {
    Dl_info where{};
    if (symbol != nullptr && ::dladdr(symbol, &where) != 0 && where.dli_fname != nullptr)
        return where.dli_fname;
    return {};
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    // Device and inode see through links and different spellings. If either file cannot be
    // examined, only identical text counts as the same.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return a == b;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A shared library's file is NAME.so.MAJOR.MINOR.PATCH, its links name less.
std::string library_version(const std::string& file) {
    // The links are followed first, since a name such as libx.so.0 holds only part of the version.
    // If it leads to libx.so.0.14.0, the text after ".so." gives "0.14.0"; anything but digits and
    // dots there gives an empty string.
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
    // readlink adds no terminator, so the string is built from the returned length. Without /proc
    // the result is empty, and candidates leaves out the directories based on it.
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
    // realpath allocated this buffer with malloc; the copy in `out` outlives it.
    std::free(real);
    return out;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

char path_separator() { return '/'; }

bool is_special_file(const std::string& path) {
    struct stat st {};
    // A path that is not there is not special, so a new target counts as an ordinary file.
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_standard_output(const std::string& path) {
    struct stat a {}, b {};
    // Comparing the files themselves also catches a regular file that standard output was
    // redirected to.
    return ::stat(path.c_str(), &a) == 0 && ::fstat(1, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_special(const std::string& path) {
    // Non-blocking only for the open itself: a FIFO without a reader is
    // ENXIO at once; writes wait for the reader as usual.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd == -1) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int open_stream(const std::string& path) {
    if (path == "-") return ::fcntl(0, F_GETFD) == -1 ? -1 : 0;
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

long read_some(int fd, void* buffer, std::size_t size) { return static_cast<long>(::read(fd, buffer, size)); }

void close_fd(int fd) {
    if (fd > 2) ::close(fd);
}

int make_spool(std::string& path, std::string& remove) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    remove.clear();
#ifdef O_TMPFILE
    // Unnamed: nothing is left behind, whatever ends the tool.
    const int unnamed = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed != -1 && ::access("/proc/self/fd", X_OK) == 0) {
        path = "/proc/self/fd/" + std::to_string(unnamed);
        return unnamed;
    }
    if (unnamed != -1) ::close(unnamed);
#endif
    std::string pattern = dir + "/.unitctl-input-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd == -1) return -1;
    path = remove = buf.data();
    return fd;
}

std::string try_open_node(const std::string& path, bool& denied) {
    denied = false;
    // Non-blocking, so the probe does not wait on a node whose open would block.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd != -1) {
        ::close(fd);
        return {};
    }
    const int e = errno;
    // Other failures, such as a missing node, leave `denied` false and are told apart by the text
    // alone.
    denied = e == EACCES || e == EPERM;
    return std::strerror(e);
}

}  // namespace unitctl::os
