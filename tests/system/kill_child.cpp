// SPDX-License-Identifier: MIT
// A host that copies one memory image to or from the simulated unit in real
// time, for the kill test to shoot at. Standard output is unbuffered, so
// that whatever it printed before it died has reached the pipe.
//   kill_child read PATH ADDRESS SIZE
//   kill_child write PATH ADDRESS
// Exit status: 0 when the transfer succeeded, 1 when it failed, 2 when the
// unit could not be opened, 3 for a wrong command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
int32_t connect(void);
int32_t read_to_file(const char* path, uint32_t address, uint32_t size);
int32_t write_from_file(const char* path, uint32_t address);
}

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const bool read = argc == 5 && std::strcmp(argv[1], "read") == 0;
    const bool write = argc == 4 && std::strcmp(argv[1], "write") == 0;
    if (!read && !write) return 3;
    if (connect() != 0) return 2;
    std::printf("connected\n");
    const auto address = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0));
    const std::int32_t result =
        read ? read_to_file(argv[2], address,
                            static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 0)))
             : write_from_file(argv[2], address);
    std::printf("result %d\n", static_cast<int>(result));
    return result == 0 ? 0 : 1;
}
