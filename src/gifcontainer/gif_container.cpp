// The GIF container's tree: colour maps, the header, the frames and their
// list, the trailer, the image's load and copy, and the unit's start-up.
#include "gifcontainer/gif_container.h"

#include <algorithm>
#include <cctype>

#include "gifcontainer/gif_blocks.h"
#include "gifcontainer/gif_errors.h"
#include "gifcontainer/gif_extensions.h"
#include "graphic/format_errors.h"
#include "platform/byte_order.h"
#include "platform/clipboard.h"
#include "platform/limits.h"
#include "platform/picture.h"
#include "platform/streams.h"

namespace zembo {

using namespace gif_blocks;

// --- colour maps ------------------------------------------------------------------

void TGIFColorMap::Clear() {
  // Clearing the vector also drops the capacity, so the next Add or import grows it again from
  // nothing.
  colors_.clear();
  count_ = 0;
  Optimized = false;
}

void TGIFColorMap::GrowCapacity(int needed) {
  if (needed <= Capacity()) return;
  // Capacity grows in steps: 16 for up to 16 colours, otherwise rounded up to a multiple of 32 and
  // capped at 256. For example, needed 17 gives 48/32*32 = 32, and needed 200 gives 224. The max
  // on the next line still honours a request above 256.
  const int capacity = needed <= 16 ? 16 : std::min(256, (needed + 31) / 32 * 32);
  colors_.resize(static_cast<size_t>(std::max(capacity, needed)));
}

TGIFColor TGIFColorMap::Color(int index) const {
  // An index outside 0..count-1 yields a default TGIFColor (all zero) instead of reading the spare
  // capacity.
  return index >= 0 && index < count_ ? colors_[static_cast<size_t>(index)] : TGIFColor{};
}

void TGIFColorMap::Add(TGIFColor color) {
  // The map holds at most 256 entries, the most a GIF table can have; any further Add is ignored.
  if (count_ >= 256) return;
  GrowCapacity(count_ + 1);
  colors_[static_cast<size_t>(count_++)] = color;
}

void TGIFColorMap::ImportFromStream(TStream& stream, int count) {
  Clear();
  GrowCapacity(count);
  // The raw RGB triples are read straight into the TGIFColor array, which relies on its 3-byte
  // layout. count_ is set only after the read, so a short stream throws with the map still empty.
  ReadExact(stream, colors_.data(), int64_t{3} * count);
  count_ = count;
}

void TGIFColorMap::SaveToStream(TStream& stream) const {
  // The table is padded with zero bytes up to a power of two. For example, 5 colours give 3 bits
  // and 8 entries, with 3 black ones at the end. An empty map writes nothing.
  const int entries = count_ == 0 ? 0 : 1 << BitsPerPixel();
  std::vector<uint8_t> bytes(static_cast<size_t>(entries) * 3, 0);
  for (int i = 0; i < count_; ++i) {
    bytes[3 * i] = colors_[i].Red;
    bytes[3 * i + 1] = colors_[i].Green;
    bytes[3 * i + 2] = colors_[i].Blue;
  }
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// At least 1 bit is returned for any colour. For example, 1 gives 1, 5 gives 3, 256 gives 8 and
// 257 gives 9.
int TGIFColorMap::BitsPerPixelFor(int colors) {
  if (colors <= 0) return 0;
  int bits = 1;
  while ((1 << bits) < colors) ++bits;
  return bits;
}

TPaletteEntries TGIFColorMap::Palette() const {
  TPaletteEntries entries;
  // The flag value 4 marks each entry as a no-collapse palette entry.
  for (int i = 0; i < count_; ++i) entries.push_back({colors_[i].Red, colors_[i].Green, colors_[i].Blue, 4});
  return entries;
}

// --- header -----------------------------------------------------------------------

void TGIFHeader::Clear() {
  ColorMap.Clear();
  Descriptor.ScreenWidth = Descriptor.ScreenHeight = 0;
  // Prepare recomputes the packed byte from the now empty tables.
  Prepare();
}

// Worked example: a global table of 5 colours (3 bits) and a frame table of 256 (8 bits) give 0x80
// | (7<<4) | 2 = 0xF2.
void TGIFHeader::Prepare() {
  uint8_t packed = 0;
  int largest = ColorMap.BitsPerPixel();
  int largestOfFrames = 0;
  // A header without an image takes only its own table into account.
  if (image_) {
    for (const auto& frame : image_->Images.Items())
      largestOfFrames = std::max(largestOfFrames, frame->ColorMap.BitsPerPixel());
  }
  largest = std::max(largest, largestOfFrames);
  if (ColorMap.Count() > 0) {
    packed |= kHasColorTable;
    // Bit 0x08 is the sort flag, taken from Optimized.
    if (ColorMap.Optimized) packed |= 0x08;
  }
  // Bits 4-6 hold the largest bit depth minus one, over the global table and all frame tables.
  packed |= static_cast<uint8_t>(((largest - 1) << 4) & 0x70);
  // Bits 0-2 give the global table's size. Without a global table they carry the deepest frame
  // table's size instead.
  if (ColorMap.Count() > 0)
    packed |= static_cast<uint8_t>((ColorMap.BitsPerPixel() - 1) & 0x07);
  else
    packed |= static_cast<uint8_t>((largestOfFrames - 1) & 0x07);
  Descriptor.PackedFields = packed;
}

void TGIFHeader::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t signature[6];
  ReadExact(stream, signature, 6);
  // Only the first three bytes are compared, case-insensitively; the version bytes are not
  // checked.
  auto isGIF = [&] {
    return std::toupper(signature[0]) == 'G' && std::toupper(signature[1]) == 'I' &&
           std::toupper(signature[2]) == 'F';
  };
  // The retry reads from 4 bytes after the original start. A second failure throws kBadSignature.
  if (!isGIF()) {
    // Some files carry 4 bytes of their own before the GIF.
    stream.SetPosition(start);
    Skip(stream, 4);
    ReadExact(stream, signature, 6);
    if (!isGIF()) throw GIFException(gif_strings::kBadSignature);
  }
  uint8_t screen[7];
  ReadExact(stream, screen, 7);
  // The 7 bytes are width and height (little-endian 16-bit), the packed byte, the background index
  // and the aspect ratio.
  Descriptor = {GetLE16(screen), GetLE16(screen + 2), screen[4], screen[5], screen[6]};
  // The size field n means 2<<n entries, so 0 gives 2 and 7 gives 256.
  if (Descriptor.PackedFields & kHasColorTable)
    ColorMap.ImportFromStream(stream, 2 << (Descriptor.PackedFields & 0x07));
  else
    ColorMap.Clear();
}

void TGIFHeader::SaveToStream(TStream& stream) const {
  // The const save still rewrites the stored packed byte through Prepare, so the byte written
  // always matches the current tables rather than the loaded one.
  TGIFHeader& self = const_cast<TGIFHeader&>(*this);
  self.Prepare();
  uint8_t screen[7];
  PutLE16(screen, Descriptor.ScreenWidth);
  PutLE16(screen + 2, Descriptor.ScreenHeight);
  screen[4] = Descriptor.PackedFields;
  screen[5] = Descriptor.BackgroundColorIndex;
  screen[6] = Descriptor.AspectRatio;
  stream.WriteBuffer(screen, 7);
  if (Descriptor.PackedFields & kHasColorTable) ColorMap.SaveToStream(stream);
}

// --- trailer ----------------------------------------------------------------------

void TGIFTrailer::LoadFromStream(TStream& stream) {
  uint8_t b;
  // A stream that simply ends after the frames is accepted silently. Only a byte other than the
  // trailer warns.
  if (ReadByte(stream, b) && b != kTrailer) Warning(1, gif_strings::kBadTrailer);
}

void TGIFTrailer::SaveToStream(TStream& stream) const { WriteByte(stream, kTrailer); }

// --- frames -----------------------------------------------------------------------

TGIFSubImage::TGIFSubImage(TGIFContainer* image) : TGIFItem(image), Extensions(image, this) {}

TGIFSubImage::~TGIFSubImage() { Extensions.Clear(); }

void TGIFSubImage::Clear() {
  Extensions.Clear();
  ColorMap.Clear();
  Descriptor = {};
  Data.clear();
  Transparent = false;
  // The pointer is reset because it pointed into the extensions cleared above.
  GraphicControlExtension = nullptr;
  FreeBitmap();
}

// The cached pictures go with the pixels they were made of.
void TGIFSubImage::FreeBitmap() const {
  bitmap_.reset();
  mask_.reset();
  palette_.reset();
  // The mask is marked as needed again, so the next build makes a new one.
  needMask_ = true;
}

int TGIFSubImage::Version() const {
  if (ColorMap.Optimized) return 2;
  // A frame with any version-2 extension makes the frame need GIF89a.
  for (const auto& extension : Extensions.Items())
    if (extension->Version() == 2) return 2;
  return 1;
}

const TGIFColorMap& TGIFSubImage::ActiveColorMap() const {
  // The global table is used only when the frame's own table is empty and the global one is not.
  if (ColorMap.Count() == 0 && image_ && image_->Header.ColorMap.Count() > 0) return image_->Header.ColorMap;
  return ColorMap;
}

void TGIFSubImage::LoadFromStream(TStream& stream) {
  Clear();
  // A frame's extensions come before its image descriptor in the file.
  Extensions.LoadFromStream(stream);
  uint8_t b;
  if (!ReadByte(stream, b)) return;
  // The byte is only peeked at; the descriptor read below includes it.
  StepBack(stream);
  // Reaching the trailer or a zero byte leaves a frame that holds only extensions, with no pixels.
  if (b == kTrailer || b == 0) return;

  uint8_t descriptor[10];
  // The 10 bytes are the separator, left, top, width and height (little-endian 16-bit), and the
  // packed byte.
  ReadExact(stream, descriptor, 10);
  Descriptor = {descriptor[0], GetLE16(descriptor + 1), GetLE16(descriptor + 3),
                GetLE16(descriptor + 5), GetLE16(descriptor + 7), descriptor[9]};
  // A zero width or height is replaced by the logical screen's size. Without an image it stays
  // zero.
  if (Descriptor.Width == 0 || Descriptor.Height == 0) {
    if (image_) {
      Descriptor.Width = image_->Header.Descriptor.ScreenWidth;
      Descriptor.Height = image_->Header.Descriptor.ScreenHeight;
    }
    Warning(1, gif_strings::kExceedsScreen);
  }
  if (Descriptor.PackedFields & kHasColorTable) ColorMap.ImportFromStream(stream, 2 << (Descriptor.PackedFields & 0x07));
  Decompress(stream);
}

void TGIFSubImage::Decompress(TStream& stream) {
  // The product is taken in 64 bits, since 65535 × 65535 does not fit in 32.
  const uint64_t pixels = uint64_t{Descriptor.Width} * Descriptor.Height;
  // The indices of every frame count against the working memory of the load.
  CheckPixelLimit(Descriptor.Width, Descriptor.Height, "GIF");
  if (image_) {
    // The running total over all frames of this load is checked before this frame's bytes are
    // added.
    CheckWorkingMemory(image_->loadedIndexBytes_ + pixels, "GIF");
    image_->loadedIndexBytes_ += pixels;
  }
  // Indices the data never reaches keep this fill. It is the transparent index when a graphic
  // control extension made the frame transparent, and 0 otherwise.
  const uint8_t fill = Transparent && GraphicControlExtension ? GraphicControlExtension->TransparentColorIndex() : 0;
  Data.assign(pixels, fill);

  DecodeImageData(stream, Data, Descriptor.Width, Descriptor.Height, Interlaced(),
                  [this](const char* message) { Warning(1, message); });
}

// --- frame list -------------------------------------------------------------------

void TGIFFrameList::LoadFromStream(TStream& stream) {
  uint8_t b;
  // Zero bytes between blocks are skipped before each frame.
  if (!SkipZeros(stream, b)) return;
  while (b != kTrailer) {
    // Stepping back lets the frame read its own introducer or separator.
    StepBack(stream);
    if (b != kExtensionIntroducer && b != kImageSeparator) {
      if (image_) image_->Warning(*this, 1, gif_strings::kUnknownBlockType);
      break;
    }
    auto frame = std::make_unique<TGIFSubImage>(image_);
    frame->LoadFromStream(stream);
    Add(std::move(frame));
    if (image_) {
      const int64_t size = stream.Size();
      // For example, position 500 of a 2000-byte stream reports 25. A stream of unknown or zero
      // size reports 100.
      image_->Progress(TProgressStage::psRunning,
                       static_cast<uint8_t>(size > 0 ? stream.Position() * 100 / size : 100), false, {}, "");
    }
    // At the end of the stream, the trailer load finds nothing and does not warn.
    if (!SkipZeros(stream, b)) return;
  }
  // When the loop stops at the trailer, this puts it back for TGIFTrailer to read.
  StepBack(stream);
}

void TGIFFrameList::SaveToStream(TStream& stream) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    items_[i]->SaveToStream(stream);
    // A frame without pixels was read up to a zero byte after its
    // extensions; without that byte they would pass to the next frame's
    // image (a transparent index, a delay it did not have). Before the
    // trailer nothing needs it, and other readers take it as an error.
    const bool pixelsFollow = std::any_of(items_.begin() + static_cast<ptrdiff_t>(i) + 1, items_.end(),
                                          [](const auto& frame) { return !frame->Empty(); });
    if (items_[i]->Empty() && items_[i]->Extensions.Count() > 0 && pixelsFollow) WriteByte(stream, 0);
    // For example, with 3 frames the progress runs 33, 66, 100.
    if (image_)
      image_->Progress(TProgressStage::psRunning, static_cast<uint8_t>((i + 1) * 100 / items_.size()), false, {}, "");
  }
}

