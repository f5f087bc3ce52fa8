// Test support: small files of the raster formats, built in the test itself.
// Each layout's defaults make a minimal valid file; a test sets the fields
// it varies. PNG files are in png_bytes.h, TIFF files in tiff_writer.h.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphic.h"
#include "support/bytes.h"

namespace zembo::testing {

// ---- Targa: the 18-byte header; the pixels follow it.

struct TargaLayout {
  uint8_t type = 2;  // true colour, raw
  uint8_t depth = 24;
  uint16_t width = 2;
  uint16_t height = 2;
  uint8_t descriptor = 0;  // 0x20: rows from the top
  uint8_t mapType = 0;
  uint16_t mapLength = 0;
  uint8_t entrySize = 0;
  uint8_t idLength = 0;
  uint16_t mapOrigin = 0;
};

inline Bytes TargaHeader(const TargaLayout& f) {
  Bytes b{f.idLength, f.mapType, f.type};
  Put16(b, f.mapOrigin);
  Put16(b, f.mapLength);
  b.push_back(f.entrySize);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, f.width);
  Put16(b, f.height);
  b.push_back(f.depth);
  b.push_back(f.descriptor);
  return b;
}

// ---- PCX: the 128-byte header; the rows follow it.

struct PCXLayout {
  uint8_t manufacturer = 10;
  uint8_t version = 5;
  uint8_t encoding = 0;
  uint8_t bits = 8;
  uint16_t xMin = 0;
  uint16_t width = 1;
  uint16_t height = 1;
  uint8_t planes = 1;
  uint16_t bytesPerLine = 0;  // 0: the least the row needs
  uint16_t paletteInfo = 1;
  uint16_t dpi = 72;
  std::array<uint8_t, 48> palette{};
};

inline Bytes PCXHeader(const PCXLayout& l) {
  Bytes b{l.manufacturer, l.version, l.encoding, l.bits};
  Put16(b, l.xMin), Put16(b, 0), Put16(b, l.xMin + l.width - 1u), Put16(b, l.height - 1u);
  Put16(b, l.dpi), Put16(b, l.dpi);
  b.insert(b.end(), l.palette.begin(), l.palette.end());
  b.push_back(0);
  b.push_back(l.planes);
  Put16(b, l.bytesPerLine ? l.bytesPerLine : (l.width * l.bits + 7) / 8);
  Put16(b, l.paletteInfo);
  b.resize(128, 0);
  return b;
}

// ---- SGI: the 512-byte header, raw planes or run-length rows behind tables.

struct SGILayout {
  uint8_t storage = 0;  // 1: run-length
  uint8_t bytesPerSample = 1;
  uint16_t dimension = 3;
  uint16_t width = 1;
  uint16_t height = 1;
  uint16_t channels = 1;
  uint16_t magic = 474;
  std::optional<uint32_t> maximum{};  // unset: the largest sample value
};

inline Bytes SGIHeader(const SGILayout& l) {
  Bytes b;
  Put16BE(b, l.magic);
  b.push_back(l.storage);
  b.push_back(l.bytesPerSample);
  Put16BE(b, l.dimension), Put16BE(b, l.width), Put16BE(b, l.height), Put16BE(b, l.channels);
  Put32BE(b, 0), Put32BE(b, l.maximum.value_or(l.bytesPerSample == 1 ? 255 : 65535));
  b.resize(512, 0);
  return b;
}

// One row of samples as literal packets, ended by a zero control.
inline Bytes SGIPackRow(const std::vector<uint16_t>& samples, uint8_t bytesPerSample) {
  Bytes b;
  auto put = [&](uint16_t v) {
    if (bytesPerSample == 2) b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  };
  for (size_t i = 0; i < samples.size(); i += 127) {
    const size_t n = std::min<size_t>(127, samples.size() - i);
    put(static_cast<uint16_t>(0x80 | n));
    for (size_t k = 0; k < n; ++k) put(samples[i + k]);
  }
  put(0);
  return b;
}

