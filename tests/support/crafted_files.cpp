#include "support/crafted_files.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/streams.h"
#include "support/format_files.h"
#include "support/png_bytes.h"
#include "support/reference_image.h"
#include "support/tiff_writer.h"

namespace zembo::testing {

namespace {

enum class Role { kOther, kWidth, kHeight, kOrigin };

// A number in a binary header.
struct Field {
  std::string name;
  size_t offset;
  int size;  // 1, 2 or 4 bytes
  bool bigEndian = false;
  Role role = Role::kOther;
  int64_t bias = 0;  // stored value = dimension + bias (PCX stores the last column)
};

struct Seed {
  std::string name;
  std::string extension;
  Bytes bytes;
  std::vector<Field> fields;
  // Run after every change: a checksum the reader checks is made right again,
  // so the change reaches the code behind the check.
  std::function<void(Bytes&)> repair;
  // For the largest-size declarations: the fields that follow from the
  // width, so the declaration gets past the header's own checks.
  std::function<void(Bytes&, uint32_t)> fitWidth;
};

void Store(Bytes& bytes, const Field& field, uint64_t value) {
  if (field.offset + field.size > bytes.size()) return;
  for (int i = 0; i < field.size; ++i) {
    const int shift = 8 * (field.bigEndian ? field.size - 1 - i : i);
    bytes[field.offset + i] = static_cast<uint8_t>(value >> shift);
  }
}

Bytes Sample(const std::string& relative) { return ReadFileBytes(SamplePath(relative)); }

Field F(std::string name, size_t offset, int size, bool bigEndian = false, Role role = Role::kOther,
        int64_t bias = 0) {
  return {std::move(name), offset, size, bigEndian, role, bias};
}

// The PNG header chunk's CRC, over its type and 13 bytes of data.
void RepairPngHeader(Bytes& b) {
  if (b.size() < 33) return;
  const uLong crc = crc32(0, b.data() + 12, 17);
  for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

std::vector<Field> TargaFields() {
  return {F("id length", 0, 1), F("image type", 2, 1), F("colour map length", 5, 2),
          F("width", 12, 2, false, Role::kWidth), F("height", 14, 2, false, Role::kHeight),
          F("pixel depth", 16, 1), F("descriptor", 17, 1)};
}

std::vector<Field> PcxFields() {
  return {F("bits", 3, 1), F("left", 4, 2, false, Role::kOrigin), F("top", 6, 2, false, Role::kOrigin),
          F("right", 8, 2, false, Role::kWidth, -1), F("bottom", 10, 2, false, Role::kHeight, -1),
          F("planes", 65, 1), F("bytes per line", 66, 2)};
}

// PCX rows hold an even number of bytes per plane.
void FitPcxLine(Bytes& b, uint32_t width) {
  const uint32_t bytes = (width * b[3] + 7) / 8;
  Store(b, F("bytes per line", 66, 2), bytes + (bytes & 1));
}

std::vector<Field> SgiFields() {
  return {F("storage", 2, 1), F("bytes per channel", 3, 1), F("dimension", 4, 2, true),
          F("x size", 6, 2, true, Role::kWidth), F("y size", 8, 2, true, Role::kHeight), F("z size", 10, 2, true)};
}

std::vector<Field> AutodeskFields() {
  return {F("width", 2, 2, false, Role::kWidth), F("height", 4, 2, false, Role::kHeight), F("bits", 10, 1),
          F("data size", 12, 4)};
}

std::vector<Field> CutFields() {
  return {F("width", 0, 2, false, Role::kWidth), F("height", 2, 2, false, Role::kHeight)};
}

std::vector<Field> PngFields() {
  return {F("width", 16, 4, true, Role::kWidth), F("height", 20, 4, true, Role::kHeight), F("bit depth", 24, 1),
          F("colour type", 25, 1), F("interlace", 28, 1)};
}

std::vector<Field> BmpFields(size_t at = 0) {
  return {F("bits offset", at + 10, 4), F("header size", at + 14, 4), F("width", at + 18, 4, false, Role::kWidth),
          F("height", at + 22, 4, false, Role::kHeight), F("bits per pixel", at + 28, 2),
          F("compression", at + 30, 4), F("colours used", at + 46, 4)};
}

std::vector<Field> IconFields(const Bytes& b) {
  std::vector<Field> fields = {F("count", 4, 2),   F("width", 6, 1),  F("height", 7, 1), F("colours", 8, 1),
                               F("size", 14, 4),   F("offset", 18, 4)};
  if (b.size() >= 22) {
    const size_t at = b[18] | (b[19] << 8) | (b[20] << 16) | (size_t{b[21]} << 24);
    // The picture's own header: a bitmap header without the file header.
    fields.push_back(F("picture width", at + 4, 4));
    fields.push_back(F("picture height", at + 8, 4));
    fields.push_back(F("picture bits per pixel", at + 14, 2));
  }
  return fields;
}

std::vector<Field> GifFields(const Bytes& b) {
  std::vector<Field> fields = {F("screen width", 6, 2), F("screen height", 8, 2), F("screen flags", 10, 1)};
  if (b.size() < 13) return fields;
  size_t at = 13 + ((b[10] & 0x80) ? 3 * (size_t{2} << (b[10] & 7)) : 0);
  // Past the extensions to the first image.
  while (at + 1 < b.size() && b[at] == 0x21) {
    at += 2;
    while (at < b.size() && b[at] != 0) at += size_t{b[at]} + 1;
    ++at;
  }
  if (at < b.size() && b[at] == 0x2C) {
    fields.push_back(F("image left", at + 1, 2));
    fields.push_back(F("image width", at + 5, 2, false, Role::kWidth));
    fields.push_back(F("image height", at + 7, 2, false, Role::kHeight));
    fields.push_back(F("image flags", at + 9, 1));
  }
  return fields;
}

// The values of the first directory's entries that shape the picture, where
// they sit in the entry (SHORT values in its first two bytes).
std::vector<Field> TiffFields(const Bytes& b) {
  std::vector<Field> fields;
  if (b.size() < 8) return fields;
  const bool big = b[0] == 'M';
  auto get = [&](size_t at, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= uint32_t{b[at + i]} << (8 * (big ? size - 1 - i : i));
    return v;
  };
  // Files of 64-bit offsets (version 43): 8-byte counts and offsets, 20-byte
  // entries; their small directories sit below 4 GiB.
  const bool wide = get(2, 2) == 43;
  if (wide && b.size() < 16) return fields;
  const size_t ifd = wide ? get(big ? 12 : 8, 4) : get(4, 4);
  const size_t countSize = wide ? 8 : 2, entrySize = wide ? 20 : 12;
  if (ifd + countSize > b.size()) return fields;
  const size_t count = get(ifd + (wide && big ? 6 : 0), 2);
  for (size_t i = 0; i < count && ifd + countSize + entrySize * (i + 1) <= b.size(); ++i) {
    const size_t e = ifd + countSize + entrySize * i;
    const uint32_t tag = get(e, 2), type = get(e + 2, 2);
    const int size = type == 3 ? 2 : type == 16 ? 8 : 4;
    const uint32_t values = wide ? get(e + (big ? 8 : 4), 4) : get(e + 4, 4);
    if (values != 1 || (type != 3 && type != 4 && type != 16)) continue;
    const Role role = tag == 256 ? Role::kWidth : tag == 257 ? Role::kHeight : Role::kOther;
    if (tag == 256 || tag == 257 || tag == 258 || tag == 259 || tag == 262 || tag == 277 || tag == 278 ||
        tag == 273 || tag == 279 || tag == 284 || tag == 317 || tag == 274)
      fields.push_back(F("tag " + std::to_string(tag), e + (wide ? 12 : 8), size, big, role));
  }
  return fields;
}

// Pictures with 64-bit offsets, turned a quarter round: RGB in two deflated
// strips with differencing, big-endian; a 4-bit palette in two tiles
// located by the strip tags, little-endian.
std::vector<Bytes> WideTiffs() {
  std::vector<Bytes> files;
  {
    Bytes rgb;
    for (int i = 0; i < 6 * 4 * 3; ++i) rgb.push_back(static_cast<uint8_t>(i * 7));
    TiffWriter w(true, true);
    w.Picture(6, 4, 3, 8, 2, 8).Short(278, 2).Short(317, 2).Short(274, 6);
    w.Blocks({Deflated(Bytes(rgb.begin(), rgb.begin() + 36)), Deflated(Bytes(rgb.begin() + 36, rgb.end()))}, 273, 279,
             tLong8);
    files.push_back(w.Build());
  }
  {
    std::vector<uint32_t> map;
    for (uint32_t i = 0; i < 48; ++i) map.push_back(i * 1300);
    TiffWriter w(false, true);
    w.Picture(20, 3, 1, 4, 3).Long(322, 16).Long(323, 16).Tag(320, tShort, map).Short(274, 8);
    Bytes tile(128);
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<uint8_t>(i * 37);
    w.Blocks({tile, tile}, 273, 279, tLong8);
    files.push_back(w.Build());
  }
  return files;
}

std::vector<Field> JpegFields(const Bytes& b) {
  for (size_t at = 2; at + 10 < b.size(); ++at) {
    if (b[at] != 0xFF) continue;
    const uint8_t marker = b[at + 1];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return {F("precision", at + 4, 1), F("height", at + 5, 2, true, Role::kHeight),
              F("width", at + 7, 2, true, Role::kWidth), F("components", at + 9, 1)};
  }
  return {};
}

// Photoshop: a picture of 5 x 3 in the colour mode (0 bitmap, 1 grey, 2
// indexed, 3 RGB, 4 CMYK), raw or in PackBits rows of one literal run each.
Bytes PhotoshopSeed(uint16_t mode, uint16_t channels, uint16_t depth, bool packBits) {
  PSDLayout psd{.mode = mode,
                .depth = depth,
                .width = 5,
                .height = 3,
                .compression = static_cast<uint16_t>(packBits ? 1 : 0),
                .resources = {},  // no resources, no layers
                .layers = {}};
  if (mode == 2)
    for (int i = 0; i < 768; ++i) psd.colourData.push_back(static_cast<uint8_t>(i * 5));
  const size_t rowBytes = psd.RowBytes();
  for (uint32_t c = 0, row = 0; c < channels; ++c) {
    Bytes plane;
    for (uint32_t y = 0; y < psd.height; ++y, ++row)
      for (size_t x = 0; x < rowBytes; ++x) plane.push_back(static_cast<uint8_t>(row * 37 + x * 11));
    psd.planes.push_back(plane);
  }
  return psd.Build();
}

std::vector<Field> PhotoshopFields(const Bytes& b) {
  std::vector<Field> fields = {F("version", 4, 2, true),     F("channels", 12, 2, true),
                               F("height", 14, 4, true, Role::kHeight), F("width", 18, 4, true, Role::kWidth),
                               F("depth", 22, 2, true),      F("mode", 24, 2, true),
                               F("colour data length", 26, 4, true)};
  const size_t colours = size_t{b[26]} << 24 | b[27] << 16 | b[28] << 8 | b[29];
  fields.push_back(F("compression", 26 + 4 + colours + 8, 2, true));
  return fields;
}

// Paintshop Pro, version 10: the general attributes block after the 36-byte
// file header.
std::vector<Field> PaintshopFields() {
  return {F("major version", 32, 2),   F("block length", 42, 4),         F("chunk length", 46, 4),
          F("width", 50, 4, false, Role::kWidth), F("height", 54, 4, false, Role::kHeight),
          F("compression", 67, 2),     F("bit depth", 69, 2),            F("planes", 71, 2),
          F("colours", 73, 4)};
}

// Photo-CD overview pack: its 192 x 128 picture in groups of two luminance
// rows and a row of each chroma plane (no field decides the size).
Bytes PhotoCDSeed() {
  // A group's two luminance rows run on from each other.
  const PCDPlane luma = [](uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(x + 192 * (y % 2) + 3 * (y - y % 2));
  };
  return PCDPack(true, 0, luma, PCDFlat(156), PCDFlat(137), 1);
}

// RLA of 4 x 2: red, green, blue and a matte channel, 8 bits, each scanline
// a literal run per channel behind its byte count, found through the offset
// table; scanlines are stored from the bottom.
Bytes RlaSeed() {
  constexpr uint32_t width = 4, height = 2;
  std::vector<std::vector<std::vector<uint16_t>>> rows(height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t channel = 0; channel < 4; ++channel) {
      std::vector<uint16_t> samples;
      for (uint32_t x = 0; x < width; ++x) samples.push_back(static_cast<uint16_t>(channel * 60 + y * 20 + x * 9));
      rows[y].push_back(samples);
    }
  return RLAFile({.right = width - 1, .top = height - 1, .matteChannels = 1, .matteBits = 8}, rows);
}

std::vector<Field> RlaFields() {
  return {F("window left", 0, 2, true),   F("window right", 2, 2, true),
          F("window bottom", 4, 2, true), F("window top", 6, 2, true),
          F("active left", 8, 2, true, Role::kOrigin),   F("active right", 10, 2, true, Role::kWidth, -1),
          F("active bottom", 12, 2, true, Role::kOrigin), F("active top", 14, 2, true, Role::kHeight, -1),
          F("storage", 18, 2, true),      F("colour channels", 20, 2, true),
          F("matte channels", 22, 2, true), F("aux channels", 24, 2, true),
          F("revision", 26, 2, true),     F("channel bits", 658, 2, true),
          F("matte type", 660, 2, true),  F("matte bits", 662, 2, true)};
}

// DOS EPS of a little PostScript and a TIFF preview of 4 x 3 grey: the
// header's sections, then the preview's own fields where they sit.
constexpr size_t kEpsPreviewAt = 35;
Bytes EpsSeed() {
  TiffWriter w(true);
  Bytes grey;
  for (int i = 0; i < 12; ++i) grey.push_back(static_cast<uint8_t>(i * 21));
  w.Picture(4, 3, 1, 8, 1).Blocks({grey});
  return EPSFile(w.Build());
}

std::vector<Field> EpsFields(const Bytes& b) {
  std::vector<Field> fields = {F("PostScript offset", 4, 4), F("PostScript length", 8, 4),
                               F("metafile offset", 12, 4),  F("metafile length", 16, 4),
                               F("preview offset", 20, 4),   F("preview length", 24, 4)};
  for (Field field : TiffFields(Bytes(b.begin() + kEpsPreviewAt, b.end()))) {
    field.name = "preview " + field.name;
    field.offset += kEpsPreviewAt;
    fields.push_back(field);
  }
  return fields;
}

// Windows metafiles: the placeable header and the metafile header behind it;
// an enhanced metafile's header. Their sizes are a drawing's, not pixels the
// reader allocates, so no field takes the width or height role.
std::vector<Field> WmfFields() {
  return {F("key", 0, 4),          F("left", 6, 2),         F("top", 8, 2),           F("right", 10, 2),
          F("bottom", 12, 2),      F("units per inch", 14, 2), F("type", 22, 2),       F("header words", 24, 2),
          F("version", 26, 2),     F("size in words", 28, 4), F("objects", 32, 2),    F("largest record", 34, 4)};
}

std::vector<Field> EmfFields() {
  return {F("record type", 0, 4),  F("header size", 4, 4),  F("bounds right", 16, 4), F("bounds bottom", 20, 4),
          F("frame right", 32, 4), F("frame bottom", 36, 4), F("signature", 40, 4),   F("version", 44, 4),
          F("file size", 48, 4),   F("records", 52, 4),      F("handles", 56, 2),     F("description length", 60, 4),
          F("description offset", 64, 4), F("palette entries", 68, 4)};
}

// A CUT picture of 5 x 2: a repeat of three and a literal of two per row.
Bytes CutSeed() {
  // (The length word says one byte more than the row holds: the reader skips it.)
  const Bytes row = {7, 0, 0x83, 0x41, 0x02, 0x42, 0x43, 0x00};
  return CUTFile(5, 2, {row, row});
}

std::vector<Seed> Seeds() {
  std::vector<Seed> seeds = {
      {"tga/cross_scan_line.tga", ".tga", Sample("tga/cross_scan_line.tga"), TargaFields(), {}, {}},
      {"tga/gimp_200x32_p_tl_rle.tga", ".tga", Sample("tga/gimp_200x32_p_tl_rle.tga"), TargaFields(), {}, {}},
      {"pcx/p_4planes_1bit.pcx", ".pcx", Sample("pcx/p_4planes_1bit.pcx"), PcxFields(), {}, FitPcxLine},
      {"pcx/DARKSTAR.PCX", ".pcx", Sample("pcx/DARKSTAR.PCX"), PcxFields(), {}, FitPcxLine},
      {"sgi/normalize_8bit_offset.sgi", ".sgi", Sample("sgi/normalize_8bit_offset.sgi"), SgiFields(), {}, {}},
      {"sgi/input_rle_70x46.sgi", ".sgi", Sample("sgi/input_rle_70x46.sgi"), SgiFields(), {}, {}},
      {"autodesk/ZOUT.CEL", ".cel", Sample("autodesk/ZOUT.CEL"), AutodeskFields(), {}, {}},
      {"cut, 5 x 2", ".cut", CutSeed(), CutFields(), {}, {}},
      {"png/basn3p01.png", ".png", Sample("png/basn3p01.png"), PngFields(), RepairPngHeader, {}},
      {"png/s02i3p01.png", ".png", Sample("png/s02i3p01.png"), PngFields(), RepairPngHeader, {}},
      {"bmp/pal1.bmp", ".bmp", Sample("bmp/pal1.bmp"), BmpFields(), {}, {}},
      {"bmp/pal4rle.bmp", ".bmp", Sample("bmp/pal4rle.bmp"), BmpFields(), {}, {}},
  };
  const Bytes icon = Sample("ico/black_and_white_1bit.ico");
  seeds.push_back({"ico/black_and_white_1bit.ico", ".ico", icon, IconFields(icon), {}, {}});
  const Bytes gif = Sample("gif/disposal_multiframe.gif");
  seeds.push_back({"gif/disposal_multiframe.gif", ".gif", gif, GifFields(gif), {}, {}});
  for (const char* file : {"tiff/flower_palette_4bit.tif", "tiff/mh_ghostscript.tif"}) {
    Bytes tiff = Sample(file);
    // The fax page (1728 x 1146) cut to its first 600 rows, within the
    // table's pixel limit.
    for (const Field& field : TiffFields(tiff))
      if (field.role == Role::kHeight && std::string(file).starts_with("tiff/mh")) Store(tiff, field, 600);
    seeds.push_back({file, ".tif", tiff, TiffFields(tiff), {}, {}});
  }
  const std::vector<Bytes> wide = WideTiffs();
  for (size_t i = 0; i < wide.size(); ++i)
    seeds.push_back({"tiff with 64-bit offsets " + std::to_string(i + 1), ".tif", wide[i], TiffFields(wide[i]), {}, {}});
  // The TIFF decoders and layouts, in small files of a peer's making.
  for (const char* file : {"group4.tif", "group3_2d.tif", "zstd.tif", "lzma_big_endian.tif", "bigtiff_lzw.tif",
                           "tiles_packbits.tif", "planar_deflate.tif", "jpeg_ycbcr.tif"}) {
    const Bytes tiff = ReadFileBytes(FixturePath(std::string("crafted/") + file));
    seeds.push_back({file, ".tif", tiff, TiffFields(tiff), {}, {}});
  }
  const struct {
    const char* name;
    Bytes bytes;
  } photoshop[] = {{"psd: RGB, 8 bits, raw", PhotoshopSeed(3, 3, 8, false)},
                   {"psd: grey, 16 bits, PackBits", PhotoshopSeed(1, 1, 16, true)},
                   {"psd: CMYK and alpha, 8 bits, PackBits", PhotoshopSeed(4, 5, 8, true)},
                   {"psd: indexed, raw", PhotoshopSeed(2, 1, 8, false)},
                   {"psd: bitmap, PackBits", PhotoshopSeed(0, 1, 1, true)},
                   {"psd: Lab, 16 bits, raw", PhotoshopSeed(9, 3, 16, false)}};
  for (const auto& [name, bytes] : photoshop) seeds.push_back({name, ".psd", bytes, PhotoshopFields(bytes), {}, {}});
  seeds.push_back({"psp/exiftool_v10_8x8.psp", ".psp", Sample("psp/exiftool_v10_8x8.psp"), PaintshopFields(), {}, {}});
  seeds.push_back({"pcd: overview pack", ".pcd", PhotoCDSeed(), {F("images", 10, 2, true), F("rotation", 0xE02, 1)}, {}, {}});
  seeds.push_back({"rla: RGB and matte, 4 x 2", ".rla", RlaSeed(), RlaFields(), {}, {}});
  const Bytes eps = EpsSeed();
  seeds.push_back({"eps with a TIFF preview", ".eps", eps, EpsFields(eps), {}, {}});
  seeds.push_back({"wmf/pillow_drawing.wmf", ".wmf", Sample("wmf/pillow_drawing.wmf"), WmfFields(), {}, {}});
  seeds.push_back({"wmf/pillow_drawing.emf", ".emf", Sample("wmf/pillow_drawing.emf"), EmfFields(), {}, {}});
  const Bytes jpeg = Sample("jpeg/fill_bytes_between_segments.jpg");
  seeds.push_back({"jpeg/fill_bytes_between_segments.jpg", ".jpg", jpeg, JpegFields(jpeg), {}, {}});
  // Portable maps are text: their header numbers are crafted below.
  seeds.push_back({"pnm/gimp_raw_P5.pgm", ".pgm", Sample("pnm/gimp_raw_P5.pgm"), {}, {}, {}});
  seeds.push_back({"pnm/colors_P3_comments.ppm", ".ppm", Sample("pnm/colors_P3_comments.ppm"), {}, {}, {}});
  return seeds;
}

// A fixed sequence (a linear congruential generator), so every run crafts the
// same files.
class Sequence {
 public:
  uint64_t Next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return state_ >> 33;
  }

 private:
  uint64_t state_ = 0x5EED;
};

std::string Text(uint64_t v) { return std::to_string(v); }

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A zlib stream of n zero bytes (a multiple of 64 KiB), made by compressing
// two blocks only: after a full flush the compressor starts afresh, so every
// further block compresses to the same bytes as the second. The stream ends
// in an empty last block and the checksum of n zeros (1 + n mod 65521 in
// its upper half).
Bytes DeflatedZeros(size_t n) {
  const Bytes block(size_t{64} << 10, 0);
  z_stream z{};
  deflateInit(&z, 1);
  auto compress = [&] {
    Bytes out(compressBound(static_cast<uLong>(block.size())) + 64);
    z.next_in = const_cast<Bytef*>(block.data());
    z.avail_in = static_cast<uInt>(block.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  Bytes stream = compress();
  const Bytes next = compress();
  deflateEnd(&z);
  for (size_t i = 1; i < n / block.size(); ++i) stream.insert(stream.end(), next.begin(), next.end());
  stream.insert(stream.end(), {0x03, 0x00});
  Put32BE(stream, static_cast<uint32_t>((n % 65521) << 16 | 1));
  return stream;
}

// Runs much longer than their rows, for each reader with runs of its own.
std::vector<CraftedFile> OverlongRuns() {
  std::vector<CraftedFile> files;
  {  // Targa, run-length true colour, 4 x 2: 40 repeats of 128 pixels.
    Bytes b = TargaHeader({.type = 10, .depth = 24, .width = 4, .height = 2, .descriptor = 0x20});
    for (int i = 0; i < 40; ++i) b = Cat(b, {0xFF, 1, 2, 3});
    files.push_back({"tga: runs of 128 pixels in rows of 4", ".tga", b});
  }
  {  // PCX, 8 bits, 4 x 2: runs of 63 bytes.
    Bytes b = PCXHeader({.encoding = 1, .width = 4, .height = 2, .paletteInfo = 0, .dpi = 0});
    for (int i = 0; i < 50; ++i) b = Cat(b, {0xFF, 0x55});
    files.push_back({"pcx: runs of 63 bytes in lines of 4", ".pcx", b});
  }
  {  // CUT, 5 x 2: a row whose repeats add up to 1270 pixels.
    Bytes packets;
    for (int i = 0; i < 10; ++i) packets = Cat(packets, {0xFF, 0x41});
    files.push_back({"cut: repeats of 127 in rows of 5", ".cut", CUTFile(5, 2, {CUTPackedRow(packets)})});
  }
  {  // BMP, 8-bit run-length, 4 x 2: runs of 255.
    Bytes pixels;
    for (int i = 0; i < 10; ++i) pixels = Cat(pixels, {255, 7});
    pixels = Cat(pixels, {0, 1});
    const Bytes b = BMPFile(
        {.width = 4, .height = 2, .bits = 8, .compression = 1, .coloursUsed = 256, .colourTable = Bytes(1024, 0)}, pixels);
    files.push_back({"bmp: runs of 255 in rows of 4", ".bmp", b});
  }
  {  // PNG, 1 x 1 grey: image data that inflates to 16 MiB of zeros.
    const Bytes b = Png({IHDR(1, 1, 8, 0), Chunk("IDAT", DeflatedZeros(size_t{16} << 20)), Chunk("IEND", {})});
    files.push_back({"png: 1 x 1 whose data inflates to 16 MiB", ".png", b});
  }
  {  // Portable maps: a number of 100000 digits, a comment of a megabyte.
    files.push_back({"pgm: a plain sample of 100000 digits", ".pgm",
                     FromText("P2 1 1 255\n" + std::string(100000, '0') + "7\n")});
    files.push_back({"pgm: a comment of a megabyte", ".pgm",
                     Cat(FromText("P5\n#" + std::string(size_t{1} << 20, 'c') + "\n1 1 255\n"), {9})});
  }
  return files;
}

// Portable map headers with numbers at their extremes.
std::vector<CraftedFile> PortableMapHeaders(uint64_t maxPixels) {
  const uint32_t side = LargestSide(maxPixels);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"width 0", "P5 0 1 255\n"},
      {"width 4294967300 (4 when wrapped)", "P5 4294967300 1 255\n"},
      {"width 2^30", "P5 1073741824 1 255\n"},
      {"width 2^30 + 1", "P5 1073741825 1 255\n"},
      {"height of twenty digits", "P5 1 99999999999999999999 255\n"},
      {"signed width", "P5 +4 1 255\n"},
      {"negative height", "P5 4 -1 255\n"},
      {"maximum 0", "P5 4 1 0\n"},
      {"maximum 65536", "P5 4 1 65536\n"},
      {"maximum 65535", "P6 4 1 65535\n"},
      {"largest allowed size", "P5 " + Text(side) + " " + Text(maxPixels / side) + " 255\n"},
      {kOverTheLimit, "P5 " + Text(side) + " " + Text(maxPixels / side + 1) + " 255\n"},
      {"largest allowed size, plain", "P1 " + Text(side) + " " + Text(maxPixels / side) + "\n"},
  };
  std::vector<CraftedFile> files;
  for (const auto& [what, header] : headers)
    files.push_back({"pgm: " + what, ".pgm", Cat(FromText(header), Bytes(8, 0x40))});
  return files;
}

}  // namespace

uint32_t LargestSide(uint64_t maxPixels) {
  auto side = static_cast<uint64_t>(std::sqrt(static_cast<double>(maxPixels)));
  while (side * side > maxPixels) --side;
  while ((side + 1) * (side + 1) <= maxPixels) ++side;
  return static_cast<uint32_t>(side);
}

std::vector<CraftedFile> CraftedFiles(uint64_t maxPixels, size_t flipsPerSeed) {
  std::vector<CraftedFile> files;
  Sequence sequence;
  const uint32_t side = LargestSide(maxPixels);
  for (const Seed& seed : Seeds()) {
    auto add = [&](const std::string& what, Bytes bytes) {
      if (seed.repair) seed.repair(bytes);
      files.push_back({seed.name + ": " + what, seed.extension, std::move(bytes)});
    };
    const size_t n = seed.bytes.size();
    // The seed itself, which loads: what the rest is made from is a picture.
    files.push_back({seed.name + ": " + kAsItIs, seed.extension, seed.bytes});
    // Cut short: nothing left, the magic alone, in the header, halfway, one byte short.
    for (size_t keep : {size_t{0}, size_t{2}, std::min<size_t>(n / 8, 40), n / 2, n - 1})
      files.push_back({seed.name + ": first " + Text(keep) + " bytes", seed.extension,
                       Bytes(seed.bytes.begin(), seed.bytes.begin() + static_cast<std::ptrdiff_t>(keep))});
    // Single bits flipped, most of them in the first 64 bytes where the headers are.
    for (size_t i = 0; i < flipsPerSeed; ++i) {
      Bytes b = seed.bytes;
      const size_t at = (i % 2 == 0 ? sequence.Next() % std::min<size_t>(n, 64) : sequence.Next() % n);
      const int bit = static_cast<int>(sequence.Next() % 8);
      b[at] ^= static_cast<uint8_t>(1 << bit);
      add("bit " + Text(bit) + " of byte " + Text(at) + " flipped", std::move(b));
    }
    // Each header field at its extremes: 0, 1, the sign bit alone, all bits set.
    for (const Field& field : seed.fields) {
      const uint64_t ones = field.size == 4 ? 0xFFFFFFFFu : field.size == 2 ? 0xFFFFu : 0xFFu;
      for (uint64_t value : {uint64_t{0}, uint64_t{1}, (ones >> 1) + 1, ones}) {
        Bytes b = seed.bytes;
        Store(b, field, value);
        add(field.name + " " + Text(value), std::move(b));
      }
    }
    // The largest picture the limits allow, and one row more, on the seed's own data.
    const auto width = std::find_if(seed.fields.begin(), seed.fields.end(),
                                    [](const Field& f) { return f.role == Role::kWidth; });
    const auto height = std::find_if(seed.fields.begin(), seed.fields.end(),
                                     [](const Field& f) { return f.role == Role::kHeight; });
    if (width == seed.fields.end() || height == seed.fields.end()) continue;
    for (uint64_t extraRows : {0, 1}) {
      Bytes b = seed.bytes;
      for (const Field& field : seed.fields)
        if (field.role == Role::kOrigin) Store(b, field, 0);
      const uint64_t rows = maxPixels / side + extraRows;
      Store(b, *width, static_cast<uint64_t>(side + width->bias));
      Store(b, *height, static_cast<uint64_t>(static_cast<int64_t>(rows) + height->bias));
      if (seed.fitWidth) seed.fitWidth(b, side);
      add((extraRows == 0 ? std::string("largest allowed size ") : std::string(kOverTheLimit) + " ") + Text(side) + " x " +
              Text(rows),
          std::move(b));
    }
  }
  for (CraftedFile& file : PortableMapHeaders(maxPixels)) files.push_back(std::move(file));
  for (CraftedFile& file : OverlongRuns()) files.push_back(std::move(file));
  return files;
}

}  // namespace zembo::testing