// --- the image --------------------------------------------------------------------

const GraphicClass TGIFContainer::Class{"TGIFContainer", &TGraphic::Class,
                                        [] { return std::unique_ptr<TGraphic>(new TGIFContainer); }, nullptr};

TGIFContainer::TGIFContainer() : Header(this), Images(this) {}

TGIFContainer::~TGIFContainer() { Images.Clear(); }

void TGIFContainer::FreeBitmaps() const {
  bitmap_.reset();
  palette_.reset();
  for (const auto& frame : Images.Items()) frame->FreeBitmap();
}

// Cached bitmaps are freed before the frames they were made from are deleted.
void TGIFContainer::Clear() {
  FreeBitmaps();
  Images.Clear();
  Header.Clear();
}

int TGIFContainer::BitsPerPixel() const {
  int bits = Header.ColorMap.BitsPerPixel();
  for (const auto& frame : Images.Items()) bits = std::max(bits, frame->ColorMap.BitsPerPixel());
  return bits;
}

void TGIFContainer::LoadFromStream(TStream& stream) {
  Progress(TProgressStage::psStarting, 0, false, {}, gif_strings::kLoading);
  try {
    Clear();
    // The index byte budget counts only this load's frames.
    loadedIndexBytes_ = 0;
    const int64_t start = stream.Position();
    try {
      Header.LoadFromStream(stream);
      Images.LoadFromStream(stream);
      TGIFTrailer trailer(this);
      trailer.LoadFromStream(stream);
    } catch (...) {
      // The frames read so far remain; only the stream position is restored.
      stream.SetPosition(start);
      throw;
    }
  } catch (...) {
    // The ending stage is still reported with 0 before the error propagates.
    Progress(TProgressStage::psEnding, 0, false, {}, "");
    throw;
  }
  Progress(TProgressStage::psEnding, 100, false, {}, "");
}

