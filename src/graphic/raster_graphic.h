// The base class of every format reader: a bitmap whose format the class
// itself can recognise from a stream, without an instance. It owns a colour
// manager, describes the last header it parsed in its image properties, and
// reports progress row by row while it loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "graphic/image_properties.h"
#include "platform/bitmap.h"

namespace zembo {

class TColorManager;

// The largest picture any reader accepts, in pixels (2^28: 16384 × 16384).
// Readers refuse a larger declared size before they allocate anything.
inline constexpr uint64_t kMaxImagePixels = uint64_t{1} << 28;

class TRasterGraphic : public TBitmap {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  TRasterGraphic();
  ~TRasterGraphic() override;

  // The base answers false without reading. A reader's test must leave the
  // stream where it found it, whatever it answers.
  static bool RecognizesStream(TStream& stream);
  // For content tests: reads the count bytes at the stream's position into
  // header and puts the position back. False, with nothing to test, unless
  // more than count bytes remain.
  static bool PeekHeader(TStream& stream, uint8_t* header, int64_t count);
  // Opens the file for reading (other writers denied), asks the class's
  // RecognizesStream and closes it again, also when the test raises.
  static bool RecognizesFile(const GraphicClass& readerClass, const std::string& fileName);

  // The base clears the record (arrays released, everything zero), sets
  // GammaValue to 1.0 and answers false without moving the stream. Readers
  // call it first, then fill what their header says.
  virtual bool ParseImageProperties(TStream& stream, uint32_t imageIndex);

  // From another reader, the image properties first (arrays shared), then
  // the bitmap. The colour manager, base position and progress rectangle
  // stay this instance's own.
  void Assign(const TGraphic& source) override;

  const TImageProperties& ImageProperties() const { return properties_; }
  TColorManager& ColorManager() { return *colorManager_; }

 protected:
  TImageProperties& Properties() { return properties_; }

  // Progress of a stage: start with its text, one report per row, end.
  void StartProgress(const char* stageText);
  // rowsDone × 100 ÷ total, rounded to nearest; then the rectangle moves down a row.
  void RowProgress(uint32_t rowsDone, uint32_t total);
  void EndProgress();
  void SetProgressRect(const TRect& rect) { progressRect_ = rect; }
  const TRect& ProgressRect() const { return progressRect_; }

  // Refuses (format error with the message) a declared size of zero or
  // beyond kMaxImagePixels, before anything is allocated for it.
  static void CheckImageSize(uint64_t width, uint64_t height, const std::string& message);

  uint32_t basePosition_ = 0;
  TStream* currentStream_ = nullptr;

 private:
  std::unique_ptr<TColorManager> colorManager_;
  TImageProperties properties_;
  TRect progressRect_;
};

// Raises EInvalidGraphic with the message.
[[noreturn]] void RaiseFormatError(const std::string& message);
// Raises EInvalidGraphic with the pattern's fields filled ("%s").
[[noreturn]] void RaiseFormatErrorFmt(const char* pattern, std::initializer_list<std::string_view> args);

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
