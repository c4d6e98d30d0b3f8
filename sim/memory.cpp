// SPDX-License-Identifier: MIT
#include "memory.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace unithid::sim {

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

void SparseMemory::write(std::uint32_t address, const std::uint8_t* data, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
        const auto a = static_cast<std::uint32_t>(address + done);
        const std::size_t n = std::min<std::size_t>(length - done, kPage - a % kPage);
        auto [page, fresh] = pages_.try_emplace(a / kPage);
        if (fresh) page->second.fill(kErased);
        std::memcpy(page->second.data() + a % kPage, data + done, n);
        done += n;
    }
}

FileMemory::FileMemory(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

FileMemory::~FileMemory() {
    if (fd_ >= 0) ::close(fd_);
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
            const ssize_t r = ::pread(fd_, out + at + got, n - got, static_cast<off_t>(a + got));
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
    });
}

void FileMemory::write(std::uint32_t address, const std::uint8_t* data, std::size_t length) {
    by_piece(address, length, [&](std::uint32_t a, std::size_t at, std::size_t n) {
        std::size_t put = 0;
        while (put < n) {
            const ssize_t w = ::pwrite(fd_, data + at + put, n - put, static_cast<off_t>(a + put));
            if (w <= 0) return;
            put += static_cast<std::size_t>(w);
        }
    });
}

}  // namespace unithid::sim
