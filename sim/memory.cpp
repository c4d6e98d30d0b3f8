// SPDX-License-Identifier: MIT
#include "memory.h"

#include <fcntl.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>

namespace unithid::sim {

// The memory file is read and written at 64-bit offsets: the unit's
// addresses reach 4 GiB, and an offset cut to 32 signed bits would send
// every access at 2 GiB and above elsewhere, or nowhere. The file is open in
// binary mode, so bytes go to disk as they are.
namespace {

#ifdef _WIN32
// No pread/pwrite here: a seek, then a read or write. Only one thread uses
// a memory at a time.
int open_memory_file(const std::string& path) {
    return ::_open(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
void close_memory_file(int fd) { ::_close(fd); }
long long read_at(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
    if (::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
    return ::_read(fd, out, static_cast<unsigned>(std::min<std::size_t>(n, INT_MAX)));
}
long long write_at(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset) {
    if (::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(n, INT_MAX)));
}
#else
static_assert(sizeof(off_t) >= 8, "the memory file needs 64-bit file offsets (_FILE_OFFSET_BITS=64)");
int open_memory_file(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}
void close_memory_file(int fd) { ::close(fd); }
long long read_at(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
    return ::pread(fd, out, n, static_cast<off_t>(offset));
}
long long write_at(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset) {
    return ::pwrite(fd, data, n, static_cast<off_t>(offset));
}
#endif

}  // namespace

// Page by page: a transfer touches each page of its range once.
void SparseMemory::read(std::uint32_t address, std::uint8_t* out, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
        const auto a = static_cast<std::uint32_t>(address + done);
        const std::size_t n = std::min<std::size_t>(length - done, kPage - a % kPage);
        const auto page = pages_.find(a / kPage);
        if (page == pages_.end()) std::memset(out + done, kErased, n);
        else std::memcpy(out + done, page->second.data() + a % kPage, n);
        done += n;
    }
}

// All or nothing: every page the write needs is made first, so that when
// one cannot be made (std::bad_alloc) nothing is written; a page made but
// not written reads as erased, as it did before.
void SparseMemory::write(std::uint32_t address, const std::uint8_t* data, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
        const auto a = static_cast<std::uint32_t>(address + done);
        const std::size_t n = std::min<std::size_t>(length - done, kPage - a % kPage);
        auto [page, fresh] = pages_.try_emplace(a / kPage);
        if (fresh) page->second.fill(kErased);
        done += n;
    }
    for (std::size_t done = 0; done < length;) {
        const auto a = static_cast<std::uint32_t>(address + done);
        const std::size_t n = std::min<std::size_t>(length - done, kPage - a % kPage);
        std::memcpy(pages_.find(a / kPage)->second.data() + a % kPage, data + done, n);
        done += n;
    }
}

FileMemory::FileMemory(const std::string& path) {
    fd_ = open_memory_file(path);
}

FileMemory::~FileMemory() {
    if (fd_ >= 0) close_memory_file(fd_);
}

// Split at the wrap of the address space, so each piece is contiguous.
template <typename Piece>
static void by_piece(std::uint32_t address, std::size_t length, Piece piece) {
    std::size_t done = 0;
    while (done < length) {
        const auto a = static_cast<std::uint32_t>(address + done);
        const std::uint64_t to_wrap = (std::uint64_t{1} << 32) - a;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, to_wrap));
        piece(a, done, n);
        done += n;
    }
}

void FileMemory::read(std::uint32_t address, std::uint8_t* out, std::size_t length) {
    by_piece(address, length, [&](std::uint32_t a, std::size_t at, std::size_t n) {
        std::memset(out + at, kErased, n);
        std::size_t got = 0;
        while (got < n) {
            const long long r = read_at(fd_, out + at + got, n - got, std::uint64_t{a} + got);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
    });
}

void FileMemory::write(std::uint32_t address, const std::uint8_t* data, std::size_t length) {
    by_piece(address, length, [&](std::uint32_t a, std::size_t at, std::size_t n) {
        std::size_t put = 0;
        while (put < n) {
            const long long w = write_at(fd_, data + at + put, n - put, std::uint64_t{a} + put);
            if (w <= 0) return;
            put += static_cast<std::size_t>(w);
        }
    });
}

}  // namespace unithid::sim
