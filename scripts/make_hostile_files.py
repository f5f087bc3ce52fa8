#!/usr/bin/env python3
"""Writes the largest files the reader limits accept, small on disk, into a folder.

Used by scripts/measure_hostile: every file declares a picture of SIDE x SIDE
pixels (16384 by default, the largest square under the pixel limit) and holds
as little data as its format allows: runs, repeated codes, or rows that
compress to almost nothing; the formats without any packing (Autodesk cels,
raw portable maps) hold the whole picture. Files already present are kept, so
a rerun only measures. The JPEG files are made by a small program against the
system's libjpeg (it needs cc and the libjpeg headers), the LZW TIFF and the
GIF by Pillow (python3-pil), and the Photo-CD file is the sample's (the format
has one size).

usage: scripts/make_hostile_files.py FOLDER [SIDE]
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def targa_rle(side):
    """Run-length Targa, 32 bits, runs of 128 pixels: 8 MB for 16384 x 16384."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, side, side, 32, 0x20)
    return header + bytes([0xFF, 1, 2, 3, 4]) * (side * side // 128)


def targa_empty(_side):
    """Targa image type 0: no picture at all."""
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24, 0x20)


def rle8_rows(side):
    """RLE8 rows of runs of 255 pixels of colour 1, each ended by an end of line."""
    row = bytearray()
    left = side
    while left > 0:
        run = min(255, left)
        row += bytes([run, 1])
        left -= run
    row += b"\0\0"
    return bytes(row) * side + b"\0\1"


def info_header(side, height, compression, size_image):
    return struct.pack("<IiiHHIIiiII", 40, side, height, 1, 8, compression, size_image, 0, 0, 256, 0)


def grey_palette():
    return b"".join(bytes([i, i, i, 0]) for i in range(256))


def bmp_rle8_blank(side):
    """RLE8 BMP that declares the size and ends almost at once: the rest stays blank."""
    # Enough end-of-line codes that the data can reach every row and column.
    data = b"\0\0" * (side // 255 + 2) + b"\0\1"
    dib = info_header(side, side, 1, len(data)) + grey_palette()
    offset = 14 + len(dib)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + dib + data


def icon_rle8(side):
    """Icon of one RLE8 entry of the size, with its AND mask: 33 MB for 16384 x 16384."""
    data = rle8_rows(side)
    mask = bytes(((side + 31) // 32 * 4) * side)
    entry = info_header(side, 2 * side, 1, len(data)) + grey_palette() + data + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 8, len(entry), 6 + 16)
    return directory + entry


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_rgba(side):
    """PNG of 8-bit RGBA rows of zeros: about a megabyte for 16384 x 16384."""
    compressor = zlib.compressobj(9)
    row = bytes(1 + 4 * side)
    compressed = b"".join(compressor.compress(row) for _ in range(side)) + compressor.flush()
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
            png_chunk(b"IDAT", compressed) + png_chunk(b"IEND", b""))


def packbits_row(length):
    """A PackBits row of repeats of 128 bytes (2 bytes each)."""
    return bytes([0x81, 7]) * (length // 128) + (bytes([257 - length % 128, 7]) if length % 128 > 1 else
                                                  bytes([0, 7]) if length % 128 == 1 else b"")


def tiff_packbits(side):
    """Little-endian TIFF, 8-bit RGB, one PackBits strip per 64 rows."""
    rows_per_strip = 64
    strips = (side + rows_per_strip - 1) // rows_per_strip
    strip = packbits_row(3 * side) * rows_per_strip
    tags = []
    # (tag, type, count, value or offset); the arrays follow the directory.
    entries = 10
    ifd_size = 2 + entries * 12 + 4
    arrays_at = 8 + ifd_size
    bits_at = arrays_at
    offsets_at = bits_at + 6
    counts_at = offsets_at + 4 * strips
    data_at = counts_at + 4 * strips
    tags = [(256, 4, 1, side), (257, 4, 1, side), (258, 3, 3, bits_at), (259, 3, 1, 32773), (262, 3, 1, 2),
            (273, 4, strips, offsets_at), (277, 3, 1, 3), (278, 4, 1, rows_per_strip),
            (279, 4, strips, counts_at), (284, 3, 1, 1)]
    out = bytearray(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(tags)))
    for tag, kind, count, value in tags:
        if kind == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0)
    out += struct.pack("<HHH", 8, 8, 8)
    out += b"".join(struct.pack("<I", data_at + i * len(strip)) for i in range(strips))
    out += struct.pack("<I", len(strip)) * strips
    return bytes(out) + strip * strips


