// SPDX-License-Identifier: MIT
// unitctl's system layer for Windows (built with mingw-w64). The library and
// the tool share the C run-time's descriptors, so the library's printf
// follows descriptor 1 wherever the tool points it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/unitctl/os.h"

namespace unitctl::os {

bool prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        // -1: not open; -2: open but tied to no stream (no console).
        const intptr_t handle = ::_get_osfhandle(fd);
        if (handle != -1 && handle != -2) continue;
        const int opened = ::_open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened == -1) return false;
        if (opened != fd) {
            if (::_dup2(opened, fd) == -1) return false;
            ::_close(opened);
        }
    }
    // No SIGPIPE here: a write to a pipe whose reader left fails with EPIPE.
    // The C run-time has no line buffering (_IOLBF is full buffering), so
    // standard output is unbuffered: each line leaves as it is printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return true;
}

bool is_terminal(int fd) { return ::_isatty(fd) != 0; }

int terminal_width(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(handle, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 0;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const unsigned chunk = size > 65536 ? 65536u : static_cast<unsigned>(size);
        const int n = ::_write(fd, data, chunk);
        if (n < 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string error_text(int error) { return std::strerror(error); }

const char* real_library_name() { return "unithid.dll"; }
const char* sim_library_name() { return "unithid-sim.dll"; }
const char* hidapi_library_name() { return "hidapi.dll"; }

namespace {

std::string last_error_text(DWORD code) {
    char* text = nullptr;
    const DWORD n = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
    if (text != nullptr) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out;
}

std::string module_file(HMODULE module) {
    std::vector<char> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameA(module, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

void* load_library(const std::string& path, std::string& error) {
    HMODULE module = ::LoadLibraryA(path.c_str());
    if (module == nullptr) error = path + ": " + last_error_text(::GetLastError());
    return reinterpret_cast<void*>(module);
}

void* find_symbol(void* library, const char* name) {
    FARPROC proc = ::GetProcAddress(static_cast<HMODULE>(library), name);
    void* out = nullptr;
    static_assert(sizeof out == sizeof proc, "function and data pointers differ in size");
    std::memcpy(&out, &proc, sizeof out);
    return out;
}

std::string loaded_file(void* library, void* /*symbol*/) {
    return module_file(static_cast<HMODULE>(library));
}

std::string library_version(const std::string& file) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(file.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<char> data(size);
    if (!::GetFileVersionInfoA(file.c_str(), 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!::VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) ||
        info == nullptr)
        return {};
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS));
}

std::string own_directory() {
    const std::string path = module_file(nullptr);
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::optional<std::string> real_path(const std::string& path) {
    char* full = ::_fullpath(nullptr, path.c_str(), 0);
    if (full == nullptr) return std::nullopt;
    std::string out(full);
    std::free(full);
    if (!exists(out)) return std::nullopt;
    return out;
}

bool exists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

char path_separator() { return '\\'; }

std::string make_private_directory(std::string& error) {
    char base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) {
        error = "no temporary directory";
        return {};
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string dir = std::string(base) + "unitctl-" +
                                std::to_string(::GetCurrentProcessId()) + "-" +
                                std::to_string(::GetTickCount() + attempt);
        if (::CreateDirectoryA(dir.c_str(), nullptr)) return dir;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            error = dir + ": " + last_error_text(::GetLastError());
            return {};
        }
    }
    error = "cannot make a temporary directory";
    return {};
}

void remove_private_directory(const std::string& dir) {
    if (dir.empty()) return;
    WIN32_FIND_DATAA found{};
    HANDLE search = ::FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..") ::DeleteFileA((dir + "\\" + name).c_str());
        } while (::FindNextFileA(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryA(dir.c_str());
}

std::FILE* create_beside(const std::string& target, std::string& path) {
    const auto slash = target.find_last_of("\\/");
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = dir + "." + name + ".unitctl-" +
                                      std::to_string(::GetCurrentProcessId()) + "-" +
                                      std::to_string(attempt);
        const int fd = ::_open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                               _S_IREAD | _S_IWRITE);
        if (fd == -1) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* file = ::_fdopen(fd, "wb");
        if (file == nullptr) {
            ::_close(fd);
            ::_unlink(candidate.c_str());
            return nullptr;
        }
        path = candidate;
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

bool is_special_file(const std::string& path) {
    struct _stat64 st {};
    return ::_stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG;
}

bool replace_file(const std::string& from, const std::string& to) {
    if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

std::string try_open_node(const std::string& path, bool& denied) {
    denied = false;
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return {};
    }
    const DWORD code = ::GetLastError();
    denied = code == ERROR_ACCESS_DENIED;
    return last_error_text(code);
}

bool StdoutCapture::start(Sink sink) {
    if (running_) return false;
    std::fflush(stdout);
    int fds[2];
    if (::_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) != 0) return false;
    saved_ = ::_dup(1);
    if (saved_ == -1 || ::_dup2(fds[1], 1) == -1) {
        if (saved_ != -1) ::_close(saved_);
        saved_ = -1;
        ::_close(fds[0]);
        ::_close(fds[1]);
        return false;
    }
    ::_close(fds[1]);
    read_end_ = fds[0];
    try {
        reader_ = std::thread([this, sink = std::move(sink)] {
            char buf[4096];
            for (;;) {
                const int n = ::_read(read_end_, buf, sizeof buf);
                if (n <= 0) break;
                sink(buf, static_cast<std::size_t>(n));
            }
        });
    } catch (...) {
        ::_dup2(saved_, 1);
        ::_close(saved_);
        ::_close(read_end_);
        saved_ = read_end_ = -1;
        return false;
    }
    running_ = true;
    return true;
}

void StdoutCapture::stop() {
    if (!running_) return;
    std::fflush(stdout);
    ::_dup2(saved_, 1);
    reader_.join();
    ::_close(read_end_);
    ::_close(saved_);
    saved_ = read_end_ = -1;
    running_ = false;
}

StdoutToStderr::StdoutToStderr() {
    std::fflush(stdout);
    keep_error_ = std::ferror(stdout) != 0;
    saved_ = ::_dup(1);
    if (saved_ != -1 && ::_dup2(2, 1) == -1) {
        ::_close(saved_);
        saved_ = -1;
    }
}

StdoutToStderr::~StdoutToStderr() {
    if (saved_ == -1) return;
    std::fflush(stdout);
    if (!keep_error_) std::clearerr(stdout);
    ::_dup2(saved_, 1);
    ::_close(saved_);
}

}  // namespace unitctl::os