void TGIFContainer::Assign(const TGraphic& source) {
  // A source of another graphic type goes through the base class's Assign.
  const auto* gif = dynamic_cast<const TGIFContainer*>(&source);
  if (!gif) {
    TGraphic::Assign(source);
    return;
  }
  if (gif == this) return;
  Clear();
  Header.Descriptor = gif->Header.Descriptor;
  // Only the descriptor and table are copied, so the header keeps this image as its owner.
  Header.ColorMap = gif->Header.ColorMap;
  for (const auto& from : gif->Images.Items()) {
    auto frame = std::make_unique<TGIFSubImage>(this);
    // Each clone is made for the new frame, so the clone's owner is the copy rather than the
    // source frame.
    for (const auto& extension : from->Extensions.Items()) frame->Extensions.Add(extension->Clone(frame.get()));
    // The copy's graphic control extension is the one at the same place in its list.
    for (int i = 0; i < from->Extensions.Count(); ++i)
      if (&from->Extensions[i] == from->GraphicControlExtension)
        frame->GraphicControlExtension = static_cast<TGIFGraphicControlExtension*>(&frame->Extensions[i]);
    frame->ColorMap = from->ColorMap;
    frame->Descriptor = from->Descriptor;
    // Cached bitmaps are not copied; the copy builds its own when asked.
    frame->Data = from->Data;
    frame->Transparent = from->Transparent;
    Images.Add(std::move(frame));
  }
  // OnWarning is not copied; the copy keeps its own handler.
  DrawOptions = gif->DrawOptions;
  ColorReduction = gif->ColorReduction;
  ReductionBits = gif->ReductionBits;
  DitherMode = gif->DitherMode;
  Compression = gif->Compression;
  ThreadPriority = gif->ThreadPriority;
  AnimationSpeed = gif->AnimationSpeed;
  BackgroundColor = gif->BackgroundColor;
}

