// The base class of every format reader: a bitmap whose format the class
// itself can recognise from a stream, without an instance. It owns a colour
// manager, describes the last header it parsed in its image properties, and
// reports progress row by row while it loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "graphic/byte_source.h"
#include "graphic/format_errors.h"
#include "graphic/image_properties.h"
#include "platform/bitmap.h"

namespace zembo {

class TColorManager;

// What the load skeleton needs to know of a reader, given once per reader as
// a constexpr record beside its class:
//   static constexpr TReaderTraits kTraits =
//       TReaderTraits("TPCXGraphic", "PCX").PlatformReadError().PreparingStage();
struct TReaderTraits {
  constexpr TReaderTraits(const char* className, std::string_view shortName)
      : className(className), shortName(shortName), invalidImageName(shortName) {}

  // The name in the invalid-image error, when it is not the short name.
  constexpr TReaderTraits InvalidImageName(std::string_view name) const {
    TReaderTraits traits = *this;
    traits.invalidImageName = name;
    return traits;
  }
  constexpr TReaderTraits PlatformReadError() const {
    TReaderTraits traits = *this;
    traits.platformReadError = true;
    return traits;
  }
  constexpr TReaderTraits EmptyOnBadHeader() const {
    TReaderTraits traits = *this;
    traits.unparsedHeaderLoadsEmpty = true;
    return traits;
  }
  constexpr TReaderTraits PreparingStage() const {
    TReaderTraits traits = *this;
    traits.preparingStage = true;
    return traits;
  }
  constexpr TReaderTraits ImageIndex(uint32_t index) const {
    TReaderTraits traits = *this;
    traits.imageIndex = index;
    return traits;
  }

  // The class's name in the registry ("TPNGGraphic").
  const char* className;
  // The format's short name, in read errors and in the limits' refusals.
  std::string_view shortName;
  // The name in "Cannot load image. Invalid or unexpected %s image format."
  // when the header does not parse.
  std::string_view invalidImageName;
  // Data that ends early raises the platform's "Stream read error" instead of
  // "Stream read error in %s file.".
  bool platformReadError = false;
  // A header that does not parse gives an empty picture instead of the
  // invalid-image error.
  bool unparsedHeaderLoadsEmpty = false;
  // Header and palette work is reported as a stage of its own
  // ("Preparing...") before the rows ("Transfering...").
  bool preparingStage = false;
  // The image of the file to load, as ParseImageProperties takes it.
  uint32_t imageIndex = 0;
};

class TRasterGraphic : public TBitmap {
 public:
  static constexpr TReaderTraits kTraits{"TRasterGraphic", ""};
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  TRasterGraphic() : TRasterGraphic(kTraits) {}
  ~TRasterGraphic() override;

  // The base answers false without reading. A reader's test must leave the
  // stream where it found it, whatever it answers: it reads through
  // PeekHeader.
  static bool RecognizesStream(TStream& stream);
  // Opens the file for reading (other writers denied), asks the class's
  // RecognizesStream and closes it again, also when the test raises.
  static bool RecognizesFile(const GraphicClass& readerClass, const std::string& fileName);

  // The base clears the record (arrays released, everything zero), sets
  // GammaValue to 1.0 and answers false without moving the stream. Readers
  // call it first, then fill what their header says.
  virtual bool ParseImageProperties(TStream& stream, uint32_t imageIndex);

  // The load every reader shares. Remembers the picture, releases it, parses
  // the header, refuses a picture larger than the limits allow, lets the
  // reader prepare (colour manager, pixel format, palette), refuses what the
  // file's size rules out, allocates the bitmap and lets the reader decode
  // its rows between the progress stages. When anything fails, the previous
  // picture is back in place.
  void LoadFromStream(TStream& stream) final;

  // From another reader, the image properties first (arrays shared), then
  // the bitmap. The colour manager, base position and progress rectangle
  // stay this instance's own.
  void Assign(const TGraphic& source) override;

  const TImageProperties& ImageProperties() const { return properties_; }
  TColorManager& ColorManager() { return *colorManager_; }

 protected:
  // What the skeleton and a reader's steps share during one load.
  struct TImageLoad {
    TByteSource& source;  // at the base position when PrepareImage starts
    int64_t base = 0;     // stream offset of the image
    // The size to allocate: the header's, unless PrepareImage decides that
    // nothing is to be decoded (0 × 0 gives an empty picture).
    uint32_t width = 0;
    uint32_t height = 0;
    // The fewest bytes after the source's position (when PrepareImage ends)
    // that could fill a picture of this size; a file holding fewer is
    // refused with the read error before anything is allocated.
    uint64_t leastDataBytes = 0;
    // Whether rows the decode step may leave unwritten must read as black.
    // False when every row's pixels are written: large pictures then skip
    // clearing memory that is overwritten anyway.
    bool zeroed = true;
  };

  // A reader hands its traits to the base; they live as long as the program.
  explicit TRasterGraphic(const TReaderTraits& traits);

  const TReaderTraits& Traits() const { return traits_; }
  // The format's short name, in its read errors and in the limits' refusals.
  std::string_view ShortName() const { return traits_.shortName; }

  // Reads the header again from load.source, configures the colour manager,
  // sets the pixel format and the palette, and fills in load's size rule.
  virtual void PrepareImage(TImageLoad& load);
  // Writes the rows of the allocated bitmap, reporting progress per row.
  virtual void DecodeImage(TImageLoad& load);

  TImageProperties& Properties() { return properties_; }

  // Progress of a stage: start with its text, one report per row, end.
  void StartProgress(const char* stageText);
  // rowsDone × 100 ÷ total, rounded to nearest; then the rectangle moves down a row.
  void RowProgress(uint32_t rowsDone, uint32_t total);
  void EndProgress();
  void SetProgressRect(const TRect& rect) { progressRect_ = rect; }
  const TRect& ProgressRect() const { return progressRect_; }

  uint32_t basePosition_ = 0;

 private:
  void LoadImage(TStream& stream);

  const TReaderTraits& traits_;
  std::unique_ptr<TColorManager> colorManager_;
  TImageProperties properties_;
  TRect progressRect_;
};

// The class descriptor of a reader: the name in its traits, the raster base
// as parent, a factory and the reader's class-level content test.
template <typename Reader>
constexpr GraphicClass ReaderClass() {
  return GraphicClass{Reader::kTraits.className, &TRasterGraphic::Class,
                      [] { return std::unique_ptr<TGraphic>(new Reader); }, &Reader::RecognizesStream};
}

// Reverses the byte order of count 16-bit values in place.
void SwapWords(void* values, size_t count);
// Reverses the byte order of count 32-bit values in place.
void SwapLongs(void* values, size_t count);
// The value with its four bytes reversed.
uint32_t SwapLong(uint32_t value);

// Undo horizontal differencing of 8-bit samples, for 1, 3 and 4 samples per
// pixel: byte[i + n] += byte[i] for i < n × count. A count of zero does nothing.
void UndoPredictor1(uint8_t* row, size_t count);
void UndoPredictor3(uint8_t* row, size_t count);
void UndoPredictor4(uint8_t* row, size_t count);

// Doubles a plane of height rows of width bytes (row stride) in place, to
// 2 × height rows of 2 × width bytes at the same stride: horizontal doubling
// with averaged in-between samples, then the rows between filled by averaging
// the rows above and below, the last row a copy of the one before.
void UpsampleByTwo(uint32_t width, uint32_t height, size_t stride, uint8_t* plane);

}  // namespace zembo
