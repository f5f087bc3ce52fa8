// Tagged Image File Format, both byte orders, with 32-bit offsets (version
// 42) or 64-bit ones (version 43): the first image of a file, in strips or
// tiles, chunky or planar, uncompressed or in any of the compressions the
// decoders know, turned upright as its Orientation tag says. Every offset in the file counts from the
// position where the TIFF data starts, so a TIFF image embedded in another
// file (an EPS preview) reads the same way.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "compression/tiff_jpeg.h"
#include "formats/tiff_samples.h"
#include "graphic/raster_graphic.h"

namespace zembo {

class TDecoder;

// One entry of an image file directory, as stored. After the directory of a
// big-endian file has been converted, every value that fits in ValueField
// (4 bytes, or 8 in a file of 64-bit offsets) sits there as it would in a
// little-endian file: packed from the low end.
struct TDirectoryEntry {
  uint16_t TagCode = 0;
  uint16_t ValueType = 0;
  uint64_t ValueCount = 0;
  uint64_t ValueField = 0;
};

using TFloatArray = TDynamicArray<float>;
// Offsets and byte counts of strips and tiles: 64 bits wide in files of 64-bit offsets.
using TOffsetArray = TDynamicArray<uint64_t>;

class TTIFFGraphic : public TRasterGraphic {
 public:
  static constexpr TReaderTraits kTraits =
      TReaderTraits("TTIFFGraphic", "TIFF").InvalidImageName("TIF/TIFF").PlatformReadError().PreparingStage();
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  TTIFFGraphic() : TTIFFGraphic(kTraits) {}
  ~TTIFFGraphic() override;

  // More than 8 bytes from the position (16 for version 43), "II" or "MM",
  // version 42, or version 43 with offsets of 8 bytes, and a first directory
  // that starts inside the stream.
  static bool RecognizesStream(TStream& stream);
  // Reads directory number imageIndex (0 = the first) into the image
  // properties, counting offsets from the stream's position. False for a bad
  // header, a chain that ends (or loops) before that directory, or a zero size.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;
  // TIFF files are never written.
  void SaveToStream(TStream&) const override {}

  // Tag access on the directory last read.
  bool FindTag(uint16_t tag, size_t& index) const;
  // One unsigned value; an entry of more than one value gives its raw
  // ValueField (the offset of its values).
  uint32_t TagValue(uint16_t tag, uint32_t defaultValue) const;
  uint32_t TagValueAndCount(uint16_t tag, uint32_t& count, uint32_t defaultValue) const;
  // The tag's values from the file (source positioned anywhere): bytes (the
  // low 8 bits of wider integers), unsigned integers, or real numbers. A
  // missing tag, or values of a type the list cannot hold, leave it empty.
  // Cardinals above 32 bits are taken as 0xFFFFFFFF.
  void ReadTagBytes(TByteSource& source, uint16_t tag, TByteArray& bytes) const;
  void ReadTagCardinals(TByteSource& source, uint16_t tag, TCardinalArray& values) const;
  void ReadTagOffsets(TByteSource& source, uint16_t tag, TOffsetArray& values) const;
  void ReadTagFloats(TByteSource& source, uint16_t tag, TFloatArray& values) const;
  float ReadTagFloat(TByteSource& source, uint16_t tag, float defaultValue) const;

  const std::vector<TDirectoryEntry>& Directory() const { return directory_; }
  uint32_t ChromaPositioning() const { return chromaPositioning_; }
  const TFloatArray& ChromaCoefficients() const { return chromaCoefficients_; }
  // The Orientation tag, 1 to 8 (1, stored upright, for a missing or invalid value).
  uint32_t Orientation() const { return orientation_; }

 protected:
  // For a format that carries a TIFF section (EPS), with its own traits.
  explicit TTIFFGraphic(const TReaderTraits& traits);
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;

 private:
  struct TBlockLayout;

  // The raw bytes of an entry's values and whether they are big-endian
  // (inline values never are, once the directory is converted).
  std::vector<uint8_t> TagData(TByteSource& source, const TDirectoryEntry& entry, bool& bigEndian) const;
  // The entry of the tag when it has values of a type `accepts` takes (and
  // exactly one when `single`), with their raw bytes; null otherwise.
  const TDirectoryEntry* TagValues(TByteSource& source, uint16_t tag, bool (*accepts)(uint16_t), bool single,
                                   std::vector<uint8_t>& data, bool& bigEndian) const;
  bool ReadDirectory(TByteSource& source, uint32_t imageIndex);
  void SetUpColors();
  void SetUpPalette(TByteSource& source);
  void ReadColorMap(TByteSource& source, TCardinalArray& values) const;
  std::unique_ptr<TDecoder> CreateDecoder(TByteSource& source, const TBlockLayout& layout);
  // One strip or tile of one plane into its buffer: read (and decoded) as
  // the file says, the predictor undone row by row. False, with the buffer
  // cleared, for a block the file ends before (and every block after one).
  // Tells once per load that the file ends before data it lists.
  void WarnOfEnd();
  bool ReadBlock(TByteSource& source, const TBlockLayout& layout, TDecoder* decoder, uint32_t index,
                 uint32_t blockRows, uint8_t* target);

  // Rows the colour manager cannot take as they are go through the
  // normaliser first; chooses which, and refuses what nothing reads.
  void SetUpSamples();
  void SetUpNormalisedColors();

  std::vector<TDirectoryEntry> directory_;
  std::vector<uint16_t> colorMapValues_;  // as the file stores them, up to 65536 colours
  uint32_t photometric_ = 0;
  uint32_t sampleBits_ = 1;    // BitsPerSample as the file gives it (the properties hold 8 bits of it)
  uint32_t sampleFormat_ = 1;  // 1 unsigned, 2 signed, 3 floating point
  uint32_t colourSamples_ = 1;
  uint32_t extraKind_ = 0;     // first ExtraSamples value: 0 unspecified, 1 associated, 2 unassociated alpha
  std::array<float, 6> referenceBlackWhite_{0, 255, 128, 255, 128, 255};
  bool normalise_ = false;
  TSampleLayout sampleLayout_;
  uint32_t chromaPositioning_ = 1;
  TFloatArray chromaCoefficients_;
  uint32_t orientation_ = 1;
  bool bigOffsets_ = false;  // version 43: 64-bit offsets and counts

  // What one load works with.
  int64_t tiffBase_ = 0;
  TOffsetArray blockOffsets_;
  TOffsetArray blockByteCounts_;
  bool fileEndsEarly_ = false;  // a block started beyond the end: nothing further is read
  bool warnedOfEnd_ = false;    // the file ending early is told once per load
  TTIFFJPEGProperties jpegProperties_;  // what the JPEG decoder reads of the image
  std::vector<uint8_t> packed_;
  std::vector<uint8_t> predictorScratch_;
};

}  // namespace zembo
