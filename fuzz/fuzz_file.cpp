// SPDX-License-Identifier: MIT
// Fuzz target: file transfers through the exports (and so their call lock)
// against a unit that answers anything. The input picks each transfer
// (direction, address, size, the file's content, the path: the image
// itself, a link or a chain of links to it, a directory, a missing
// directory) and everything the unit sends back. Besides the results, it
// checks what is on disk: a read that fails leaves the earlier image
// exactly as it was (or no file where there was none), a read that
// succeeds leaves an image of the size asked for where the links lead, the
// links stay links, and no temporary file is ever left behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scripted_unit.h"
#include "session/legacy_session.h"
#include "unithid.h"

using unithid::pHID;
namespace fz = unithid::fuzz;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::string directory;
std::string image_path;   // where read_to_file's image lands
std::string source_path;  // what write_from_file reads
// The paths handed to read_to_file, by the kind the input picks (the top
// bits of the address, so that the seeds' small addresses keep the image
// itself): the image, a link to it, a chain of two links, a directory, a
// name in a missing directory.
std::string paths[5];
constexpr std::size_t kFixedEntries = 4;  // the source, the two links, the directory

bool read_file(const std::string& path, std::vector<std::uint8_t>& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    ::close(fd);
    return true;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    require(fd >= 0);
    require(::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()));
    ::close(fd);
}

// Names in the directory besides "." and "..".
std::size_t entries() {
    DIR* d = ::opendir(directory.c_str());
    require(d != nullptr);
    std::size_t n = 0;
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    ::closedir(d);
    return n;
}

void read_transfer() {
    const std::uint8_t shape = fz::take();
    const std::uint32_t address = fz::take32();
    std::uint32_t size = fz::take16();
    if (shape & 2) size += 65535 - 200;  // around the chunk boundary
    if ((shape & 0x0C) == 0x0C) size = 2 * 65535 + (size & 0xFF);

    const bool existed = (shape & 1) != 0;
    std::vector<std::uint8_t> before;
    if (existed) {
        before.assign(1 + (shape >> 4), static_cast<std::uint8_t>(shape));
        write_file(image_path, before);
    } else {
        ::unlink(image_path.c_str());
    }
    const std::size_t kind = (address >> 28) % 5;
    const bool refused = kind >= 3;
    const std::int32_t r = ::read_to_file(paths[kind].c_str(), address, size);
    require(r >= -1 && r <= 255);
    require(!refused || r == -1);

    std::vector<std::uint8_t> after;
    const bool present = read_file(image_path, after);
    if (r == 0) {
        require(present && after.size() == size);
    } else if (existed) {
        require(present && after == before);
    } else {
        require(!present);
    }
    struct stat link {};
    require(::lstat(paths[1].c_str(), &link) == 0 && S_ISLNK(link.st_mode));
    require(entries() == (present ? 1u : 0u) + kFixedEntries);
}

void write_transfer() {
    const std::uint32_t address = fz::take32();
    const std::uint8_t shape = fz::take();
    std::size_t length = (static_cast<std::size_t>(fz::take()) << 4) | (shape & 0x0F);
    if (shape & 0x10) length += 4096 - 64;  // around a page
    std::vector<std::uint8_t> content(length);
    for (auto& b : content) b = fz::take(0x69);
    write_file(source_path, content);
    const std::int32_t r = ::write_from_file(source_path.c_str(), address);
    require(r >= -1 && r <= 255);
}

}  // namespace

void fz::set_up_target() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/fuzz_file.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    require(::mkdtemp(name.data()) != nullptr);
    directory = name.data();
    image_path = directory + "/image.bin";
    source_path = directory + "/source.bin";
    write_file(source_path, {});
    paths[0] = image_path;
    paths[1] = directory + "/link.bin";
    paths[2] = directory + "/chain.bin";
    paths[3] = directory + "/folder";
    paths[4] = directory + "/missing/image.bin";
    require(::symlink("image.bin", paths[1].c_str()) == 0);
    require(::symlink("link.bin", paths[2].c_str()) == 0);
    require(::mkdir(paths[3].c_str(), 0755) == 0);
    // Removed when the run ends normally; after a crash it stays, with the
    // files of the input that crashed.
    std::atexit([] {
        ::unlink(image_path.c_str());
        ::unlink(source_path.c_str());
        ::unlink(paths[1].c_str());
        ::unlink(paths[2].c_str());
        ::rmdir(paths[3].c_str());
        ::rmdir(directory.c_str());
    });
}

void fz::run_target() {
    require(::connect() == 0);
    for (int i = 0; i < 3 && !fz::exhausted(); ++i) {
        if (fz::take() & 1) write_transfer();
        else read_transfer();
        require(pHID.is_open());
    }
    ::disconnect();
}