def psd_packbits(side):
    """Photoshop file, 8-bit RGB, PackBits rows."""
    row = packbits_row(side)
    header = b"8BPS" + struct.pack(">H6sHIIHH", 1, b"", 3, side, side, 8, 3)
    sections = struct.pack(">III", 0, 0, 0)  # colour mode data, resources, layers
    counts = struct.pack(">H", len(row)) * (3 * side)
    return header + sections + struct.pack(">H", 1) + counts + row * (3 * side)


def gif_short(side):
    """GIF that declares the size and whose data ends after its first pixel."""
    screen = b"GIF89a" + struct.pack("<HHBBB", side, side, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255])
    image = b"," + struct.pack("<HHHHB", 0, 0, side, side, 0)
    # Minimum code size 2: clear (4), pixel 0, end (5), in 3-bit codes.
    return screen + image + bytes([2, 2, 0x44, 0x01, 0]) + b";"


def pcx_rle(side):
    """PCX, 8 bits with a palette, rows of runs of 63 bytes: 8.5 MB for 16384 x 16384."""
    header = struct.pack("<BBBBHHHHHH", 10, 5, 1, 8, 0, 0, side - 1, side - 1, 72, 72) + bytes(48)
    header += struct.pack("<BBHHHH", 0, 1, side, 1, 0, 0) + bytes(54)
    row = bytes([0xFF, 9]) * (side // 63) + (bytes([0xC0 | side % 63, 9]) if side % 63 else b"")
    return header + row * side + b"\x0c" + grey_palette()[:768]


def tiff_lzw(folder, name, side):
    """TIFF, 8-bit RGB, LZW strips of zeros, written by Pillow through libtiff: 6 MB for 16384 x 16384."""
    from PIL import Image
    Image.new("RGB", (side, side)).save(os.path.join(folder, name), compression="tiff_lzw")


def gif_full(folder, name, side):
    """GIF whose LZW data fills every pixel (colour 0), written by Pillow: 0.2 MB for 16384 x 16384."""
    from PIL import Image
    picture = Image.new("P", (side, side))
    picture.putpalette([0, 0, 0, 255, 255, 255] + [0] * 762)
    picture.save(os.path.join(folder, name))


def sgi_rle(side):
    """SGI, run-length, 8-bit RGB: every row runs of 127 in its own place, 13 MB for 16384 x 16384."""
    row = bytes([127, 9]) * (side // 127) + (bytes([side % 127, 9]) if side % 127 else b"") + b"\0"
    header = struct.pack(">HBBHHHHII", 474, 1, 1, 3, side, side, 3, 0, 255).ljust(512, b"\0")
    rows = 3 * side
    data_at = 512 + 8 * rows
    starts = b"".join(struct.pack(">I", data_at + i * len(row)) for i in range(rows))
    lengths = struct.pack(">I", len(row)) * rows
    return header + starts + lengths + row * rows


def rla_rle(side):
    """RLA, 8-bit RGB, each channel of a row runs of 128: 12.7 MB for 16384 x 16384."""
    header = bytearray(740)
    struct.pack_into(">8h", header, 0, 0, side - 1, 0, side - 1, 0, side - 1, 0, side - 1)
    struct.pack_into(">6H", header, 16, 0, 0, 3, 0, 0, 0xFFFE)
    header[580:583] = b"rgb"
    struct.pack_into(">H", header, 658, 8)
    runs = bytes([127, 5]) * (side // 128) + (bytes([side % 128 - 1, 5]) if side % 128 else b"")
    channel = struct.pack(">H", len(runs)) + runs
    scanline = channel * 3
    table = b"".join(struct.pack(">I", 740 + 4 * side + y * len(scanline)) for y in range(side))
    return bytes(header) + table + scanline * side


def psp_zlib(side):
    """Paintshop Pro 5, 24 bits, one layer of three deflated planes of zeros: about 0.8 MB."""
    def block(kind, data):
        return b"~BK\0" + struct.pack("<HI", kind, len(data)) + data

    def chunk(fields):
        return struct.pack("<I", len(fields) + 4) + fields

    head = b"Paint Shop Pro Image File\n\x1a".ljust(32, b"\0") + struct.pack("<HH", 5, 0)
    attributes = (struct.pack("<II", side, side) + struct.pack("<d", 72.0) + bytes([1]) +
                  struct.pack("<HHHI", 2, 24, 1, 1 << 24) + bytes([0])).ljust(42, b"\0")
    info = bytearray(115)
    struct.pack_into("<4i", info, 1, 0, 0, side, side)
    struct.pack_into("<4i", info, 17, 0, 0, side, side)
    info[33] = 255
    info[35] = 1
    layer = chunk(struct.pack("<H", 3) + b"one" + bytes(info)) + chunk(struct.pack("<HH", 1, 3))
    compressor = zlib.compressobj(9)
    stripe = bytes(side * 64)
    plane = b"".join(compressor.compress(stripe) for _ in range(side // 64)) + compressor.flush()
    for kind in (1, 2, 3):
        fields = struct.pack("<IIHH", len(plane), side * side, 0, kind)
        layer += block(5, chunk(fields) + plane)
    return head + block(0, chunk(attributes)) + block(3, block(4, layer))


def cut_rle(side):
    """CUT, rows of repeats of 127 pixels: 4.3 MB for 16384 x 16384 (with a .pal next to it if wanted)."""
    body = bytes([0xFF, 1]) * (side // 127) + (bytes([0x80 | side % 127, 1]) if side % 127 else b"") + b"\0"
    return struct.pack("<HHH", side, side, 0) + (struct.pack("<H", len(body) + 1) + body) * side


def autodesk_raw(side):
    """Autodesk cel, 8 bits, raw: the whole picture on disk (268 MB for 16384 x 16384); its sides are 16-bit."""
    header = struct.pack("<HHHHHBBI", 0x9119, side, side, 0, 0, 8, 0, side * side).ljust(32, b"\0")
    return header + bytes(768) + bytes(side * side)


def pgm_raw(side):
    """Portable grey map, raw 8 bits: 268 MB for 16384 x 16384."""
    return b"P5\n%d %d\n255\n" % (side, side) + bytes(side * side)


def pbm_raw(side):
    """Portable bitmap, raw: 33.5 MB for 16384 x 16384."""
    return b"P4\n%d %d\n" % (side, side) + bytes((side + 7) // 8 * side)


def ppm_plain_short(side):
    """Plain portable pixmap that declares the size and holds one pixel: refused before allocating."""
    return b"P3\n%d %d\n255\n1 2 3\n" % (side, side)


def bmp_rle8_full(side):
    """RLE8 BMP whose runs fill every row: 2.2 MB for 16384 x 16384."""
    data = rle8_rows(side)
    dib = info_header(side, side, 1, len(data)) + grey_palette()
    offset = 14 + len(dib)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + dib + data


def eps_tiff(side):
    """DOS EPS of a line of PostScript and the PackBits TIFF above as its preview: 13 MB."""
    postscript = b"%!PS-Adobe-3.0 EPSF-3.0\n"
    tiff = tiff_packbits(side)
    header = struct.pack("<IIIIIIIH", 0xC6D3D0C5, 30, len(postscript), 0, 0, 30 + len(postscript), len(tiff),
                         0xFFFF)
    return header + postscript + tiff


def jpeg_header_only(side):
    """Baseline JPEG that declares the size and ends after its scan header (a few dozen bytes)."""
    quant = b"\xff\xdb\x00\x43\x00" + bytes([1]) * 64
    frame = b"\xff\xc0\x00\x0b\x08" + struct.pack(">HH", side, side) + b"\x01\x01\x11\x00"
    huffman = b"\xff\xc4\x00\x14\x00" + bytes([1] + [0] * 15) + b"\x00" + \
              b"\xff\xc4\x00\x14\x10" + bytes([1] + [0] * 15) + b"\x00"
    scan = b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00"
    return b"\xff\xd8" + quant + frame + huffman + scan + b"\xff\xd9"


JPEG_PROGRAM = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <jpeglib.h>
/* A JPEG of side x side, grey-blue rows, sampling 2x2 (4:2:0) or 1x1 (4:4:4), progressive unless argv[4] is "baseline". */
int main(int argc, char** argv) {
  int side = atoi(argv[2]), sampling = atoi(argv[3]);
  FILE* out = fopen(argv[1], "wb");
  struct jpeg_compress_struct c;
  struct jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = side;
  c.image_height = side;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 50, TRUE);
  c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = sampling;
  if (argc < 5 || strcmp(argv[4], "baseline") != 0) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  unsigned char* row = malloc(3 * (size_t)side);
  for (int x = 0; x < 3 * side; x += 3) row[x] = 90, row[x + 1] = 120, row[x + 2] = 200;
  while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, &row, 1);
  jpeg_finish_compress(&c);
  fclose(out);
  return 0;
}
"""


def jpeg_made(folder, name, side, sampling, kind="progressive"):
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return
    program = os.path.join(folder, "make_progressive_jpeg")
    if not os.path.exists(program):
        source = program + ".c"
        with open(source, "w") as f:
            f.write(JPEG_PROGRAM)
        subprocess.run(["cc", "-O2", "-o", program, source, "-ljpeg"], check=True)
    subprocess.run([program, path, str(side), str(sampling), kind], check=True)


def main():
    folder = sys.argv[1]
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 16384
    os.makedirs(folder, exist_ok=True)
    makers = [("targa-rle.tga", targa_rle), ("empty.tga", targa_empty), ("bmp-rle8-blank.bmp", bmp_rle8_blank),
              ("bmp-rle8-full.bmp", bmp_rle8_full), ("icon-rle8.ico", icon_rle8), ("png-rgba.png", png_rgba),
              ("tiff-packbits.tif", tiff_packbits), ("psd-packbits.psd", psd_packbits), ("gif-short.gif", gif_short),
              ("pcx-rle.pcx", pcx_rle), ("sgi-rle.sgi", sgi_rle), ("rla-rle.rla", rla_rle), ("psp-zlib.psp", psp_zlib),
              ("cut-rle.cut", cut_rle), ("autodesk-raw.cel", autodesk_raw), ("pgm-raw.pgm", pgm_raw),
              ("pbm-raw.pbm", pbm_raw), ("ppm-plain-short.ppm", ppm_plain_short), ("eps-tiff.eps", eps_tiff),
              ("jpeg-header-only.jpg", jpeg_header_only)]
    for name, make in makers:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(make(side))
    for name, make in [("tiff-lzw.tif", tiff_lzw), ("gif-full.gif", gif_full)]:
        if not os.path.exists(os.path.join(folder, name)):
            make(folder, name, side)
    # Photo-CD pictures have one size: the base image of the sample, 768 x 512.
    photocd = os.path.join(folder, "photocd-base.pcd")
    if not os.path.exists(photocd):
        shutil.copyfile(os.path.join(ROOT, "tests", "fixtures", "samples", "pcd", "hopper.pcd"), photocd)
    jpeg_made(folder, "jpeg-progressive-420.jpg", side, 2)
    jpeg_made(folder, "jpeg-progressive-444.jpg", side, 1)
    jpeg_made(folder, "jpeg-baseline-420.jpg", side, 2, "baseline")


if __name__ == "__main__":
    main()
