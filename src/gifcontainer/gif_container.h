// TGIFContainer: a GIF file held as a tree of objects - the header with the
// logical screen and the global colour table, then the frames, each with its
// extensions, image descriptor, local colour table and decoded indices. The
// platform picture creates it for ".gif" files that no format reader claims;
// on the clipboard it puts the first frame as a bitmap and the whole image,
// written anew, under the format "GIF Image".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/graphic.h"

namespace zembo {

class TStream;
class TGIFContainer;
class TGIFSubImage;
class TGIFExtension;
class TGIFGraphicControlExtension;

// The common base of the tree's items and lists: what a warning names as its sender.
class TGIFPersistent {
 public:
  virtual ~TGIFPersistent() = default;
};

struct TGIFColor {
  uint8_t Red = 0, Green = 0, Blue = 0;
  friend bool operator==(const TGIFColor&, const TGIFColor&) = default;
};
// A colour table is read and written as it lies in the file.
static_assert(sizeof(TGIFColor) == 3);

class TGIFColorMap : public TGIFPersistent {
 public:
  void Clear();
  int Count() const { return count_; }
  int Capacity() const { return static_cast<int>(colors_.size()); }
  // The colour of an entry; black for an index at or beyond the count.
  TGIFColor Color(int index) const;
  void Add(TGIFColor color);
  // Replaces the map with n entries read from the stream.
  void ImportFromStream(TStream& stream, int count);
  // The entries, then black ones up to 2^BitsPerPixel.
  void SaveToStream(TStream& stream) const;
  int BitsPerPixel() const { return BitsPerPixelFor(count_); }
  // The smallest b >= 1 with 2^b >= colors; 0 for none.
  static int BitsPerPixelFor(int colors);
  // The entries as a logical palette (no-collapse entries); empty when the map is.
  TPaletteEntries Palette() const;

  bool Optimized = false;

 private:
  void GrowCapacity(int needed);

  std::vector<TGIFColor> colors_;  // its size is the capacity
  int count_ = 0;
};

class TGIFGlobalColorMap : public TGIFColorMap {};
class TGIFLocalColorMap : public TGIFColorMap {};

// Items report warnings through their image. All reading warnings have severity 1.
using TGIFWarning = std::function<void(const TGIFPersistent& sender, int severity, const std::string& message)>;

class TGIFItem : public TGIFPersistent {
 public:
  explicit TGIFItem(TGIFContainer* image) : image_(image) {}
  // 1 for GIF87a, 2 for GIF89a.
  virtual int Version() const { return 1; }
  void Warning(int severity, const std::string& message) const;
  virtual void SaveToStream(TStream& stream) const = 0;
  virtual void LoadFromStream(TStream& stream) = 0;
  TGIFContainer* Image() const { return image_; }

 protected:
  TGIFContainer* image_;
};

template <class T>
class TGIFList : public TGIFPersistent {
 public:
  explicit TGIFList(TGIFContainer* image) : image_(image) {}
  int Count() const { return static_cast<int>(items_.size()); }
  T& operator[](int index) const { return *items_[static_cast<size_t>(index)]; }
  T& Add(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return *items_.back();
  }
  void Clear() { items_.clear(); }
  const std::vector<std::unique_ptr<T>>& Items() const { return items_; }
  TGIFContainer* Image() const { return image_; }

 protected:
  TGIFContainer* image_;
  std::vector<std::unique_ptr<T>> items_;
};

class TGIFExtensionList : public TGIFList<TGIFExtension> {
 public:
  TGIFExtensionList(TGIFContainer* image, TGIFSubImage* frame) : TGIFList(image), frame_(frame) {}
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

 private:
  TGIFSubImage* frame_;
};

class TGIFFrameList : public TGIFList<TGIFSubImage> {
 public:
  using TGIFList::TGIFList;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
};

struct TLogicalScreenDescriptor {
  uint16_t ScreenWidth = 0;
  uint16_t ScreenHeight = 0;
  uint8_t PackedFields = 0;
  uint8_t BackgroundColorIndex = 0;
  uint8_t AspectRatio = 0;
};

class TGIFHeader : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  void LoadFromStream(TStream& stream) override;
  // The screen descriptor with its packed byte worked out, then the global table.
  void SaveToStream(TStream& stream) const override;
  void Clear();
  // Works the packed byte out from the colour tables of the image.
  void Prepare();

  TLogicalScreenDescriptor Descriptor;
  TGIFGlobalColorMap ColorMap;
};

struct TImageDescriptor {
  uint8_t Separator = 0x2C;
  uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
  uint8_t PackedFields = 0;
};

class TGIFSubImage : public TGIFItem {
 public:
  explicit TGIFSubImage(TGIFContainer* image);
  ~TGIFSubImage() override;

  int Version() const override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  void Clear();