// A run-length file: rows[c][r] are the samples of file row r of channel c,
// stored one after another behind the two tables.
inline Bytes SGIPackedFile(SGILayout l, const std::vector<std::vector<std::vector<uint16_t>>>& rows) {
  l.storage = 1;
  Bytes starts, lengths, data;
  uint32_t offset = 512 + 8u * l.height * l.channels;
  for (const auto& channel : rows) {
    for (const auto& row : channel) {
      Bytes packed = SGIPackRow(row, l.bytesPerSample);
      Put32BE(starts, offset);
      Put32BE(lengths, static_cast<uint32_t>(packed.size()));
      offset += static_cast<uint32_t>(packed.size());
      data = Cat(data, packed);
    }
  }
  return Cat(Cat(Cat(SGIHeader(l), starts), lengths), data);
}

// ---- Autodesk: a 32-byte header, a 256-entry palette, the pixels.

struct AutodeskLayout {
  uint16_t width = 2;
  uint16_t height = 1;
  uint8_t bits = 8;
  uint8_t compression = 0;
  uint16_t xOffset = 4, yOffset = 17;  // not used by the reader
  // 768 bytes; empty: entry i is (i mod 64, 63 - i mod 64, 0).
  Bytes palette{};
};

inline Bytes AutodeskFile(const AutodeskLayout& l, const Bytes& pixels) {
  Bytes b;
  Put16(b, 0x9119);
  Put16(b, l.width);
  Put16(b, l.height);
  Put16(b, l.xOffset);
  Put16(b, l.yOffset);
  b.push_back(l.bits);
  b.push_back(l.compression);
  b.resize(32, 0);
  if (!l.palette.empty()) return Cat(Cat(b, l.palette), pixels);
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i % 64), uint8_t(63 - i % 64), 0});
  return Cat(b, pixels);
}

// ---- CUT: size, a reserved word, the packed rows.

inline Bytes CUTFile(uint32_t width, uint32_t height, const std::vector<Bytes>& rows) {
  Bytes b;
  Put16(b, width);
  Put16(b, height);
  Put16(b, 0);
  for (const Bytes& row : rows) b = Cat(b, row);
  return b;
}

// One packed row: the length word (which the reader skips), the packets, the end byte.
inline Bytes CUTPackedRow(const Bytes& packets) {
  Bytes b;
  Put16(b, static_cast<uint32_t>(packets.size() + 1));
  return Cat(Cat(b, packets), {0});
}

// ---- GIF: a screen, an optional image in sub-blocks, the trailer.

struct GIFLayout {
  std::string signature = "GIF89a";
  uint16_t screenWidth = 2, screenHeight = 1;
  Bytes globalTable{};  // 3 bytes an entry, 2^k entries
  Bytes extensions{};
  bool image = true;
  uint16_t width = 2, height = 1;
  bool interlaced = false;
  Bytes localTable{};
  uint8_t minimumCodeSize = 2;
  Bytes data{};  // LZW data, cut into sub-blocks here
};

// The packed field's bits for a colour table: present, and its size.
inline uint8_t GIFTableField(const Bytes& table) {
  uint8_t field = 0;
  while ((2u << field) * 3 < table.size()) ++field;
  return static_cast<uint8_t>(0x80 | field);
}

inline Bytes GIFFile(const GIFLayout& p) {
  Bytes b(p.signature.begin(), p.signature.end());
  Put16(b, p.screenWidth);
  Put16(b, p.screenHeight);
  b.insert(b.end(), {static_cast<uint8_t>(p.globalTable.empty() ? 0 : GIFTableField(p.globalTable)), 0, 0});
  b = Cat(Cat(b, p.globalTable), p.extensions);
  if (p.image) {
    b.push_back(0x2C);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, p.width);
    Put16(b, p.height);
    b.push_back(
        static_cast<uint8_t>((p.localTable.empty() ? 0 : GIFTableField(p.localTable)) | (p.interlaced ? 0x40 : 0)));
    b = Cat(b, p.localTable);
    b.push_back(p.minimumCodeSize);
    for (size_t at = 0; at < p.data.size(); at += 255) {
      const size_t n = std::min<size_t>(255, p.data.size() - at);
      b.push_back(static_cast<uint8_t>(n));
      b.insert(b.end(), p.data.begin() + static_cast<long>(at), p.data.begin() + static_cast<long>(at + n));
    }
    b.push_back(0);
  }
  b.push_back(0x3B);
  return b;
}

// ---- RLA: the 740-byte header, the scanline offset table, the scanlines.

