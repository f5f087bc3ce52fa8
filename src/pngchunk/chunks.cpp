/*
 * Reads, checks and writes PNG chunks, and turns the data of each known chunk type into state on
 * the owning graphic. Each chunk is first made by CreateChunk, which looks its type up in the
 * registry and falls back to the generic chunk, and sets the 4-byte name. That name must be set
 * before LoadFromStream, because the generic reader checks the CRC over the name and then the
 * data. The subclasses call the generic reader first and then parse data_. gAMA fills the owner's
 * GammaTable and InverseTable, PLTE passes its colours through GammaTable, and tRNS reads the
 * owner's header, so the order in which chunks are loaded changes the results.
 */
#include "pngchunk/chunks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include <zlib.h>

#include "graphic/format_errors.h"
#include "platform/byte_order.h"
#include "platform/limits.h"
#include "platform/streams.h"
#include "pngchunk/png_chunk_graphic.h"
#include "pngchunk/png_errors.h"

namespace zembo {

namespace {

// Format name passed to the limit checks, so their errors name PNG.
constexpr std::string_view kLimitName = "PNG";

// Uses T's copy constructor, so subclass fields come along with the name and data; the copy still
// points at the source's owner until SetOwner.
template <class T>
std::unique_ptr<TChunk> CloneAs(const T& chunk, TPNGChunkGraphic& owner) {
  auto copy = std::make_unique<T>(chunk);
  copy->SetOwner(owner);
  return copy;
}

// A function-local static, built on first use, shared by RegisterChunkClasses, ClearChunkClasses,
// ChunkClasses and CreateChunk.
std::vector<TChunkClass>& Registry() {
  static std::vector<TChunkClass> classes;
  return classes;
}

// One instantiation per registered class; its address is the create pointer in TChunkClass.
template <class T>
std::unique_ptr<TChunk> Make(TPNGChunkGraphic& owner) {
  return std::make_unique<T>(owner);
}

}  // namespace

// Callers start from kPNGCRCStart and XOR the result with 0xFFFFFFFF once all bytes are in, which
// gives the CRC stored in the file.
uint32_t UpdatePNGCRC(uint32_t crc, const uint8_t* data, size_t size) {
  // zlib's crc32 inverts the register on the way in and out; the running
  // register here stays uninverted until the chunk's end. It takes at most
  // a 32-bit count at a time.
  while (size > 0) {
    // Pieces of at most 2^30 bytes keep the count inside uInt; a 3 GiB buffer goes in as three 1
    // GiB pieces.
    const uInt piece = static_cast<uInt>(std::min<size_t>(size, uInt{1} << 30));
    crc = ~static_cast<uint32_t>(::crc32(~crc & 0xFFFFFFFFu, data, piece));
    data += piece;
    size -= piece;
  }
  return crc;
}

// Stream reads may return fewer bytes than asked, so this loops until count is reached or a read
// returns 0 or less; the caller compares the result.
size_t ReadSome(TStream& stream, uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    int64_t got = stream.Read(buffer + done, static_cast<int64_t>(count - done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// --- TChunk ------------------------------------------------------------------

TChunk::TChunk(TPNGChunkGraphic& owner) : owner_(&owner) {}

std::unique_ptr<TChunk> TChunk::Clone(TPNGChunkGraphic& owner) const { return CloneAs(*this, owner); }

void TChunk::Assign(const TChunk& source) {
  if (typeid(*this) != typeid(source)) throw EPngError(png_strings::kChunksNotCompatible);
  name_ = source.name_;
  data_ = source.data_;
}

std::string TChunk::Name() const {
  // Up to the first 0 byte, as types are compared.
  size_t n = 0;
  while (n < name_.size() && name_[n] != 0) ++n;
  return std::string(name_.data(), n);
}

void TChunk::SetName(const std::string& type) {
  name_.fill(0);
  std::memcpy(name_.data(), type.data(), std::min(type.size(), name_.size()));
}

// The type argument is not used: the CRC is computed over name_, so SetName must already have run.
bool TChunk::LoadFromStream(TStream& stream, const std::string& /*type*/, uint32_t length) {
  // The length is the file's word: refuse it before allocating when it is
  // beyond the limits, or when the file cannot hold the data and its CRC (a
  // file cut short would fail the CRC test anyway).
  if (length > ReaderLimits().maxChunkBytes) RaiseChunkLimit(kLimitName, length);
  // Example: a length of 10 with 13 bytes left needs 14, so it throws before allocating.
  int64_t remaining = stream.Size() - stream.Position();
  if (int64_t{length} + 4 > remaining) throw EPngInvalidCRC(png_strings::kInvalidCRC);
  // Zero-filled, so a short read leaves zeros that then fail the CRC test.
  data_.assign(length, 0);
  ReadSome(stream, data_.data(), length);
  uint8_t stored[4] = {};
  ReadSome(stream, stored, 4);
  // The CRC covers the 4 type bytes, then the data, and is inverted at the end.
  uint32_t crc = UpdatePNGCRC(kPNGCRCStart, reinterpret_cast<const uint8_t*>(name_.data()), 4);
  crc = UpdatePNGCRC(crc, data_.data(), data_.size()) ^ 0xFFFFFFFFu;
  if (crc != GetBE32(stored)) throw EPngInvalidCRC(png_strings::kInvalidCRC);
  // Success always returns true; each failure throws.
  return true;
}

// Writes only name_ and data_, so fields changed after loading, such as PPUnitX, are not written
// unless data_ is changed too.
void TChunk::SaveToStream(TStream& stream) const {
  uint8_t header[8];
  PutBE32(header, DataSize());
  std::memcpy(header + 4, name_.data(), 4);
  stream.WriteBuffer(header, 8);
  // An empty chunk, such as IEND, writes no data bytes between the header and the CRC.
  if (!data_.empty()) stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
  uint32_t crc = UpdatePNGCRC(kPNGCRCStart, header + 4, 4);
  crc = UpdatePNGCRC(crc, data_.data(), data_.size()) ^ 0xFFFFFFFFu;
  uint8_t tail[4];
  PutBE32(tail, crc);
  stream.WriteBuffer(tail, 4);
}

// --- PLTE --------------------------------------------------------------------

std::unique_ptr<TChunk> TChunkPLTE::Clone(TPNGChunkGraphic& owner) const { return CloneAs(*this, owner); }

// Example: a length of 9 gives 3 entries, a length of 10 throws, and a length of 771 (257 entries)
// throws.
bool TChunkPLTE::LoadFromStream(TStream& stream, const std::string& type, uint32_t length) {
  // Checked before the data is read: a palette is never longer than 768 bytes.
  if (length % 3 != 0 || length / 3 > 256) throw EPNGInvalidPalette(png_strings::kInvalidPalette);
  TChunk::LoadFromStream(stream, type, length);
  count_ = length / 3;
  // Each colour passes through the owner's gamma table, so only a gAMA loaded before PLTE affects
  // the palette.
  const auto& g = owner_->GammaTable;
  TPaletteEntries palette(count_);
  for (uint32_t i = 0; i < count_; ++i)
    palette[i] = {g[data_[3 * i]], g[data_[3 * i + 1]], g[data_[3 * i + 2]], 0};
  owner_->SetPalette(palette);
  return true;
}

// --- gAMA --------------------------------------------------------------------

TChunkgAMA::TChunkgAMA(TPNGChunkGraphic& owner) : TChunk(owner) { data_ = {0, 0, 0, 1}; }

std::unique_ptr<TChunk> TChunkgAMA::Clone(TPNGChunkGraphic& owner) const { return CloneAs(*this, owner); }

// Falls back to 1 when the data is not exactly 4 bytes, the same value the constructor's default
// data encodes.
uint32_t TChunkgAMA::Gamma() const { return data_.size() == 4 ? GetBE32(data_.data()) : 1; }

bool TChunkgAMA::LoadFromStream(TStream& stream, const std::string& type, uint32_t length) {
  TChunk::LoadFromStream(stream, type, length);
  // Data of any other size is replaced by the default value of 1.
  if (data_.size() != 4) data_ = {0, 0, 0, 1};
  uint32_t value = Gamma();
  // A gamma of 0 leaves both tables as they were.
  if (value != 0) {
    // The file's gamma is scaled by 100000. Example: 100000 gives e = 1/2.2, and i = 128 maps to
    // about 255 × 0.731, which is 186.
    double e = 1.0 / (value / 100000.0 * 2.2);
    for (int i = 0; i < 256; ++i) {
      // nearbyint: to nearest, ties to even.
      double v = std::nearbyint(255.0 * std::pow(i / 255.0, e));
      auto g = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      owner_->GammaTable[i] = g;
      // When several inputs round to the same output, the largest input wins; outputs never
      // produced keep their earlier inverse entries.
      owner_->InverseTable[g] = static_cast<uint8_t>(i);
    }
  }
  return true;
}

// --- tRNS --------------------------------------------------------------------

std::unique_ptr<TChunk> TChunktRNS::Clone(TPNGChunkGraphic& owner) const { return CloneAs(*this, owner); }

// Example: a 3-byte tRNS sets entries 0 to 2 from the file, and entries 3 to 255 stay at 255,
// which is opaque.
bool TChunktRNS::LoadFromStream(TStream& stream, const std::string& type, uint32_t length) {
  if (length > 256) throw EPNGInvalidPalette(png_strings::kInvalidPalette);
  TChunk::LoadFromStream(stream, type, length);
  values_.fill(255);
  std::copy(data_.begin(), data_.end(), values_.begin());
  bitTransparency_ = false;
  // A tRNS read before any header leaves bitTransparency_ false.
  if (const TChunkIHDR* header = owner_->Header()) {
    if (header->ColorType == 0 || header->ColorType == 2) {
      bitTransparency_ = true;
    } else if (header->ColorType == 3) {
      // Example: {255, 0, 255} has one non-opaque entry, so this is true; {0, 128} has two, so it
      // is false.
      bitTransparency_ = std::count_if(data_.begin(), data_.end(), [](uint8_t v) { return v != 255; }) == 1;
    }
  }
  return true;
}

// --- pHYs, tIME --------------------------------------------------------------

std::unique_ptr<TChunk> TChunkpHYs::Clone(TPNGChunkGraphic& owner) const { return CloneAs(*this, owner); }

// Any length other than 9 leaves the earlier field values in place.
bool TChunkpHYs::LoadFromStream(TStream& stream, const std::string& type, uint32_t length) {
  TChunk::LoadFromStream(stream, type, length);
  if (data_.size() == 9) {
    PPUnitX = GetBE32(data_.data());
    PPUnitY = GetBE32(data_.data() + 4);
    UnitType = data_[8];
  }
  return true;
}

std::unique_ptr<TChunk> TChunktIME::Clone(TPNGChunkGraphic& owner) const { return CloneAs(*this, owner); }

// Only exactly 7 bytes are parsed: a 2-byte big-endian year, then one byte each from month to
// second.
bool TChunktIME::LoadFromStream(TStream& stream, const std::string& type, uint32_t length) {
  TChunk::LoadFromStream(stream, type, length);
  if (data_.size() == 7) {
    Year = GetBE16(data_.data());
    Month = data_[2];
    Day = data_[3];
    Hour = data_[4];
    Minute = data_[5];
    Second = data_[6];
  }
  return true;
}

// --- tEXt, zTXt --------------------------------------------------------------

std::unique_ptr<TChunk> TChunktEXt::Clone(TPNGChunkGraphic& owner) const { return CloneAs(*this, owner); }

// Example: "Title\0Hi" gives Keyword "Title" and Text "Hi". With 2 bytes or fewer, both keep their
// earlier values.
bool TChunktEXt::LoadFromStream(TStream& stream, const std::string& type, uint32_t length) {
  TChunk::LoadFromStream(stream, type, length);
  if (data_.size() > 2) {
    auto zero = std::find(data_.begin(), data_.end(), uint8_t{0});
    Keyword.assign(data_.begin(), zero);
    // A keyword without its 0 byte leaves no text.
    Text.assign(zero == data_.end() ? data_.end() : zero + 1, data_.end());
  }
  return true;
}

std::unique_ptr<TChunk> TChunkzTXt::Clone(TPNGChunkGraphic& owner) const { return CloneAs(*this, owner); }

// Text is filled by the tEXt split first, then cleared and refilled here. Example: keyword "Title"
// has its 0 byte at 5, the method byte at 6 and the compressed text from 7.
bool TChunkzTXt::LoadFromStream(TStream& stream, const std::string& type, uint32_t length) {
  TChunktEXt::LoadFromStream(stream, type, length);
  // With fewer than 4 bytes, Text keeps whatever the tEXt split gave.
  if (data_.size() < 4) return true;
  Text.clear();
  size_t method = Keyword.size() + 1;
  // The method byte and the compressed text must lie inside the chunk.
  if (method >= data_.size() || data_[method] != 0) return true;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return true;
  z.next_in = data_.data() + method + 1;
  z.avail_in = static_cast<uInt>(data_.size() - method - 1);
  std::string text;
  uint8_t out[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = out;
    z.avail_out = sizeof out;
    result = inflate(&z, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    text.append(reinterpret_cast<const char*>(out), sizeof out - z.avail_out);
    // The zlib state is released before the limit is raised.
    if (text.size() > ReaderLimits().maxWorkingBytes) {
      inflateEnd(&z);
      RaiseWorkingMemoryLimit(kLimitName, text.size());
    }
    // No progress without an error: the data ended before the stream did.
    if (result == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  // On an inflate error Text stays empty; data that ends before the stream does still keeps the
  // text inflated so far.
  if (result == Z_STREAM_END || result == Z_OK) Text = std::move(text);
  return true;
}

// --- IEND, IDAT ----------------------------------------------------------------

std::unique_ptr<TChunk> TChunkIEND::Clone(TPNGChunkGraphic& owner) const { return CloneAs(*this, owner); }
std::unique_ptr<TChunk> TChunkIDAT::Clone(TPNGChunkGraphic& owner) const { return CloneAs(*this, owner); }

// --- registry ----------------------------------------------------------------

void RegisterChunkClasses() {
  // The list is assigned anew, so calling this twice does not duplicate entries.
  Registry() = {{"IEND", &Make<TChunkIEND>}, {"IHDR", &Make<TChunkIHDR>},
                {"IDAT", &Make<TChunkIDAT>}, {"PLTE", &Make<TChunkPLTE>},
                {"gAMA", &Make<TChunkgAMA>}, {"tRNS", &Make<TChunktRNS>},
                {"pHYs", &Make<TChunkpHYs>}, {"tIME", &Make<TChunktIME>},
                {"tEXt", &Make<TChunktEXt>}, {"zTXt", &Make<TChunkzTXt>}};
}

// After this, CreateChunk returns only generic chunks.
void ClearChunkClasses() { Registry().clear(); }

const std::vector<TChunkClass>& ChunkClasses() { return Registry(); }

// Types are compared exactly, so case matters. An unknown type still gets a generic chunk that
// reads the data and checks the CRC, and SetName pads the name with zeros or cuts it to 4 bytes.
std::unique_ptr<TChunk> CreateChunk(TPNGChunkGraphic& owner, const std::string& type) {
  std::unique_ptr<TChunk> chunk;
  for (const TChunkClass& c : Registry()) {
    if (type == c.name) {
      chunk = c.create(owner);
      break;
    }
  }
  if (!chunk) chunk = std::make_unique<TChunk>(owner);
  chunk->SetName(type);
  return chunk;
}

}  // namespace zembo