  // A frame that met the trailer or a zero byte after its extensions has no pixels.
  bool Empty() const { return Data.empty(); }
  int Left() const { return Descriptor.Left; }
  int Top() const { return Descriptor.Top; }
  int Width() const { return Descriptor.Width; }
  int Height() const { return Descriptor.Height; }
  bool Interlaced() const { return (Descriptor.PackedFields & 0x40) != 0; }
  // The local table when it has colours, else the global one when that has.
  const TGIFColorMap& ActiveColorMap() const;

  // The frame as a bitmap, built once: dithered to the colour cube or with its
  // own indices. nullptr for a frame without pixels.
  std::shared_ptr<const TBitmap> Bitmap() const;
  // The 1-bit mask of the transparent pixels, when the bitmap made one.
  std::shared_ptr<const TBitmap> Mask() const;
  // The frame's palette (built once); may ask the image for its own.
  TPaletteEntries Palette() const;
  // Forgets the cached bitmap, mask and palette.
  void FreeBitmap() const;

  TGIFExtensionList Extensions;
  TGIFLocalColorMap ColorMap;
  TImageDescriptor Descriptor;
  std::vector<uint8_t> Data;  // Width x Height indices, rows top-down
  bool Transparent = false;
  // The frame's first graphic control extension, or nullptr.
  TGIFGraphicControlExtension* GraphicControlExtension = nullptr;

 private:
  friend class TGIFContainer;
  void Decompress(TStream& stream);
  void BuildPlainBitmap() const;
  void BuildDitheredBitmap() const;
  void SetMask(std::shared_ptr<TBitmap> mask, bool anyBitSet) const;

  mutable std::shared_ptr<const TBitmap> bitmap_;
  mutable std::shared_ptr<const TBitmap> mask_;
  mutable bool needMask_ = true;
  mutable std::optional<TPaletteEntries> palette_;
};

class TGIFTrailer : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
};

// --- extensions ----------------------------------------------------------------

// What stands for an extension's class: its label, its factory and its choice
// of a sub-class for the block at the stream's position.
struct TGIFExtensionClass {
  const char* name;
  uint8_t label;
  std::unique_ptr<TGIFExtension> (*create)(TGIFSubImage* frame);
  // The class that fits the block better; the class itself when none does.
  // May move the stream.
  const TGIFExtensionClass* (*chooseSubClass)(const TGIFExtensionClass& self, TStream& stream);
};

class TGIFExtension : public TGIFItem {
 public:
  explicit TGIFExtension(TGIFSubImage* frame);
  virtual const TGIFExtensionClass& ClassType() const = 0;
  uint8_t Label() const { return ClassType().label; }
  int Version() const override { return 2; }
  // The introducer and label, checked, then the extension's own data.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  virtual std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const = 0;
  TGIFSubImage* Frame() const { return frame_; }

  // The class for the block at the stream's position (the introducer already
  // read), or nullptr when no class is registered for its label. The stream
  // is left where it was.
  static const TGIFExtensionClass* FindExtensionClass(TStream& stream);

 protected:
  virtual void LoadData(TStream& stream) = 0;
  virtual void SaveData(TStream& stream) const = 0;
  TGIFSubImage* frame_;
};

struct TGraphicControlBlock {
  uint8_t BlockSize = 4;
  uint8_t PackedFields = 0;
  uint16_t DelayTime = 0;
  uint8_t TransparentColorIndex = 0;
  uint8_t Terminator = 0;
};

class TGIFGraphicControlExtension : public TGIFExtension {
 public:
  static const TGIFExtensionClass Class;
  const TGIFExtensionClass& ClassType() const override { return Class; }
  explicit TGIFGraphicControlExtension(TGIFSubImage* frame);
  ~TGIFGraphicControlExtension() override;
  std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

  bool Transparent() const { return (Block.PackedFields & 0x01) != 0; }
  uint8_t TransparentColorIndex() const { return Block.TransparentColorIndex; }
  int Disposal() const { return (Block.PackedFields & 0x1C) >> 2; }

  TGraphicControlBlock Block;

 protected:
  void LoadData(TStream& stream) override;
  void SaveData(TStream& stream) const override;
};

class TGIFTextExtension : public TGIFExtension {
 public:
  static const TGIFExtensionClass Class;
  const TGIFExtensionClass& ClassType() const override { return Class; }
  using TGIFExtension::TGIFExtension;
  std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

  // Block size 12, left, top, width, height, cell width, cell height,
  // foreground and background index, as in the file.
  std::array<uint8_t, 13> Block{12};
  std::vector<std::string> Text;

 protected:
  void LoadData(TStream& stream) override;
  void SaveData(TStream& stream) const override;
};

class TGIFCommentExtension : public TGIFExtension {
 public:
  static const TGIFExtensionClass Class;
  const TGIFExtensionClass& ClassType() const override { return Class; }
  using TGIFExtension::TGIFExtension;
  std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

  std::vector<std::string> Text;

 protected:
  void LoadData(TStream& stream) override;
  void SaveData(TStream& stream) const override;
};