struct RLALayout {
  int16_t left = 0, right = 1;  // active window
  int16_t bottom = 0, top = 0;
  int16_t colorChannels = 3;
  int16_t matteChannels = 0;
  int16_t bits = 8;
  uint16_t revision = 0xFFFE;
  std::string gamma{};
  std::string space = "rgb";
  int16_t matteBits = 0;
  // Left, right, bottom, top of the whole window; unset: the active window.
  std::optional<std::array<int16_t, 4>> window{};
};

inline Bytes RLAHeader(const RLALayout& l) {
  const std::array<int16_t, 4> window = l.window.value_or(std::array<int16_t, 4>{l.left, l.right, l.bottom, l.top});
  Bytes b;
  for (int16_t v : window) Put16BE(b, static_cast<uint16_t>(v));
  for (int16_t v : {l.left, l.right, l.bottom, l.top}) Put16BE(b, static_cast<uint16_t>(v));
  Put16BE(b, 0), Put16BE(b, 0);  // frame, storage type
  Put16BE(b, static_cast<uint16_t>(l.colorChannels));
  Put16BE(b, static_cast<uint16_t>(l.matteChannels));
  Put16BE(b, 0);
  Put16BE(b, l.revision);
  b.resize(740, 0);
  std::copy(l.gamma.begin(), l.gamma.end(), b.begin() + 28);
  std::copy(l.space.begin(), l.space.end(), b.begin() + 580);
  b[658] = static_cast<uint8_t>(l.bits >> 8), b[659] = static_cast<uint8_t>(l.bits);
  b[662] = static_cast<uint8_t>(l.matteBits >> 8), b[663] = static_cast<uint8_t>(l.matteBits);
  return b;
}

// One channel of one scanline as literal packets of at most 128 bytes,
// behind its byte count.
inline Bytes RLAPackChannel(const Bytes& bytes) {
  Bytes packed;
  for (size_t i = 0; i < bytes.size(); i += 128) {
    const size_t n = std::min<size_t>(128, bytes.size() - i);
    packed.push_back(static_cast<uint8_t>(256 - n));
    packed.insert(packed.end(), bytes.begin() + static_cast<ptrdiff_t>(i),
                  bytes.begin() + static_cast<ptrdiff_t>(i + n));
  }
  Bytes b;
  Put16BE(b, static_cast<uint32_t>(packed.size()));
  return Cat(b, packed);
}

// The channel bytes of one sample row: 8-bit samples as they are, wider ones
// as a plane of high bytes, then one of low bytes.
inline Bytes RLAChannelBytes(const std::vector<uint16_t>& samples, int bits) {
  Bytes b;
  if (bits > 8)
    for (uint16_t v : samples) b.push_back(static_cast<uint8_t>(v >> 8));
  for (uint16_t v : samples) b.push_back(static_cast<uint8_t>(v));
  return b;
}

// The header, then the scanlines as given (already packed), one after
// another, found through the offset table.
inline Bytes RLAFileOfScanlines(const RLALayout& l, const std::vector<Bytes>& scanlines) {
  Bytes table, data;
  uint32_t offset = static_cast<uint32_t>(740 + 4 * scanlines.size());
  for (const Bytes& scanline : scanlines) {
    Put32BE(table, offset);
    offset += static_cast<uint32_t>(scanline.size());
    data = Cat(data, scanline);
  }
  return Cat(Cat(RLAHeader(l), table), data);
}

// A whole file: rows[i][c] are the samples of scanline i (in file order) of
// channel c, each channel in literal packets.
inline Bytes RLAFile(const RLALayout& l, const std::vector<std::vector<std::vector<uint16_t>>>& rows) {
  std::vector<Bytes> scanlines;
  for (const auto& row : rows) {
    Bytes scanline;
    for (const auto& channel : row) scanline = Cat(scanline, RLAPackChannel(RLAChannelBytes(channel, l.bits)));
    scanlines.push_back(scanline);
  }
  return RLAFileOfScanlines(l, scanlines);
}

// ---- Photoshop: a file as a writer lays it out. Planes hold each channel's
// rows, top row first; packed files pack every row with literal runs only.

