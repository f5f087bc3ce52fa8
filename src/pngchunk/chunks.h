// The chunk objects of the PNG object: the generic chunk, one class per
// chunk type it understands, and the registry that maps a type to its class.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace zembo {

class TStream;
class TPNGChunkGraphic;

// The chunk CRC: the 4 type bytes, then the data.
uint32_t UpdatePNGCRC(uint32_t crc, const uint8_t* data, size_t size);
inline constexpr uint32_t kPNGCRCStart = 0xFFFFFFFF;

class TChunk {
 public:
  explicit TChunk(TPNGChunkGraphic& owner);
  TChunk(const TChunk&) = default;
  TChunk& operator=(const TChunk&) = delete;
  virtual ~TChunk() = default;

  // The type this class stands for ("" for the generic chunk).
  virtual const char* ChunkName() const { return ""; }
  // A copy of this chunk, with all it keeps, for another owner.
  virtual std::unique_ptr<TChunk> Clone(TPNGChunkGraphic& owner) const;
  // Takes the name and a copy of the data; the classes must match (EPngError).
  void Assign(const TChunk& source);
  // Reads the data and the CRC after the chunk header; false ends the chunk loop.
  virtual bool LoadFromStream(TStream& stream, const std::string& type, uint32_t length);
  // Writes length, type, data and CRC.
  void SaveToStream(TStream& stream) const;

  const std::vector<uint8_t>& Data() const { return data_; }
  uint32_t DataSize() const { return static_cast<uint32_t>(data_.size()); }
  std::string Name() const;
  void SetName(const std::string& type);
  TPNGChunkGraphic& Owner() const { return *owner_; }
  void SetOwner(TPNGChunkGraphic& owner) { owner_ = &owner; }

 protected:
  std::vector<uint8_t> data_;
  TPNGChunkGraphic* owner_;
  std::array<char, 4> name_{};
};

// The header; it also holds the image memory the image data is decoded into.
class TChunkIHDR : public TChunk {
 public:
  explicit TChunkIHDR(TPNGChunkGraphic& owner);
  TChunkIHDR(const TChunkIHDR& other);
  const char* ChunkName() const override { return "IHDR"; }
  std::unique_ptr<TChunk> Clone(TPNGChunkGraphic& owner) const override;
  bool LoadFromStream(TStream& stream, const std::string& type, uint32_t length) override;

  uint32_t Width = 0, Height = 0;
  uint8_t BitDepth = 0, ColorType = 0, CompressionMethod = 0, FilterMethod = 0,
          InterlaceMethod = 0;

  // The image memory: rows top-down, B, G, R for colour images; the colour
  // table is the bitmap's palette.
  const TBitmap& Image() const { return *image_; }
  TBitmap& Image() { return *image_; }
  int BitsPerPixel() const { return bitsPerPixel_; }
  bool HasColorTable() const { return hasColorTable_; }
  size_t BytesPerRow() const { return bytesPerRow_; }
  // Width × height, top-down; colour types 4 and 6 only.
  std::vector<uint8_t>& AlphaPlane() { return alpha_; }
  const std::vector<uint8_t>& AlphaPlane() const { return alpha_; }
  // The low bytes of 16-bit samples, laid out like the image rows; depth 16 only.
  std::vector<uint8_t>& LowBytePlane() { return lowBytes_; }
  const std::vector<uint8_t>& LowBytePlane() const { return lowBytes_; }

  // A grey ramp of `entries` entries through the owner's gamma table.
  TPaletteEntries GreyRamp(int entries) const;
  // Copies entries over the start of the colour table.
  void SetColorTable(const TPaletteEntries& palette);

 private:
  void PrepareImageMemory();

  std::unique_ptr<TBitmap> image_;
  int bitsPerPixel_ = 0;
  bool hasColorTable_ = false;
  size_t bytesPerRow_ = 0;
  std::vector<uint8_t> alpha_;
  std::vector<uint8_t> lowBytes_;
};

