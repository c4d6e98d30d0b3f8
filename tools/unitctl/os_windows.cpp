// SPDX-License-Identifier: MIT
// unitctl's system layer for Windows (built with mingw-w64).
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/unitctl/os.h"

namespace unitctl::os {

// Gives the rest of unitctl its system calls on Windows: setting up and writing to descriptors,
// asking about the console, loading a DLL and explaining why it did not load, and checking paths,
// files and device nodes. The functions keep nothing between calls except the interrupt handler,
// which on_interrupt stores and the console's control thread calls. prepare_process has to run
// before anything is printed, because it fills closed output descriptors and changes the buffering
// of stdout.
bool prepare_process() {
    for (int fd = 1; fd <= 2; ++fd) {
        // -1: not open; -2: open but tied to no stream (no console).
        const intptr_t handle = ::_get_osfhandle(fd);
        // An open descriptor is left alone. A closed one is filled with NUL, since otherwise the
        // next file opened could be given number 1 or 2 and receive the tool's output.
        if (handle != -1 && handle != -2) continue;
        const int opened = ::_open("NUL", _O_WRONLY);
        if (opened == -1) return false;
        // _open returns the lowest free descriptor, which may be fd itself; closing it then would
        // undo the work. Any other number is copied onto fd and the extra one closed.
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

namespace {
void (*interrupt_handler)() = nullptr;
// Runs on a thread of its own that the console starts for each event.
BOOL WINAPI on_control(DWORD event) {
    // Close, logoff and shutdown events are passed on with FALSE, so the default handler still
    // ends the process for them.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (interrupt_handler != nullptr) interrupt_handler();
    return TRUE;
}
}  // namespace

void on_interrupt(void (*handler)()) {
    // Stored before the registration, so an event that comes right after it finds the handler in
    // place.
    interrupt_handler = handler;
    ::SetConsoleCtrlHandler(on_control, TRUE);
}

void exit_now(const char* message, int status) {
    // Goes past stdio and leaves with _exit, so no stream lock is waited for and no destructors or
    // atexit handlers run, whatever other threads are doing.
    if (message != nullptr) ::_write(2, message, static_cast<unsigned>(std::strlen(message)));
    ::_exit(status);
}

void remove_now(const char* path) { ::DeleteFileA(path); }

// In text mode the C run-time would turn "\n" into "\r\n" on output and take Ctrl-Z as the end of
// input.
void binary_mode(int fd) { ::_setmode(fd, _O_BINARY); }

bool is_terminal(int fd) { return ::_isatty(fd) != 0; }

// The width of the visible window, not of the buffer behind it, or 0 when fd is no console. Both
// edges are inclusive: Left 0 and Right 79 make 80 columns.
int terminal_width(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(handle, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 0;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // _write returns an int, so a large buffer goes out in pieces: 150000 bytes leave as
        // 65536, 65536 and 18928. A short write only moves data forward, and the loop sends the
        // rest.
        const unsigned chunk = size > 65536 ? 65536u : static_cast<unsigned>(size);
        const int n = ::_write(fd, data, chunk);
        if (n < 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Consoles without escape sequences: spaces over the whole width.
std::string clear_line(int fd) {
    // One column less than the width keeps the cursor from wrapping, after which the last "\r"
    // would return to the wrong line. 120 columns give 119 spaces; an unknown width gives 79.
    const int w = terminal_width(fd);
    return "\r" + std::string(static_cast<std::size_t>(w > 1 ? w - 1 : 79), ' ') + "\r";
}

// Only a console that takes ANSI sequences already (its virtual terminal
// processing on, as Windows Terminal has it); the tool does not switch it.
bool cursor_moves(int fd) {
    if (!is_terminal(fd)) return false;
    DWORD mode = 0;
    const HANDLE h = ::GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    return ::GetConsoleMode(h, &mode) != 0 && (mode & 0x0004) != 0;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
}

std::string error_text(int error) { return std::strerror(error); }

std::tm utc(std::time_t seconds) {
    std::tm parts{};
    // The Microsoft argument order, result first, which is the reverse of the C11 function of this
    // name.
    gmtime_s(&parts, &seconds);
    return parts;
}

const char* real_library_name() { return "unithid.dll"; }
const char* sim_library_name() { return "unithid-sim.dll"; }
const char* hidapi_library_name() { return "hidapi.dll"; }

namespace {

std::string last_error_text(DWORD code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so LocalFree has to release it. IGNORE_INSERTS leaves marks such as %1 as they are,
    // since no arguments are passed for them.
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
        // A path that was cut returns the buffer's full size, so only a smaller count is a whole
        // path. Otherwise the buffer doubles: 260, 520, 1040. A null module means the running
        // executable.
        const DWORD n = ::GetModuleFileNameA(module, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

namespace {

// Why a DLL that is there did not load: the DLL it needs most, hidapi.dll,
// missing beside it and on the search path, or another.
std::string missing_dependency(const std::string& path) {
    // Mapping the file as data resolves none of its imports, so this works even when a DLL it
    // needs is missing. If it fails too, the empty result makes load_library use the system's own
    // text.
    HMODULE data = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (data == nullptr) return {};
    const std::string file = module_file(data);
    ::FreeLibrary(data);
    const auto slash = file.find_last_of("\\/");
    const std::string beside = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) +
                               hidapi_library_name();
    HMODULE hidapi = ::LoadLibraryExA(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (hidapi == nullptr) hidapi = ::LoadLibraryA(hidapi_library_name());
    if (hidapi != nullptr) {
        ::FreeLibrary(hidapi);
        return path + ": a DLL it needs was not found";
    }
    return path + ": it needs " + hidapi_library_name() + ", which was not found (beside it, beside the tool or on PATH)";
}

}  // namespace

void* load_library(const std::string& path, std::string& error) {
    HMODULE module = ::LoadLibraryA(path.c_str());
    if (module == nullptr) {
        // Read at once, because the probing in missing_dependency makes calls that overwrite the
        // thread's last error.
        const DWORD code = ::GetLastError();
        error = code == ERROR_MOD_NOT_FOUND ? missing_dependency(path) : std::string();
        if (error.empty()) error = path + ": " + last_error_text(code);
    }
    return reinterpret_cast<void*>(module);
}

void* find_symbol(void* library, const char* name) {
    FARPROC proc = ::GetProcAddress(static_cast<HMODULE>(library), name);
    void* out = nullptr;
    static_assert(sizeof out == sizeof proc, "function and data pointers differ in size");
    // The bytes are copied because C++ only conditionally supports a cast from a function pointer
    // to void*. A symbol that was not found stays null.
    std::memcpy(&out, &proc, sizeof out);
    return out;
}

std::string library_file(void* library) { return module_file(static_cast<HMODULE>(library)); }

std::string symbol_file(void* symbol) {
    HMODULE module = nullptr;
    // The reference count is left unchanged, so there is no module handle to free afterwards.
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCSTR>(symbol), &module))
        return {};
    return module_file(module);
}

bool same_file(const std::string& a, const std::string& b) {
    const auto fa = real_path(a), fb = real_path(b);
    return fa && fb && ::_stricmp(fa->c_str(), fb->c_str()) == 0;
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
    // Each DWORD packs two parts of the version: 0x00010002 and 0x00030004 give "1.2.3", and the
    // fourth part is left out.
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
    // Only makes the path absolute, without looking at the disk, hence the exists() check below.
    // Given a null buffer it allocates the result, which free() releases.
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

bool is_special_file(const std::string& path) {
    struct _stat64 st {};
    // A path that cannot be examined is not special, but a directory is, being no regular file.
    return ::_stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG;
}

bool is_directory(const std::string& path) {
    const DWORD a = ::GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows has no name for standard output's file but "-", which the tool
// takes itself.
bool is_standard_output(const std::string&) { return false; }

int open_special(const std::string& path) {
    return ::_open(path.c_str(), _O_WRONLY | _O_BINARY);
}

int open_stream(const std::string& path) {
    if (path == "-") {
        binary_mode(0);
        return 0;
    }
    return ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
}

// Pipes and consoles are read as they come: a read waits, and a second
// Ctrl-C ends the tool there.
bool wait_readable(int, int) { return true; }

long read_some(int fd, void* buffer, std::size_t size) {
    return static_cast<long>(::_read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 20))));
}

void close_fd(int fd) {
    if (fd > 2) ::_close(fd);
}

int make_spool(std::string& path, std::string& remove) {
    char dir[MAX_PATH + 1];
    // A result as large as the buffer or larger is the size needed, not a path, so it falls back
    // to the current directory just as a failure does.
    const DWORD n = ::GetTempPathA(sizeof dir, dir);
    const std::string base = n > 0 && n < sizeof dir ? std::string(dir, n) : std::string(".\\");
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = base + "unitctl-input-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                      std::to_string(attempt);
        // _O_EXCL refuses a name that exists, so a file left by an earlier process with the same
        // id is passed over, not overwritten. Any error but EEXIST ends the search at once.
        const int fd = ::_open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd == -1 && errno == EEXIST) continue;
        if (fd != -1) path = remove = candidate;
        return fd;
    }
    errno = EEXIST;
    return -1;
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

}  // namespace unitctl::os
