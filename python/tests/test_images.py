# SPDX-License-Identifier: MIT
"""Images through Unit: a HEX image loaded from bytes and from a path, each
byte where its record says and dumped back to the very text; an image at
fault (ImageError with its line, nothing sent); a verify that finds a
difference (ImageMismatchError with the address and both bytes); progress
over the whole image and a cancel from it."""

import os
import tempfile
import unittest

import unithid

_tmp = tempfile.TemporaryDirectory()
TMP = _tmp.name
# As the other tests of this package set the simulated unit up, whichever
# loads the library first.
os.environ.setdefault("UNITHID_SIM_LINK", "none")
os.environ.setdefault("UNITHID_SIM_MEMORY", os.path.join(TMP, "unit.mem"))


def tearDownModule():
    _tmp.cleanup()


def hex_image(base, data):
    """Intel HEX of `data` at `base` (below 64 KiB), 16 bytes a record."""
    lines = []
    for at in range(0, len(data), 16):
        chunk = data[at:at + 16]
        address = base + at
        body = bytes([len(chunk), address >> 8, address & 0xFF, 0]) + chunk
        lines.append(":" + body.hex().upper() + "%02X" % (-sum(body) & 0xFF))
    return ("\n".join(lines + [":00000001FF"]) + "\n").encode()


class ImageTest(unittest.TestCase):
    def setUp(self):
        self.unit = unithid.Unit(sim=True)
        self.addCleanup(self.unit.close)
        self.data = bytes((i * 7 + 3) & 0xFF for i in range(5000))
        self.image = hex_image(0x1000, self.data)

    def test_a_hex_image_from_bytes_and_from_a_path_lands_byte_for_byte(self):
        self.unit.load_image(self.image, verify=True)
        self.assertEqual(self.unit.read_memory(0x1000, len(self.data)), self.data)
        back = os.path.join(TMP, "back.hex")
        self.unit.dump_image(back, 0x1000, len(self.data))
        with open(back, "rb") as f:
            self.assertEqual(f.read(), self.image)
        self.assertEqual(self.unit.dump_image(None, 0x1000, len(self.data), format="ihex"), self.image)
        path = os.path.join(TMP, "fw.hex")
        with open(path, "wb") as f:
            f.write(self.image)
        self.unit.write_memory(0x1000, bytes(len(self.data)))
        self.unit.load_image(path, base=0x20000)
        self.assertEqual(self.unit.read_memory(0x21000, len(self.data)), self.data)
        self.unit.verify_image(bytearray(self.image), base=0x20000)

    def test_an_image_at_fault_names_its_line_and_sends_nothing(self):
        self.unit.write_memory(0x1000, bytes(16))
        lines = self.image.split(b"\n")
        lines[2] = lines[2][:-2] + (b"00" if lines[2][-2:] != b"00" else b"01")  # its checksum wrong
        bad = b"\n".join(lines)
        with self.assertRaises(unithid.ImageError) as caught:
            self.unit.load_image(bad)
        self.assertEqual(caught.exception.result, -14)
        self.assertEqual(caught.exception.line, 3)
        self.assertIn(f"line {caught.exception.line}", caught.exception.reason)
        self.assertEqual(self.unit.read_memory(0x1000, 16), bytes(16))

    def test_a_difference_names_the_first_address_and_both_bytes(self):
        self.unit.load_image(self.image)
        self.unit.write_memory(0x1000 + 4321, bytes([self.data[4321] ^ 0xFF]))
        with self.assertRaises(unithid.ImageMismatchError) as caught:
            self.unit.verify_image(self.image)
        e = caught.exception
        self.assertEqual((e.address, e.unit_byte, e.image_byte), (0x1000 + 4321, self.data[4321] ^ 0xFF,
                                                                  self.data[4321]))

    def test_progress_runs_over_the_whole_image_and_can_cancel(self):
        seen = []
        self.unit.load_image(self.image, verify=True, progress=lambda done, total: seen.append((done, total)))
        self.assertEqual(seen[-1], (2 * len(self.data), 2 * len(self.data)))
        with self.assertRaises(unithid.CancelledError):
            self.unit.load_image(self.image, progress=lambda done, total: done >= 4096)

    def test_arguments_out_of_range_are_refused_before_the_call(self):
        with self.assertRaises(ValueError):
            self.unit.load_image(self.image, format="coff")
        with self.assertRaises(ValueError):
            self.unit.dump_image(None, 0, 16, format="elf")
        with self.assertRaises(ValueError):
            self.unit.dump_image(None, 0xFFFFFFFF, 2)


if __name__ == "__main__":
    unittest.main()
