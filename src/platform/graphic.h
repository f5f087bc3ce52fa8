// The base of every picture class, the class descriptors that stand in for
// metaclasses, and the small value types they share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/global_memory.h"

namespace zembo {

class TStream;
class TGraphic;
class TBitmap;
class TCanvas;

struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

// Colours as the platform writes them: 0x00BBGGRR.
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr uint8_t GetRValue(TColor c) { return static_cast<uint8_t>(c); }
constexpr uint8_t GetGValue(TColor c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t GetBValue(TColor c) { return static_cast<uint8_t>(c >> 16); }
constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}

struct TPaletteEntry {
  uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
  friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};
using TPaletteEntries = std::vector<TPaletteEntry>;

// The bytes of a Windows or enhanced metafile, as a clipboard handle carries them.
struct TMetafileData {
  std::vector<uint8_t> bytes;
  bool enhanced = true;   // false: the bytes are a Windows metafile (without placeable header)
  int32_t width = 0;      // size in pixels
  int32_t height = 0;
};

// What a clipboard format holds. HGLOBAL for memory blocks (the dropped-file
// list, registered formats); the others stand for GDI objects.
using ClipboardHandle = std::variant<std::monostate, HGLOBAL, std::shared_ptr<const TBitmap>,
                                     std::shared_ptr<const TPaletteEntries>,
                                     std::shared_ptr<const TMetafileData>>;

// A graphic's answer to "what do you put on the clipboard".
struct TClipboardData {
  uint16_t format = 0;
  ClipboardHandle data;
  std::shared_ptr<const TPaletteEntries> palette;  // empty: no CF_PALETTE
};

// One descriptor per picture class: C++ has no metaclasses, so the class
// name, the parent, the factory and the class-level content test live here.
struct GraphicClass {
  const char* name;
  const GraphicClass* parent;
  std::unique_ptr<TGraphic> (*create)();
  // Class-level content test; readers only. Must leave the stream where it found it.
  bool (*recognizesStream)(TStream& stream);

  bool InheritsFrom(const GraphicClass& ancestor) const;
};

enum class TProgressStage : uint8_t { psStarting, psRunning, psEnding };

using TProgressEvent =
    std::function<void(TGraphic& sender, TProgressStage stage, uint8_t percentDone,
                       bool redrawNow, const TRect& rect, const std::string& message)>;

class TGraphic {
 public:
  static const GraphicClass Class;

  TGraphic() = default;
  TGraphic(const TGraphic&) = delete;
  TGraphic& operator=(const TGraphic&) = delete;
  virtual ~TGraphic() = default;

  virtual const GraphicClass& ClassType() const = 0;
  const char* ClassName() const { return ClassType().name; }
  bool InheritsFrom(const GraphicClass& ancestor) const {
    return ClassType().InheritsFrom(ancestor);
  }

  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) const;
  // Opens the file for reading (other writers denied) and loads it from
  // position 0, through LoadFromFileStream.
  void LoadFromFile(const std::string& fileName);
  // Loads the named file from a stream that holds its bytes (the file
  // itself, or a copy read into memory): a class that also reads files
  // beside it finds them by the name. LoadFromStream unless overridden.
  virtual void LoadFromFileStream(const std::string& fileName, TStream& stream);
  void SaveToFile(const std::string& fileName) const;
  virtual void SaveToClipboardFormat(TClipboardData& out) const = 0;

  // Raises EConvertError when the source cannot be assigned.
  virtual void Assign(const TGraphic& source);
  // Lets a source assign itself to a target of another class; false when it cannot.
  virtual bool AssignTo(TGraphic& target) const;

  virtual bool Empty() const = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual bool Transparent() const { return transparent_; }
  virtual void SetTransparent(bool value) { transparent_ = value; }

  TProgressEvent OnProgress;
  void Progress(TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& rect,
                const std::string& message);

 protected:
  friend class TCanvas;
  // Draws the graphic scaled into rect of the target canvas.
  virtual void Draw(TCanvas& canvas, const TRect& rect) const = 0;

 private:
  bool transparent_ = false;
};

}  // namespace zembo