using TGIFApplicationId = std::array<uint8_t, 11>;  // identifier (8) and authentication code (3)

class TGIFApplicationExtension : public TGIFExtension {
 public:
  static const TGIFExtensionClass Class;
  const TGIFExtensionClass& ClassType() const override { return Class; }
  using TGIFExtension::TGIFExtension;
  std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

  TGIFApplicationId Identifier{};

 protected:
  void LoadData(TStream& stream) override;
  void SaveData(TStream& stream) const override;
  // The data sub-blocks after the identifier; left to the sub-classes.
  virtual void ReadApplicationData(TStream& stream);
  virtual void WriteApplicationData(TStream& stream) const;
};

class TGIFAppExtNSLoop : public TGIFApplicationExtension {
 public:
  static const TGIFExtensionClass Class;
  const TGIFExtensionClass& ClassType() const override { return Class; }
  explicit TGIFAppExtNSLoop(TGIFSubImage* frame);
  std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

  uint16_t Loops = 0;
  uint32_t BufferSize = 0;

 protected:
  void ReadApplicationData(TStream& stream) override;
  void WriteApplicationData(TStream& stream) const override;
};

struct TGIFBlock {
  std::vector<uint8_t> Data;  // 1..255 bytes
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
 public:
  static const TGIFExtensionClass Class;
  const TGIFExtensionClass& ClassType() const override { return Class; }
  using TGIFApplicationExtension::TGIFApplicationExtension;
  std::unique_ptr<TGIFExtension> Clone(TGIFSubImage* frame) const override;

  std::vector<TGIFBlock> Blocks;

 protected:
  void ReadApplicationData(TStream& stream) override;
  void WriteApplicationData(TStream& stream) const override;
};

// --- the image -----------------------------------------------------------------

// Draw options.
constexpr uint16_t goDither = 0x0200;      // render frames dithered to the colour cube
constexpr uint16_t goAutoDither = 0x0400;  // ... only on a palette display

class TGIFContainer : public TGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  TGIFContainer();
  ~TGIFContainer() override;

  // Replaces the contents with the GIF at the stream's position. On an error
  // the stream goes back to where the load started; the frames read so far stay.
  void LoadFromStream(TStream& stream) override;
  // Writes the image as a GIF file.
  void SaveToStream(TStream& stream) const override;
  // The first frame as a bitmap, and the whole GIF under "GIF Image".
  void SaveToClipboardFormat(TClipboardData& out) const override;
  void Assign(const TGraphic& source) override;

  bool Empty() const override { return Images.Count() == 0; }
  int32_t Width() const override { return Header.Descriptor.ScreenWidth; }
  int32_t Height() const override { return Header.Descriptor.ScreenHeight; }

  // The first frame on the logical screen, built once; nullptr without frames.
  std::shared_ptr<const TBitmap> Bitmap() const;
  // The image's palette, built once.
  TPaletteEntries Palette() const;
  // Whether frames are rendered dithered, from the draw options and the display.
  bool Dithering() const;
  // The largest bits per pixel of the global and the local colour tables.
  int BitsPerPixel() const;
  void Warning(const TGIFPersistent& sender, int severity, const std::string& message) const {
    if (OnWarning) OnWarning(sender, severity, message);
  }

  TGIFHeader Header;
  TGIFFrameList Images;
  uint16_t DrawOptions = 0x060F;
  uint8_t ColorReduction = 6;
  uint8_t ReductionBits = 8;
  uint8_t DitherMode = 0;
  uint8_t Compression = 0;  // 0: LZW
  uint8_t ThreadPriority = 3;
  int AnimationSpeed = 100;
  TColor BackgroundColor = 0x1FFFFFFF;  // none
  TGIFWarning OnWarning;

 protected:
  void Draw(TCanvas& canvas, const TRect& rect) const override;

 private:
  friend class TGIFSubImage;
  void Clear();
  void FreeBitmaps() const;

  mutable std::shared_ptr<const TBitmap> bitmap_;
  mutable std::optional<TPaletteEntries> palette_;
  mutable bool inPalette_ = false;
  uint64_t loadedIndexBytes_ = 0;  // of the load in progress
};

// Defined here rather than with the tree: the extensions report through it,
// and their file stays below the tree's, which uses them.
inline void TGIFItem::Warning(int severity, const std::string& message) const {
  if (image_) image_->Warning(*this, severity, message);
}

// The number of the clipboard format "GIF Image", registered by the unit.
uint16_t GIFClipboardFormat();
// Whether the display shows at most 8 bits per pixel: frames are then dithered.
bool GIFAutoDither();
void SetGIFAutoDither(bool value);

// The GIF container unit: registers "GIF" with the picture registry and the
// clipboard format; and takes them out again with the extension registries.
void InitializeGIFContainerUnit();
void FinalizeGIFContainerUnit();

}  // namespace zembo