struct PSDLayout {
  uint16_t mode = 3;
  uint16_t depth = 8;
  uint32_t width = 2;
  uint32_t height = 1;
  std::vector<Bytes> planes{};
  uint16_t compression = 0;
  Bytes colourData{};
  Bytes resources = {1, 2, 3};
  Bytes layers = {9, 9};
  const char* signature = "8BPS";
  uint16_t version = 1;

  size_t RowBytes() const { return depth == 1 ? (width + 7) / 8 : width * (depth / 8); }

  Bytes Build() const {
    Bytes b(signature, signature + 4);
    Put16BE(b, version);
    b.resize(12, 0);
    Put16BE(b, static_cast<uint32_t>(planes.size()));
    Put32BE(b, height);
    Put32BE(b, width);
    Put16BE(b, depth);
    Put16BE(b, mode);
    for (const Bytes* section : {&colourData, &resources, &layers}) {
      Put32BE(b, static_cast<uint32_t>(section->size()));
      b = Cat(b, *section);
    }
    Put16BE(b, compression);
    if (compression != 1) {
      for (const Bytes& plane : planes) b.insert(b.end(), plane.begin(), plane.end());
      return b;
    }
    Bytes table, data;
    const size_t row = RowBytes();
    for (const Bytes& plane : planes)
      for (size_t y = 0; y < height; ++y) {
        Bytes packed;
        for (size_t x = y * row; x < (y + 1) * row; x += 128) {
          const size_t n = std::min<size_t>(128, (y + 1) * row - x);
          packed.push_back(static_cast<uint8_t>(n - 1));
          packed.insert(packed.end(), plane.begin() + x, plane.begin() + x + n);
        }
        Put16BE(table, static_cast<uint32_t>(packed.size()));
        data.insert(data.end(), packed.begin(), packed.end());
      }
    return Cat(Cat(b, table), data);
  }
};

// ---- Photo-CD packs: the first three sectors, then the stored image.

inline constexpr size_t kPCDSector = 2048;

// An image pack ("PCD_IPI" in sector 1) or an overview pack ("PCD_OPA" at
// the start), with the rotation code and image count.
inline Bytes PCDPackHeader(bool overview, uint8_t rotation, uint16_t images = 0) {
  Bytes b(3 * kPCDSector, 0);
  if (overview)
    std::memcpy(b.data(), "PCD_OPA", 7);
  else
    std::memcpy(b.data() + kPCDSector, "PCD_IPI", 7);
  b[10] = static_cast<uint8_t>(images >> 8), b[11] = static_cast<uint8_t>(images);
  b[0xE02] = static_cast<uint8_t>(0xFC | rotation);  // only the low two bits count
  return b;
}

// A pack whose stored image (768 x 512, or 192 x 128 for an overview) has
// luminance luma(x, y) and chroma chroma1, chroma2 at half resolution,
// stored as groups of two luminance rows and one row of each chroma plane.
using PCDPlane = std::function<uint8_t(uint32_t, uint32_t)>;
inline Bytes PCDPack(bool overview, uint8_t rotation, const PCDPlane& luma, const PCDPlane& chroma1,
                     const PCDPlane& chroma2, uint16_t images = 0) {
  Bytes b = PCDPackHeader(overview, rotation, images);
  const uint32_t width = overview ? 192 : 768, height = overview ? 128 : 512;
  b.resize((overview ? 5 : 96) * kPCDSector, 0);
  for (uint32_t r = 0; r < height; r += 2) {
    for (uint32_t y = r; y < r + 2; ++y)
      for (uint32_t x = 0; x < width; ++x) b.push_back(luma(x, y));
    for (uint32_t x = 0; x < width / 2; ++x) b.push_back(chroma1(x, r / 2));
    for (uint32_t x = 0; x < width / 2; ++x) b.push_back(chroma2(x, r / 2));
  }
  return b;
}

// A plane of one value.
inline PCDPlane PCDFlat(uint8_t value) {
  return [value](uint32_t, uint32_t) { return value; };
}

// ---- Paintshop Pro: a file as a writer lays it out: header, attributes, an
// optional palette, a layer bank.

struct PSPChannel {
  uint16_t type = 0;  // 0 the single channel (or a mask), 1 red, 2 green, 3 blue
  Bytes plane;        // rows at the reader's stride
  uint16_t bitmap = 0;  // 0 the picture, 1 its transparency, 2 the layer's mask
};

