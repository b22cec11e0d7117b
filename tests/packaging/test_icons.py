"""The PNG sizes of the icon are renderings of its SVG at those sizes.

They are kept in the tree (packaging/icons/render.sh makes them); this
catches an SVG edited without rendering them again, or a PNG in the wrong
size's folder.

    python3 test_icons.py --icons packaging/icons
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SIZES = (48, 128)


def png_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", header[16:24])


class Icons(unittest.TestCase):
    folder = None

    def committed(self, size):
        return os.path.join(self.folder, f"{size}x{size}", "portgrab.png")

    def test_each_png_has_its_folders_size(self):
        for size in SIZES:
            with self.subTest(size=size):
                self.assertEqual(png_size(self.committed(size)), (size, size))

    def test_each_png_shows_what_the_svg_renders_at_that_size(self):
        svg = os.path.join(self.folder, "portgrab.svg")
        with tempfile.TemporaryDirectory() as scratch:
            for size in SIZES:
                with self.subTest(size=size):
                    fresh = os.path.join(scratch, f"{size}.png")
                    subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), svg, "-o", fresh],
                                   check=True)
                    # Counts the pixels that differ by more than rounding would.
                    compared = subprocess.run(["compare", "-metric", "AE", "-fuzz", "1%",
                                               self.committed(size), fresh, "null:"],
                                              capture_output=True, text=True)
                    self.assertEqual(compared.stderr.strip(), "0")


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--icons", required=True, help="the folder with the SVG and the PNG sizes")
    options, rest = parser.parse_known_args()
    Icons.folder = os.path.abspath(options.icons)
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
