// SPDX-License-Identifier: MIT
// Writes the seed corpus: for each fuzz target, a few inputs in which the
// unit answers as a sound unit does, so that fuzzing starts from complete
// exchanges (checksums included) rather than having to find them.
//   make_fuzz_corpus DIRECTORY   (writes DIRECTORY/{control,memory,file}/*)
// The byte layout is the one fuzz/scripted_unit.cpp and the targets read.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "protocol/lane_checksum.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Seed {
    Bytes b;
    Seed& u8(std::uint8_t v) { b.push_back(v); return *this; }
    Seed& u16(std::uint32_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
    Seed& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Seed& bytes(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
    Seed& write_ok() { return u8(0xFF); }
    // A report at once: kind 4, its length, its content.
    Seed& report(const Bytes& content) { return u8(4).u8(static_cast<std::uint8_t>(content.size())).bytes(content); }
};

Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Bytes data_of(std::size_t n, unsigned seed) {
    Bytes d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i * 29u + seed);
    return d;
}

// A sound memory write of `data`: command, acknowledgement, blocks, checksum.
void sound_write(Seed& s, const Bytes& data) {
    s.write_ok().report({0x55, 0x00});
    for (std::size_t at = 0; at < data.size(); at += 64) s.write_ok();
    s.report(be32(unithid::lane_checksum(data.data(), data.size())));
}

// A sound memory read returning `data`.
void sound_read(Seed& s, const Bytes& data) {
    Bytes ack = {0x55, 0x00};
    const Bytes sum = be32(unithid::lane_checksum(data.data(), data.size()));
    ack.insert(ack.end(), sum.begin(), sum.end());
    s.write_ok().report(ack);
    for (std::size_t at = 0; at < data.size(); at += 64)
        s.report(Bytes(data.begin() + static_cast<long>(at),
                       data.begin() + static_cast<long>(std::min(data.size(), at + 64))));
}

Bytes message(std::uint32_t first, std::uint32_t second) {
    Bytes m = {0x55};
    for (auto v : {first, second})
        for (std::uint8_t x : be32(v)) m.push_back(x);
    m.push_back(0);
    m.push_back(0);
    unsigned sum = 0;
    for (auto x : m) sum += x;
    m.push_back(static_cast<std::uint8_t>((0xFFFF - sum) >> 8));
    m.push_back(static_cast<std::uint8_t>(0xFFFF - sum));
    return m;
}

bool save(const std::string& dir, const std::string& name, const Seed& s) {
    ::mkdir(dir.c_str(), 0755);
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(s.b.data(), 1, s.b.size(), f) == s.b.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    ::mkdir(root.c_str(), 0755);
    bool ok = true;

    {  // control: every operation once, answered soundly
        Seed s;
        s.u32(1000);
        s.u8(2).write_ok();                                   // reset_unit
        s.u8(3).write_ok();                                   // refresh_parameters
        s.u8(4).u8(1);                                        // rtc_update, local time...
        s.u8(5).u8(4).u8(3).u8(22).u8(2).u32(355).u8(11).u32(126).write_ok();
        s.u8(5).u32(0x11223344).u32(0x55667788).write_ok();  // send_message
        s.u8(6).u8(0).report(message(0xDEADBEEF, 7));         // read_message
        s.u8(8).u8(1).write_ok().report({0x55, 0x00}).report({0xBE, 0xEF});
        s.u8(10).u8(0).write_ok().report({0x55, 0x00}).report({0x78, 0x9A, 0x12, 0x34, 0x56});
        s.u8(1).u8(0).u8(1).u8(1);                            // disconnect, connect
        ok &= save(root + "/control", "every-operation", s);

        Seed t;  // the tick counter wraps during a wait
        t.u32(0xFFFFFF00u).u8(6).u8(0).u8(3).u8(200).u8(0).u8(0).report(message(1, 2));
        ok &= save(root + "/control", "wait-across-tick-wrap", t);
    }
    {  // memory: sound writes and reads of a few sizes
        for (const std::uint16_t n : std::initializer_list<std::uint16_t>{0, 1, 64, 200}) {
            const Bytes data = data_of(n, n);
            Seed w;
            w.u32(0).u8(1).u32(0x1F80).u8(3).u16(n).bytes(data);
            sound_write(w, data);
            ok &= save(root + "/memory", "write-" + std::to_string(n), w);
            Seed r;
            r.u32(0).u8(0).u32(0xFFFFFFF0u).u8(3).u16(n);
            sound_read(r, data);
            ok &= save(root + "/memory", "read-" + std::to_string(n), r);
        }
    }
    {  // file: a sound write of two parts and a sound read over an image
        const Bytes content = data_of(0x12 << 4 | 3, 5);  // 291 bytes
        Seed w;
        w.u32(0).u8(1).u32(0x0F80).u8(3).u8(0x12).bytes(content);
        sound_write(w, Bytes(content.begin(), content.begin() + 128));
        sound_write(w, Bytes(content.begin() + 128, content.end()));
        ok &= save(root + "/file", "write-two-parts", w);

        const Bytes image = data_of(300, 9);
        Seed r;
        r.u32(0).u8(0).u8(0x31).u32(0x2000).u16(300);
        sound_read(r, image);
        ok &= save(root + "/file", "read-over-an-image", r);
    }
    return ok ? 0 : 1;
}