struct PSPRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct PSPLayer {
  PSPLayer(uint8_t layerType = 0, std::vector<PSPChannel> layerChannels = {})
      : type(layerType), channels(std::move(layerChannels)) {}
  uint8_t type = 0;
  std::vector<PSPChannel> channels;
  // Where the layer lies; an empty rectangle covers the canvas.
  PSPRect rect;
  uint8_t opacity = 255;
  bool visible = true;
  PSPRect mask;  // the layer's mask, in use when not empty
};

struct PSPLayout {
  uint16_t version = 5;
  uint32_t width = 2;
  uint32_t height = 1;
  uint16_t depth = 24;
  uint16_t compression = 0;
  uint8_t grey = 0;
  double resolution = 72;
  uint8_t unit = 1;
  std::vector<TPaletteEntry> palette{};  // a palette block when not empty
  std::vector<PSPLayer> layers{};
  bool layerBank = true;
  const char* signature = "Paint Shop Pro Image File\n\x1a";

  Bytes Block(uint16_t type, const Bytes& data) const {
    Bytes b = {'~', 'B', 'K', 0};
    Put16(b, type);
    if (version == 3) Put32(b, static_cast<uint32_t>(data.size()));
    Put32(b, static_cast<uint32_t>(data.size()));
    return Cat(b, data);
  }
  // Version 4 and later put a chunk length before a block's fields.
  Bytes Chunk(const Bytes& fields) const {
    if (version == 3) return fields;
    Bytes b;
    Put32(b, static_cast<uint32_t>(fields.size() + 4));
    return Cat(b, fields);
  }
  Bytes Pack(const Bytes& plane) const {
    if (compression == 1) {
      Bytes b;
      for (size_t i = 0; i < plane.size(); i += 127) {
        const size_t n = std::min<size_t>(127, plane.size() - i);
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), plane.begin() + static_cast<std::ptrdiff_t>(i),
                 plane.begin() + static_cast<std::ptrdiff_t>(i + n));
      }
      return b;
    }
    if (compression == 2) {
      uLongf size = compressBound(plane.size());
      Bytes b(size);
      compress2(b.data(), &size, plane.data(), plane.size(), 9);
      b.resize(size);
      return b;
    }
    return plane;
  }

  Bytes Build() const {
    Bytes b(signature, signature + std::strlen(signature));
    b.resize(32, 0);
    Put16(b, version);
    Put16(b, 0);
    Bytes a;
    Put32(a, width);
    Put32(a, height);
    uint64_t bits;
    std::memcpy(&bits, &resolution, 8);
    Put32(a, static_cast<uint32_t>(bits));
    Put32(a, static_cast<uint32_t>(bits >> 32));
    a.push_back(unit);
    Put16(a, compression);
    Put16(a, depth);
    Put16(a, 1);
    Put32(a, depth >= 24 ? 1u << 24 : 1u << depth);  // colour count, not read
    a.push_back(grey);
    a.resize(42, 0);
    b = Cat(b, Block(0, Chunk(a)));
    if (!palette.empty()) {
      Bytes p;
      Put32(p, static_cast<uint32_t>(palette.size()));
      for (const TPaletteEntry& e : palette) p = Cat(p, {e.peBlue, e.peGreen, e.peRed, 0});
      b = Cat(b, Block(2, Chunk(p)));
    }
    if (!layerBank) return b;
    Bytes bank;
    for (const PSPLayer& layer : layers) {
      Bytes info(115, 0);
      info[0] = layer.type;
      const PSPRect r = layer.rect.right > layer.rect.left
                         ? layer.rect
                         : PSPRect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
      auto putRect = [&](size_t at, const PSPRect& rect) {
        for (int32_t v : {rect.left, rect.top, rect.right, rect.bottom})
          for (int i = 0; i < 4; ++i) info[at++] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
      };
      putRect(1, r);
      putRect(17, {0, 0, r.right - r.left, r.bottom - r.top});  // the saved part: all of it
      info[33] = layer.opacity;
      const bool masked = layer.mask.right > layer.mask.left;
      info[35] = static_cast<uint8_t>((layer.visible ? 1 : 0) | (masked ? 2 : 0));
      if (masked) {
        putRect(38, layer.mask);
        putRect(54, {0, 0, layer.mask.right - layer.mask.left, layer.mask.bottom - layer.mask.top});
      }
      Bytes l;
      if (version == 3) {
        l = Cat(Bytes(256, 'n'), info);
        Put16(l, 1);
        Put16(l, static_cast<uint32_t>(layer.channels.size()));
      } else {
        Bytes named;
        Put16(named, 3);
        named = Cat(Cat(named, {'o', 'n', 'e'}), info);
        Bytes counts;
        Put16(counts, 1);
        Put16(counts, static_cast<uint32_t>(layer.channels.size()));
        l = Cat(Chunk(named), Chunk(counts));
      }
      for (const PSPChannel& c : layer.channels) {
        const Bytes packed = Pack(c.plane);
        Bytes fields;
        Put32(fields, static_cast<uint32_t>(packed.size()));
        Put32(fields, static_cast<uint32_t>(c.plane.size()));
        Put16(fields, c.bitmap);
        Put16(fields, c.type);
        l = Cat(l, Block(5, Cat(Chunk(fields), packed)));
      }
      bank = Cat(bank, Block(4, l));
    }
    return Cat(b, Block(3, bank));
  }
};