class TChunkPLTE : public TChunk {
 public:
  using TChunk::TChunk;
  const char* ChunkName() const override { return "PLTE"; }
  std::unique_ptr<TChunk> Clone(TPNGChunkGraphic& owner) const override;
  bool LoadFromStream(TStream& stream, const std::string& type, uint32_t length) override;
  uint32_t Count() const { return count_; }

 private:
  uint32_t count_ = 0;
};

class TChunkgAMA : public TChunk {
 public:
  explicit TChunkgAMA(TPNGChunkGraphic& owner);
  const char* ChunkName() const override { return "gAMA"; }
  std::unique_ptr<TChunk> Clone(TPNGChunkGraphic& owner) const override;
  bool LoadFromStream(TStream& stream, const std::string& type, uint32_t length) override;
  uint32_t Gamma() const;
};

class TChunktRNS : public TChunk {
 public:
  using TChunk::TChunk;
  const char* ChunkName() const override { return "tRNS"; }
  std::unique_ptr<TChunk> Clone(TPNGChunkGraphic& owner) const override;
  bool LoadFromStream(TStream& stream, const std::string& type, uint32_t length) override;
  bool BitTransparency() const { return bitTransparency_; }
  const std::array<uint8_t, 256>& PaletteValues() const { return values_; }

 private:
  bool bitTransparency_ = false;
  std::array<uint8_t, 256> values_{};
};

class TChunkpHYs : public TChunk {
 public:
  using TChunk::TChunk;
  const char* ChunkName() const override { return "pHYs"; }
  std::unique_ptr<TChunk> Clone(TPNGChunkGraphic& owner) const override;
  bool LoadFromStream(TStream& stream, const std::string& type, uint32_t length) override;
  uint32_t PPUnitX = 0, PPUnitY = 0;
  uint8_t UnitType = 0;
};

class TChunktIME : public TChunk {
 public:
  using TChunk::TChunk;
  const char* ChunkName() const override { return "tIME"; }
  std::unique_ptr<TChunk> Clone(TPNGChunkGraphic& owner) const override;
  bool LoadFromStream(TStream& stream, const std::string& type, uint32_t length) override;
  uint16_t Year = 0;
  uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
 public:
  using TChunk::TChunk;
  const char* ChunkName() const override { return "tEXt"; }
  std::unique_ptr<TChunk> Clone(TPNGChunkGraphic& owner) const override;
  bool LoadFromStream(TStream& stream, const std::string& type, uint32_t length) override;
  std::string Keyword, Text;
};

class TChunkzTXt : public TChunktEXt {
 public:
  using TChunktEXt::TChunktEXt;
  const char* ChunkName() const override { return "zTXt"; }
  std::unique_ptr<TChunk> Clone(TPNGChunkGraphic& owner) const override;
  bool LoadFromStream(TStream& stream, const std::string& type, uint32_t length) override;
};

// Decodes the image data of this and the following IDAT chunks into the
// header's image memory; keeps no data of its own.
class TChunkIDAT : public TChunk {
 public:
  using TChunk::TChunk;
  const char* ChunkName() const override { return "IDAT"; }
  std::unique_ptr<TChunk> Clone(TPNGChunkGraphic& owner) const override;
  bool LoadFromStream(TStream& stream, const std::string& type, uint32_t length) override;
};

class TChunkIEND : public TChunk {
 public:
  using TChunk::TChunk;
  const char* ChunkName() const override { return "IEND"; }
  std::unique_ptr<TChunk> Clone(TPNGChunkGraphic& owner) const override;
};

// The chunk class registry, in registration order.
struct TChunkClass {
  const char* name;
  std::unique_ptr<TChunk> (*create)(TPNGChunkGraphic& owner);
};
void RegisterChunkClasses();
void ClearChunkClasses();
const std::vector<TChunkClass>& ChunkClasses();
// The first registered class named exactly `type`, else the generic chunk;
// its name is set to `type`.
std::unique_ptr<TChunk> CreateChunk(TPNGChunkGraphic& owner, const std::string& type);

// Reads up to `count` bytes, fewer at the end of the stream; never raises.
size_t ReadSome(TStream& stream, uint8_t* buffer, size_t count);

}  // namespace zembo
