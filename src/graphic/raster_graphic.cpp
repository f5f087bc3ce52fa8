#include "graphic/raster_graphic.h"

#include <cstring>

#include "color/color_manager.h"
#include "graphic/graphic_strings.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

const GraphicClass TRasterGraphic::Class{
    "TRasterGraphic", &TBitmap::Class, [] { return std::unique_ptr<TGraphic>(new TRasterGraphic); },
    &TRasterGraphic::RecognizesStream};

TRasterGraphic::TRasterGraphic(const TReaderTraits& traits)
    : traits_(traits), colorManager_(std::make_unique<TColorManager>()) {}
TRasterGraphic::~TRasterGraphic() = default;

bool TRasterGraphic::RecognizesStream(TStream&) { return false; }

bool TRasterGraphic::RecognizesFile(const GraphicClass& readerClass, const std::string& fileName) {
  if (readerClass.recognizesStream == nullptr) return false;
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  return readerClass.recognizesStream(stream);
}

bool TRasterGraphic::ParseImageProperties(TStream&, uint32_t) {
  properties_ = TImageProperties{};
  properties_.GammaValue = 1.0f;
  return false;
}

void TRasterGraphic::LoadFromStream(TStream& stream) {
  // Sharing the pixels costs nothing: the load allocates a new image.
  TBitmap previous;
  previous.Assign(*this);
  try {
    LoadImage(stream);
  } catch (...) {
    TBitmap::Assign(previous);
    throw;
  }
}

void TRasterGraphic::LoadImage(TStream& stream) {
  ReleaseImage();
  // Every load starts from a new colour manager, as the first one does.
  // Written flags make no new converter selection, and only selection sets
  // the alpha flag from the scheme: a second RGBA file with the same set-up
  // would otherwise be converted as if it had no alpha.
  colorManager_ = std::make_unique<TColorManager>();
  const int64_t base = stream.Position();
  basePosition_ = static_cast<uint32_t>(base);
  if (!ParseImageProperties(stream, traits_.imageIndex)) {
    if (traits_.unparsedHeaderLoadsEmpty) return;
    RaiseInvalidImage(traits_.invalidImageName);
  }
  // Refuse what the limits rule out before a reader prepares anything for it.
  CheckPixelLimit(properties_.PixelWidth, properties_.PixelHeight, ShortName());
  stream.SetPosition(base);
  TByteSource source(stream, traits_.platformReadError ? std::string() : std::string(ShortName()));
  TImageLoad load{source, base, properties_.PixelWidth, properties_.PixelHeight};
  SetProgressRect({0, 0, static_cast<int32_t>(load.width), 1});
  if (traits_.preparingStage) StartProgress(strings::kPreparing);
  PrepareImage(load);

  const bool empty = load.width == 0 || load.height == 0;
  if (!empty) {
    // Refuse what the file rules out before allocating for it.
    if (load.leastDataBytes > source.Remaining()) source.RaiseReadError();
    if (load.zeroed)
      SetSize(static_cast<int32_t>(load.width), static_cast<int32_t>(load.height));
    else
      SetSizeForOverwrite(static_cast<int32_t>(load.width), static_cast<int32_t>(load.height));
  }
  if (traits_.preparingStage) EndProgress();

  StartProgress(strings::kTransfering);
  if (!empty) DecodeImage(load);
  EndProgress();
}

void TRasterGraphic::PrepareImage(TImageLoad& load) {
  load.width = load.height = 0;  // the base decodes nothing
}

void TRasterGraphic::DecodeImage(TImageLoad&) {}

void TRasterGraphic::Assign(const TGraphic& source) {
  if (source.InheritsFrom(TRasterGraphic::Class))
    properties_ = static_cast<const TRasterGraphic&>(source).properties_;
  TBitmap::Assign(source);
}

void TRasterGraphic::StartProgress(const char* stageText) {
  Progress(TProgressStage::psStarting, 0, false, progressRect_, stageText);
}

void TRasterGraphic::RowProgress(uint32_t rowsDone, uint32_t total) {
  // Multiply, then divide with rounding to nearest.
  uint64_t percent = total == 0 ? 0 : (uint64_t{rowsDone} * 100 + total / 2) / total;
  Progress(TProgressStage::psRunning, static_cast<uint8_t>(std::min<uint64_t>(percent, 100)), true,
           progressRect_, "");
  ++progressRect_.Top;
  ++progressRect_.Bottom;
}

void TRasterGraphic::EndProgress() {
  Progress(TProgressStage::psEnding, 0, false, progressRect_, "");
}


void SwapWords(void* values, size_t count) {
  auto* b = static_cast<uint8_t*>(values);
  for (size_t i = 0; i < count; ++i, b += 2) std::swap(b[0], b[1]);
}

void SwapLongs(void* values, size_t count) {
  auto* b = static_cast<uint8_t*>(values);
  for (size_t i = 0; i < count; ++i, b += 4) {
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
  }
}

uint32_t SwapLong(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

namespace {
void UndoPredictor(uint8_t* row, size_t samples, size_t distance) {
  for (size_t i = 0; i < samples; ++i) row[i + distance] = static_cast<uint8_t>(row[i + distance] + row[i]);
}
}  // namespace

void UndoPredictor1(uint8_t* row, size_t count) { UndoPredictor(row, count, 1); }
void UndoPredictor3(uint8_t* row, size_t count) { UndoPredictor(row, 3 * count, 3); }
void UndoPredictor4(uint8_t* row, size_t count) { UndoPredictor(row, 4 * count, 4); }

void UpsampleByTwo(uint32_t width, uint32_t height, size_t stride, uint8_t* plane) {
  if (width == 0 || height == 0) return;
  const size_t w = width, h = height;
  // Horizontal doubling, last row first and from the right end, so that no
  // source byte is overwritten before it is used.
  for (size_t y = h; y-- > 0;) {
    const uint8_t* source = plane + y * stride;
    uint8_t* target = plane + 2 * y * stride;
    uint8_t last = source[w - 1];
    target[2 * (w - 1)] = last;
    target[2 * (w - 1) + 1] = last;
    for (size_t x = w - 1; x-- > 0;) {
      uint8_t here = source[x], next = source[x + 1];
      target[2 * x] = here;
      target[2 * x + 1] = static_cast<uint8_t>((here + next + 1) / 2);
    }
  }
  // The rows in between: averages of the rows above and below.
  for (size_t y = 0; y + 1 < h; ++y) {
    const uint8_t* a = plane + 2 * y * stride;
    const uint8_t* b = plane + (2 * y + 2) * stride;
    uint8_t* m = plane + (2 * y + 1) * stride;
    for (size_t x = 0; x + 3 < 2 * w; x += 2) {
      m[x] = static_cast<uint8_t>((a[x] + b[x] + 1) / 2);
      m[x + 1] = static_cast<uint8_t>((a[x] + a[x + 2] + b[x] + b[x + 2] + 2) / 4);
    }
    m[2 * w - 2] = static_cast<uint8_t>((a[2 * w - 2] + b[2 * w - 2] + 1) / 2);
    m[2 * w - 1] = static_cast<uint8_t>((a[2 * w - 1] + b[2 * w - 2] + 1) / 2);
  }
  std::memcpy(plane + (2 * h - 1) * stride, plane + (2 * h - 2) * stride, 2 * w);
}

}  // namespace zembo
