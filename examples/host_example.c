/* SPDX-License-Identifier: MIT */
/*
 * A host program over the unithid library, in plain C99: open the unit, set
 * its clock, send it a message, copy a memory image to the unit and back,
 * and close it.
 *
 *   host_example SCRATCH_DIR
 *
 * Run it against the simulated unit without rebuilding it:
 *   LD_PRELOAD=libunithid-sim.so.1 host_example /tmp
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unithid.h>

#define IMAGE_SIZE 6000u
#define IMAGE_ADDRESS 0x0F80u /* the image crosses two page boundaries */

static int write_image(const char *path, const unsigned char *data, size_t size) {
    FILE *f = fopen(path, "wb");
    int ok = f != NULL && fwrite(data, 1, size, f) == size;
    if (f != NULL && fclose(f) != 0) ok = 0;
    return ok;
}

static int same_as(const char *path, const unsigned char *data, size_t size) {
    unsigned char back[IMAGE_SIZE + 1];
    FILE *f = fopen(path, "rb");
    size_t got;
    if (f == NULL) return 0;
    got = fread(back, 1, sizeof back, f);
    fclose(f);
    return got == size && memcmp(back, data, size) == 0;
}

int main(int argc, char **argv) {
    static unsigned char image[IMAGE_SIZE];
    char out_path[4096], back_path[4096];
    int32_t result;
    size_t i;

    if (argc != 2) {
        fprintf(stderr, "usage: %s SCRATCH_DIR\n", argv[0]);
        return 2;
    }
    snprintf(out_path, sizeof out_path, "%s/host_example_out.bin", argv[1]);
    snprintf(back_path, sizeof back_path, "%s/host_example_back.bin", argv[1]);
    for (i = 0; i < IMAGE_SIZE; ++i) image[i] = (unsigned char)(i * 31u + 7u);
    if (!write_image(out_path, image, IMAGE_SIZE)) {
        fprintf(stderr, "cannot write %s\n", out_path);
        return 1;
    }

    if (connect() != 0) {
        fprintf(stderr, "no unit could be opened\n");
        return 1;
    }
    result = rtc_update();
    if (result == 0) result = send_message(0x01020304u, 0xA0B0C0D0u);
    if (result == 0) result = write_from_file(out_path, IMAGE_ADDRESS);
    if (result == 0) result = read_to_file(back_path, IMAGE_ADDRESS, IMAGE_SIZE);
    disconnect();
    fflush(stdout); /* the library's own lines, before ours */

    if (result != 0) {
        fprintf(stderr, "the unit reported a failure: result %d\n", (int)result);
        return 1;
    }
    if (!same_as(back_path, image, IMAGE_SIZE)) {
        fprintf(stderr, "the image read back differs from the one written\n");
        return 1;
    }
    printf("host_example: clock set, message sent, %u bytes written and read back\n", IMAGE_SIZE);
    remove(out_path);
    remove(back_path);
    return 0;
}
