// SPDX-License-Identifier: MIT
// Helpers that tests share: a scratch directory, whole files, counting open
// descriptors, whether the build is sanitised, and running a body in a
// forked child (POSIX only).
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#include <stdlib.h>
// Lean: the full <windows.h> brings Winsock's connect, which clashes with
// the device's.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define UNITHID_TEST_SANITISED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNITHID_TEST_SANITISED 1
#endif
#endif

namespace unithid::testing {

using Bytes = std::vector<std::uint8_t>;

// Whether this build runs under AddressSanitizer, whose allocator neither
// fails politely nor frees at once.
#ifdef UNITHID_TEST_SANITISED
inline constexpr bool kSanitised = true;
#else
inline constexpr bool kSanitised = false;
#endif

// A fresh directory under gtest's temporary directory, removed with all it
// holds (permissions restored first) when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "unithid") {
        std::string pattern = ::testing::TempDir() + tag + "_XXXXXX";
#ifdef _WIN32
        // No mkdtemp: a unique name, then the directory, which must be new.
        std::error_code error;
        if (::_mktemp_s(pattern.data(), pattern.size() + 1) != 0 ||
            !std::filesystem::create_directory(pattern, error)) {
            ADD_FAILURE() << "no new directory " << pattern << ": " << error.message();
            return;
        }
#else
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
            return;
        }
#endif
        path_ = pattern;
    }
    ~TempDir() { remove(); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Removes everything in the directory, keeping the directory.
    void clear() const {
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(path_, ignored)) {
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
            std::filesystem::remove_all(e.path(), ignored);
        }
    }
    void remove() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        clear();
        std::filesystem::remove_all(path_, ignored);
        path_.clear();
    }

private:
    std::string path_;
};

inline Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(f.good()) << path;
}

// The descriptors this process has open now. On Windows: its handles of
// files, pipes and character devices, probed one by one (the library keeps
// files as handles, not C run-time descriptors; under Wine the process's
// handle count reads 0 and /proc shows Wine's own descriptors). Handles of
// other kinds (threads, events) come and go with Wine's own work and are
// not counted. Handles are numbered from the lowest free multiple of 4, so
// a leaked one lands well below the limit probed.
inline std::size_t open_descriptors() {
    std::size_t n = 0;
#ifdef _WIN32
    for (std::uintptr_t h = 4; h < 4096; h += 4) {
        const auto handle = reinterpret_cast<HANDLE>(h);
        DWORD flags = 0;
        if (::GetHandleInformation(handle, &flags) && ::GetFileType(handle) != FILE_TYPE_UNKNOWN) ++n;
    }
#else
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
#endif
    return n;
}

#ifndef _WIN32

// A forked child's end and what it printed on standard output.
struct ChildRun {
    // By _exit, with `result` its status as a signed byte. False also when
    // no child could be started (`output` then says why).
    bool exited = false;
    int result = 0;
    int signal = 0;       // the signal that ended it, when it did not exit
    std::string output;
};

// Runs `body` in a forked child with its standard output collected; the
// child exits with body's result. For what must not touch the test process:
// process-wide limits, closed standard descriptors, a fatal signal.
inline ChildRun run_in_child(const std::function<int()>& body) {
    ChildRun run;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        run.output = "pipe failed";
        return run;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Not a child's end: nothing ran, so nothing may pass.
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        run.output = std::string("fork failed: ") + std::strerror(errno);
        return run;
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[1]);
        const int result = body();
        std::fflush(stdout);
        ::_exit(result & 0xFF);
    }
    ::close(pipe_fds[1]);
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) run.output.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exited = WIFEXITED(status);
    if (run.exited)
        run.result = static_cast<std::int8_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}
#endif  // run_in_child: POSIX only (fork)

}  // namespace unithid::testing