// --- unit -------------------------------------------------------------------------

namespace {

uint16_t gifClipboardFormat = 0;
bool gifAutoDither = false;

// The unit's painter thread, made suspended at start-up and never run: this
// program draws no animation.
class TGIFPlaceholderThread {
 public:
  void Execute() {}
};
std::unique_ptr<TGIFPlaceholderThread> placeholderThread;

}  // namespace

uint16_t GIFClipboardFormat() { return gifClipboardFormat; }
bool GIFAutoDither() { return gifAutoDither; }
void SetGIFAutoDither(bool value) { gifAutoDither = value; }

void InitializeGIFContainerUnit() {
  TPicture::RegisterFileFormat("GIF", gif_strings::kGIFImage, TGIFContainer::Class);
  // The format number stays 0 until this registration runs.
  gifClipboardFormat = RegisterClipboardFormat(gif_strings::kGIFImage);
  // A palette display (8 bits per pixel or fewer) gets dithered frames; this
  // platform's screen is the device format's.
  gifAutoDither = zembo::BitsPerPixel(TPixelFormat::pfDevice) < 9;
  placeholderThread = std::make_unique<TGIFPlaceholderThread>();
}

void FinalizeGIFContainerUnit() {
  // Teardown runs in roughly the reverse order of start-up, ending with the picture registry
  // entry.
  placeholderThread.reset();
  ReleaseGIFExtensionRegistries();
  TPicture::UnregisterGraphicClass(TGIFContainer::Class);
}

}  // namespace zembo