// ---- BMP: the file header, the 40-byte info header, the colour table, the
// pixels (rows from the bottom, each padded to four bytes).

struct BMPLayout {
  int32_t width = 2;
  int32_t height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;  // 1: 8-bit run-length, 2: 4-bit run-length
  uint32_t coloursUsed = 0;
  Bytes colourTable{};  // 4 bytes an entry: blue, green, red, 0
};

// The info header alone, as a DIB or an icon's picture begins.
inline Bytes BMPInfoHeader(const BMPLayout& l, int32_t storedHeight, uint32_t pixelBytes) {
  Bytes b;
  Put32(b, 40), Put32(b, static_cast<uint32_t>(l.width)), Put32(b, static_cast<uint32_t>(storedHeight));
  Put16(b, 1), Put16(b, l.bits), Put32(b, l.compression);
  Put32(b, pixelBytes), Put32(b, 0), Put32(b, 0), Put32(b, l.coloursUsed), Put32(b, 0);
  return b;
}

inline Bytes BMPFile(const BMPLayout& l, const Bytes& pixels) {
  const auto offset = static_cast<uint32_t>(14 + 40 + l.colourTable.size());
  Bytes b = {'B', 'M'};
  Put32(b, static_cast<uint32_t>(offset + pixels.size())), Put32(b, 0), Put32(b, offset);
  b = Cat(b, BMPInfoHeader(l, l.height, static_cast<uint32_t>(pixels.size())));
  return Cat(Cat(b, l.colourTable), pixels);
}

// ---- Icons: a directory of one entry, its picture a DIB of twice the
// height (the colour rows, then the AND mask's rows).

inline Bytes ICOFile(const BMPLayout& l, const Bytes& pixels, const Bytes& mask) {
  const Bytes picture = Cat(Cat(BMPInfoHeader(l, 2 * l.height, 0), l.colourTable), Cat(pixels, mask));
  Bytes b;
  Put16(b, 0), Put16(b, 1), Put16(b, 1);
  b.insert(b.end(), {static_cast<uint8_t>(l.width), static_cast<uint8_t>(l.height), 0, 0});
  Put16(b, 1), Put16(b, l.bits), Put32(b, static_cast<uint32_t>(picture.size())), Put32(b, 22);
  return Cat(b, picture);
}

// ---- EPS: the 30-byte DOS header, some PostScript, an optional metafile
// section (zeros), the TIFF preview.

inline Bytes EPSFile(const Bytes& tiff, uint32_t metafileLength = 0) {
  const Bytes postScript = {'%', '!', 'P', 'S', '\n'};
  Bytes b;
  Put32(b, 0xC6D3D0C5);
  Put32(b, 30), Put32(b, static_cast<uint32_t>(postScript.size()));
  Put32(b, metafileLength ? 35 : 0), Put32(b, metafileLength);
  Put32(b, tiff.empty() ? 0 : 35 + metafileLength), Put32(b, static_cast<uint32_t>(tiff.size()));
  Put16(b, 0xFFFF);
  return Cat(Cat(Cat(b, postScript), Bytes(metafileLength, 0)), tiff);
}

}  // namespace zembo::testing
