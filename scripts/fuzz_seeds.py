#!/usr/bin/env python3
"""Makes the seed corpus of every fuzzing harness from the test fixtures.

    scripts/fuzz_seeds.py FOLDER [HARNESS...]

FOLDER/<harness>/ receives the seeds, each named seed-<name>; what else is in
the folder (what the fuzzer added on earlier runs) stays. Every seed is at
most 4096 bytes, the length the harnesses are run with: small fixtures are
taken as they are; larger ones that ImageMagick writes are written again at
a few pixels a side in the same format; the rest are cut to 4096 bytes. The
seeds of the decoder harnesses are strips and image data taken out of small
files that libtiff's tiffcp and ImageMagick write, in each harness's own
layout. Needs ImageMagick (convert) and libtiff-tools (tiffcp).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "fixtures"
SAMPLES = FIXTURES / "samples"
MAX_LEN = 4096
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"


def fixtures(folder, *suffixes):
    """The fixture files of a sample folder, without the reference pictures."""
    base = SAMPLES / folder
    if not base.is_dir():
        return []
    files = [p for p in sorted(base.iterdir()) if p.is_file() and not p.name.endswith(".ref.png")
             and p.name != "PROVENANCE.md"]
    if suffixes:
        files = [p for p in files if p.suffix.lower() in suffixes]
    return files


def run(*command):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class Seeds:
    def __init__(self, folder, scratch):
        self.folder = folder
        self.scratch = scratch
        self.count = 0

    def add(self, name, data):
        data = bytes(data[:MAX_LEN])
        if not data:
            return
        target = self.folder / f"seed-{name}"
        if not target.exists() or target.read_bytes() != data:
            target.write_bytes(data)
        self.count += 1

    def file(self, path, small_copy=True, size="12x12"):
        """A fixture as it is when small enough, else a small copy in its
        own format (when ImageMagick writes it) or its first 4096 bytes."""
        data = path.read_bytes()
        if len(data) <= MAX_LEN or not small_copy:
            self.add(path.name, data)
            return
        copy = self.small_copy(path, size)
        if copy is not None and len(copy) <= MAX_LEN:
            self.add("small-" + path.name, copy)
        self.add("cut-" + path.name, data)

    def small_copy(self, path, size):
        suffix = path.suffix.lower()
        coder = {".tga": "tga", ".sgi": "sgi", ".rgb": "sgi", ".bw": "sgi", ".pcx": "pcx", ".bmp": "bmp",
                 ".jpg": "jpeg", ".jpeg": "jpeg", ".gif": "gif", ".png": "png", ".tif": "tiff",
                 ".tiff": "tiff", ".psd": "psd", ".ico": "ico", ".ppm": "ppm", ".pgm": "pgm", ".pbm": "pbm",
                 ".pnm": "pnm"}.get(suffix)
        if coder is None:
            return None
        out = self.scratch / f"small-{path.name}"
        # The first frame or layer only; -sample keeps palettes and depths.
        if not run(CONVERT, f"{path}[0]", "-sample", size, f"{coder}:{out}"):
            return None
        return out.read_bytes()


def tool_file(seeds, name, *command):
    """Runs a command that writes seeds.scratch/name and returns its bytes."""
    out = seeds.scratch / name
    if not run(*[str(c).replace("{out}", str(out)) for c in command]):
        return None
    return out.read_bytes()


# --- small TIFF files and their strips -------------------------------------------

def tiff_tags(data):
    """The tags of the first directory of a classic TIFF: tag -> list of values."""
    order = "<" if data[:2] == b"II" else ">"
    (offset,) = struct.unpack(order + "I", data[4:8])
    (count,) = struct.unpack(order + "H", data[offset:offset + 2])
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 6: 1, 7: 1, 8: 2, 9: 4, 16: 8}
    formats = {1: "B", 2: "B", 3: "H", 4: "I", 6: "b", 7: "B", 8: "h", 9: "i", 16: "Q"}
    tags = {}
    for i in range(count):
        entry = data[offset + 2 + 12 * i: offset + 14 + 12 * i]
        tag, kind, n = struct.unpack(order + "HHI", entry[:8])
        if kind not in sizes:
            continue
        length = sizes[kind] * n
        where = entry[8:12] if length <= 4 else data[struct.unpack(order + "I", entry[8:12])[0]:][:length]
        tags[tag] = list(struct.unpack(order + formats[kind] * n, where[:length]))
    return tags


def tiff_strips(data):
    tags = tiff_tags(data)
    offsets = tags.get(273) or tags.get(324) or []
    counts = tags.get(279) or tags.get(325) or []
    return [data[o:o + c] for o, c in zip(offsets, counts)], tags


def small_tiffs(seeds):
    """Small pictures written by tiffcp with each compression: name -> bytes."""
    scratch = seeds.scratch
    rgb = scratch / "rgb.tif"
    grey = scratch / "grey.tif"
    bilevel = scratch / "bilevel.tif"
    if not (run(CONVERT, "-seed", "3", "-size", "24x16", "plasma:", "-depth", "8", "-compress", "none", str(rgb))
            and run(CONVERT, str(rgb), "-colorspace", "Gray", "-compress", "none", str(grey))
            and run(CONVERT, "-size", "40x24", "pattern:checkerboard", "-monochrome", "-depth", "1", "-compress", "none",
                    str(bilevel))):
        return {}
    made = {}
    for name, source, options in [
            ("lzw_rgb", rgb, ["-c", "lzw"]), ("lzw_pred2_grey", grey, ["-c", "lzw:2"]),
            ("zip_rgb", rgb, ["-c", "zip"]), ("packbits_grey", grey, ["-c", "packbits"]),
            ("zstd_rgb", rgb, ["-c", "zstd"]), ("lzma_grey", grey, ["-c", "lzma"]),
            ("zstd_fast_grey", grey, ["-c", "zstd:p1"]), ("lzma_small_rgb", rgb, ["-c", "lzma:p0"]),
            ("jpeg_rgb", rgb, ["-c", "jpeg", "-r", "8"]), ("jpeg_ycbcr", rgb, ["-c", "jpeg:r", "-r", "16"]),
            ("jpeg_grey", grey, ["-c", "jpeg", "-r", "8"]),
            ("g3_1d", bilevel, ["-c", "g3"]), ("g3_2d", bilevel, ["-c", "g3:2d"]),
            ("g3_fill", bilevel, ["-c", "g3:2d:fill"]), ("g4", bilevel, ["-c", "g4"]),
            ("planar_rgb", rgb, ["-p", "separate", "-c", "lzw"]),
            ("tiled_rgb", rgb, ["-t", "-w", "16", "-l", "16", "-c", "zip"]),
            ("big_endian_grey", grey, ["-B", "-c", "none"])]:
        data = tool_file(seeds, name + ".tif", "tiffcp", *options, source, "{out}")
        if data is not None:
            made[name] = data
    return made


# --- harness by harness ----------------------------------------------------------

def picture_seeds(*folders, suffixes=()):
    def make(seeds):
        for folder in folders:
            for path in fixtures(folder, *suffixes):
                seeds.file(path)
    return make


def tiff_seeds(seeds):
    picture_seeds("tiff")(seeds)
    for folder in (FIXTURES / "fuzz" / "tiff", FIXTURES / "tiff_samples" / "seeds"):
        for path in sorted(folder.glob("*.tif")):
            seeds.file(path)
    for name, data in small_tiffs(seeds).items():
        seeds.add(name + ".tif", data)


def tiff_directory_seeds(seeds):
    # The structure-aware harness parses its input as a TIFF: only whole
    # files of at most 4096 bytes make sense to it.
    for folder in (SAMPLES / "tiff", FIXTURES / "fuzz" / "tiff", FIXTURES / "tiff_samples" / "seeds"):
        for path in sorted(folder.glob("*.tif*")):
            if path.stat().st_size <= MAX_LEN:
                seeds.add(path.name, path.read_bytes())
    for name, data in small_tiffs(seeds).items():
        seeds.add(name + ".tif", data)


def png_chunks_seeds(seeds):
    for path in fixtures("png"):
        if path.stat().st_size <= MAX_LEN:
            seeds.add(path.name, path.read_bytes())


def gif_roundtrip_seeds(seeds):
    # Odd first byte: the rest is a GIF file.
    for path in fixtures("gif"):
        data = path.read_bytes()
        if len(data) > MAX_LEN - 1:
            data = seeds.small_copy(path, "12x12") or b""
        if data:
            seeds.add(path.name, b"\x01" + data)
    # Even: a picture described field by field (see the harness).
    seeds.add("described-one-frame", bytes([0, 15, 11, 7, 0, 0, 0, 15, 11, 1, 0, 0]) + bytes(range(64)))
    seeds.add("described-frames", bytes([0, 31, 23, 16, 0x0E, 0, 0, 31, 23, 0x0C, 0, 5, 4, 4, 9, 9, 2, 3, 0,
                                         10, 2, 5, 7, 7, 200, 1]) + bytes(range(255, 0, -3)) * 3)


def cut_seeds(seeds):
    def row(packets):
        return struct.pack("<H", len(packets) + 1) + bytes(packets) + b"\0"
    rows = [row([0x83, 0x41, 0x02, 0x42, 0x43]), row([0x05, 1, 2, 3, 4, 5]), row([0x85, 9])]
    picture = struct.pack("<HHH", 5, 3, 0) + b"".join(rows)
    seeds.add("three-rows", b"\0" + picture)
    palette = bytearray(512)
    palette[12] = 15
    for i in range(16):
        palette[40 + 6 * i: 46 + 6 * i] = bytes([i * 16, 0x7F, 255 - i * 16, 0x7F, i, 0])
    # Odd first byte: picture and palette file, split where the next two bytes say.
    seeds.add("with-palette", b"\1" + struct.pack("<H", len(picture)) + picture + bytes(palette))


def photocd_seeds(seeds):
    # The harness's own layout: 12 bytes of sector 0, the rotation byte, 3
    # bytes of sector 1, the flags, then image data from where it starts.
    for path in fixtures("pcd"):
        data = path.read_bytes()
        if len(data) < 3 * 2048:
            seeds.add(path.name, data)
            continue
        fields = data[:12] + data[0xE02:0xE03] + data[2048:2051]
        for flags, start, name in [(1, 96 * 2048, "base-repeated"), (0, 96 * 2048, "base-short"),
                                   (5, 5 * 2048, "overview-repeated")]:
            seeds.add(f"{path.stem}-{name}", fields + bytes([flags]) + data[start:start + MAX_LEN - 17])


def content_seeds(seeds):
    for folder in sorted(p.name for p in SAMPLES.iterdir() if p.is_dir()):
        for path in fixtures(folder):
            data = path.read_bytes()
            # The content test looks at the first bytes only; the first byte
            # of the input says where the stream starts.
            seeds.add(f"{folder}-{path.name}", b"\0" + data[:255])


def strip_seeds(select):
    """Seeds for a strip decoder: select(name, strip, tags) gives the seed or None."""
    def make(seeds):
        for name, data in small_tiffs(seeds).items():
            strips, tags = tiff_strips(data)
            for i, strip in enumerate(strips[:2]):
                seed = select(name, strip, tags)
                if seed is not None:
                    seeds.add(f"{name}-{i}", seed)
    return make


def lzw_seed(name, strip, tags):
    if not name.startswith("lzw") and name != "planar_rgb":
        return None
    return struct.pack("<H", 24 * 8 * 3) + strip


def ccitt_seed(name, strip, tags):
    kinds = {"g3_1d": 1, "g3_2d": 1 | 8, "g3_fill": 1 | 8, "g4": 16}
    if name not in kinds:
        return None
    width = tags[256][0]
    output = (width + 7) // 8 * tags[278][0] if 278 in tags else (width + 7) // 8 * tags[257][0]
    output = min(output, 0xFFFF)
    return bytes([kinds[name], width & 0xFF, width >> 8, output & 0xFF, output >> 8]) + strip


def zstd_lzma_seed(name, strip, tags):
    if not name.startswith(("zstd", "lzma")):
        return None
    zstd = name.startswith("zstd")
    # The output size is (byte 0 >> 1 << 8 | byte 1) * 16 + 1.
    return bytes([(0 << 1) | zstd, 90, 255]) + strip


def jpeg_seeds(seeds):
    for name, data in small_tiffs(seeds).items():
        if not name.startswith("jpeg"):
            continue
        strips, tags = tiff_strips(data)
        width, height = tags[256][0], tags[257][0]
        rows = tags.get(278, [height])[0]
        samples = tags.get(277, [1])[0]
        photometric = tags.get(262, [1])[0]
        kind = {1: 0, 2: 1, 5: 2, 6: 3}.get(photometric, 0)
        sub = tags.get(530, [2, 2])
        tables = bytes(tags.get(347, []))
        head = bytes([width & 0xFF, width >> 8 & 3, height & 0xFF, (height >> 8 & 3) | ((rows - 1) & 63) << 2,
                      (samples - 1) & 3 | kind << 4, (sub[0] & 3) | (sub[1] & 3) << 2, 1 | 2 * (samples == 3), 0])
        body = struct.pack("<H", len(tables)) + tables
        for strip in strips[:2]:
            body += struct.pack("<H", len(strip)) + strip
        seeds.add(name, head + body)


def thunder_seeds(seeds):
    # No tool writes ThunderScan strips; a few rows of each code kind: raw
    # pixels (0xC0), runs (0x00) and the two delta kinds (0x40, 0x80).
    rows = bytes([0xC3, 0x05, 0x1F, 0x09, 0x41, 0x7F, 0x8A, 0x3B, 0x01, 0xC0, 0x47, 0x85, 0x12])
    seeds.add("codes", bytes([16, 0, 32, 0]) + rows * 4)
    seeds.add("wide", bytes([40, 0, 0, 1]) + bytes(range(0, 256, 3)))


def deflate_seeds(seeds):
    for path in fixtures("png")[:12]:
        raw = path.read_bytes()[:2048]
        for flags, piece in [(1, 255), (0, 7)]:
            seeds.add(f"{path.stem}-{flags}-{piece}", bytes([flags, piece, 63]) + zlib.compress(raw))
    for name, data in small_tiffs(seeds).items():
        if name in ("zip_rgb", "tiled_rgb"):
            strips, _ = tiff_strips(data)
            seeds.add(name, bytes([1, 255, 255]) + strips[0])


def gif_lzw_seeds(seeds):
    for path in fixtures("gif"):
        data = path.read_bytes()
        if len(data) > MAX_LEN:
            data = seeds.small_copy(path, "12x12") or b""
        image = gif_image_data(data)
        if image is not None:
            code_size, codes = image
            seeds.add(path.name, bytes([code_size, 0x00, 0x10]) + codes)


def gif_image_data(data):
    """The code size and the joined sub-blocks of the first frame of a GIF."""
    if len(data) < 13 or not data.startswith(b"GIF"):
        return None
    at = 13
    if data[10] & 0x80:
        at += 3 << ((data[10] & 7) + 1)
    while at < len(data):
        if data[at] == 0x21:
            at += 2
            while at < len(data) and data[at]:
                at += data[at] + 1
            at += 1
        elif data[at] == 0x2C:
            packed = data[at + 9] if at + 9 < len(data) else 0
            at += 10
            if packed & 0x80:
                at += 3 << ((packed & 7) + 1)
            if at >= len(data):
                return None
            code_size = data[at]
            at += 1
            codes = bytearray()
            while at < len(data) and data[at]:
                codes += data[at + 1: at + 1 + data[at]]
                at += data[at] + 1
            return code_size, bytes(codes)
        else:
            return None
    return None


def rle_seeds(seeds):
    # Byte 0: the decoder (and, for Targa, the depth in the high nibble of
    # byte 2); bytes 1-2: the output count; then packed data cut from files.
    def body(folder, name, skip):
        path = SAMPLES / folder / name
        return path.read_bytes()[skip:skip + 1024] if path.exists() else b""
    seeds.add("packbits", bytes([0, 0, 1]) + body("psd", "rgb8_rle.psd", 26 + 4 + 4 + 4 + 2 + 64))
    seeds.add("pcx", bytes([1, 0, 2]) + body("pcx", "DARKSTAR.PCX", 128))
    seeds.add("sgi8", bytes([2, 0, 1]) + body("sgi", "input_rle_70x46.sgi", 512 + 46 * 3 * 8))
    seeds.add("sgi16", bytes([3, 0, 1]) + body("sgi", "tv16_rle.sgi", 512))
    seeds.add("cut", bytes([4, 0, 1]) + bytes([0x83, 0x41, 0x02, 0x42, 0x43, 0x00]) * 8)
    seeds.add("psp", bytes([5, 0, 1]) + bytes([0x83, 0x41, 0x02, 0x42, 0x43]) * 8)
    seeds.add("rla", bytes([6, 0, 1]) + bytes([0x02, 0x41, 0xFD, 0x42, 0x43, 0x44]) * 8)
    for depth_code, name in [(0, "CBW8.TGA"), (3, "CTC24.TGA"), (4, "CTC32.TGA"), (2, "CTC16.TGA")]:
        seeds.add(f"targa-{name}", bytes([7, 64, depth_code << 4]) + body("tga", name, 18))


RECIPES = {
    "bmp": picture_seeds("bmp"),
    "icon": picture_seeds("ico"),
    "jpeg": picture_seeds("jpeg"),
    "metafile": picture_seeds("wmf"),
    "content": content_seeds,
    "ppm": picture_seeds("pnm"),
    "rle": rle_seeds,
    "targa": picture_seeds("tga"),
    "pcx": picture_seeds("pcx"),
    "sgi": picture_seeds("sgi"),
    "autodesk": picture_seeds("autodesk"),
    "cut": cut_seeds,
    "gif": picture_seeds("gif"),
    "gif_lzw": gif_lzw_seeds,
    "png": picture_seeds("png"),
    "deflate": deflate_seeds,
    "pngchunk": picture_seeds("png"),
    "png_chunks": png_chunks_seeds,
    "photocd": photocd_seeds,
    "rla": picture_seeds("rla"),
    "tiff_lzw": strip_seeds(lzw_seed),
    "ccitt": strip_seeds(ccitt_seed),
    "thunder": thunder_seeds,
    "tiff_jpeg": jpeg_seeds,
    "zstd_lzma": strip_seeds(zstd_lzma_seed),
    "tiff": tiff_seeds,
    "tiff_directory": tiff_directory_seeds,
    "eps": picture_seeds("eps"),
    "photoshop": picture_seeds("psd"),
    "paintshop": picture_seeds("psp"),
    "gifcontainer": picture_seeds("gif"),
    "gifcontainer_roundtrip": gif_roundtrip_seeds,
}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    names = sys.argv[2:] or list(RECIPES)
    unknown = [n for n in names if n not in RECIPES]
    if unknown:
        sys.exit(f"no seeds known for: {' '.join(unknown)}")
    with tempfile.TemporaryDirectory(prefix="zembo-seeds-") as scratch:
        for name in names:
            folder = out / name
            folder.mkdir(parents=True, exist_ok=True)
            work = Path(scratch) / name
            work.mkdir()
            seeds = Seeds(folder, work)
            RECIPES[name](seeds)
            print(f"{name}: {seeds.count} seeds")


if __name__ == "__main__":
    main()
