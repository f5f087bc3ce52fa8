#include "gifcontainer/gif_container.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "gifcontainer/gif_errors.h"
#include "graphic/format_errors.h"
#include "platform/byte_order.h"
#include "platform/clipboard.h"
#include "platform/limits.h"
#include "platform/picture.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr uint8_t kImageSeparator = 0x2C;       // ','
constexpr uint8_t kTrailer = 0x3B;              // ';'

constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;

constexpr uint8_t kHasColorTable = 0x80;

// --- reading ---------------------------------------------------------------------

// Every fixed-size read of the container: all the bytes or "Premature end of data".
void ReadExact(TStream& stream, void* buffer, int64_t count) {
  if (count > 0 && stream.Read(buffer, count) != count) throw GIFException(gif_strings::kPrematureEnd);
}

bool ReadByte(TStream& stream, uint8_t& value) { return stream.Read(&value, 1) == 1; }

void StepBack(TStream& stream) { stream.Seek(-1, TSeekOrigin::soCurrent); }

// Moves on, never past the end of the stream.
void Skip(TStream& stream, int64_t count) {
  const int64_t position = stream.Position();
  stream.SetPosition(std::clamp<int64_t>(position + count, 0, std::max(position, stream.Size())));
}

// Reads the next byte that is not 0; false at the end of the stream.
bool SkipZeros(TStream& stream, uint8_t& value) {
  while (ReadByte(stream, value))
    if (value != 0) return true;
  return false;
}

// Data sub-blocks up to and including the 0 size byte, or to the end of the stream.
void SkipSubBlocks(TStream& stream) {
  uint8_t size;
  while (ReadByte(stream, size) && size != 0) Skip(stream, size);
}

// Text sub-blocks, one line each, cut at its first 0 byte.
void ReadTextLines(TStream& stream, std::vector<std::string>& lines) {
  uint8_t size;
  while (ReadByte(stream, size) && size != 0) {
    char text[255];
    ReadExact(stream, text, size);
    lines.emplace_back(text, strnlen(text, size));
  }
}

void WriteByte(TStream& stream, uint8_t value) { stream.WriteBuffer(&value, 1); }

// Each line in sub-blocks of at most 255 bytes, then the 0 size byte. An
// empty line has no sub-block: a 0 size would end the text.
void WriteTextLines(TStream& stream, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    for (size_t at = 0; at < line.size(); at += 255) {
      const size_t size = std::min<size_t>(255, line.size() - at);
      WriteByte(stream, static_cast<uint8_t>(size));
      stream.WriteBuffer(line.data() + at, static_cast<int64_t>(size));
    }
  }
  WriteByte(stream, 0);
}

// --- the registries of extension classes -----------------------------------------

struct TExtensionList {
  std::vector<std::pair<uint8_t, const TGIFExtensionClass*>> entries;
};
struct TAppExtensionList {
  std::vector<std::pair<TGIFApplicationId, const TGIFExtensionClass*>> entries;
};

std::unique_ptr<TExtensionList>& ExtensionRegistry() {
  static std::unique_ptr<TExtensionList> registry;
  return registry;
}
std::unique_ptr<TAppExtensionList>& AppExtensionRegistry() {
  static std::unique_ptr<TAppExtensionList> registry;
  return registry;
}

TGIFApplicationId ApplicationId(const char (&text)[12]) {
  TGIFApplicationId id{};
  std::memcpy(id.data(), text, id.size());
  return id;
}

const TExtensionList& ExtensionClasses() {
  auto& registry = ExtensionRegistry();
  if (!registry) {
    registry = std::make_unique<TExtensionList>();
    registry->entries = {{kPlainTextLabel, &TGIFTextExtension::Class},
                         {kGraphicControlLabel, &TGIFGraphicControlExtension::Class},
                         {kCommentLabel, &TGIFCommentExtension::Class},
                         {kApplicationLabel, &TGIFApplicationExtension::Class}};
  }
  return *registry;
}

const TAppExtensionList& AppExtensionClasses() {
  auto& registry = AppExtensionRegistry();
  if (!registry) {
    registry = std::make_unique<TAppExtensionList>();
    registry->entries = {{ApplicationId("NETSCAPE2.0"), &TGIFAppExtNSLoop::Class},
                         {ApplicationId("ANIMEXTS1.0"), &TGIFAppExtNSLoop::Class}};
  }
  return *registry;
}

const TGIFExtensionClass* ChooseItself(const TGIFExtensionClass& self, TStream&) { return &self; }

// An application extension is known by its identifier.
const TGIFExtensionClass* ChooseApplicationClass(const TGIFExtensionClass& self, TStream& stream) {
  uint8_t size;
  if (!ReadByte(stream, size)) return &self;
  if (size == 10) {
    uint8_t skipped[10];
    ReadExact(stream, skipped, 10);
    return &TGIFUnknownAppExtension::Class;
  }
  if (size == 11) {
    TGIFApplicationId id;
    ReadExact(stream, id.data(), 11);
    const auto& entries = AppExtensionClasses().entries;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (it->first == id) return it->second;
    return &TGIFUnknownAppExtension::Class;
  }
  StepBack(stream);
  return &self;
}

template <class T>
std::unique_ptr<TGIFExtension> Create(TGIFSubImage* frame) {
  return std::make_unique<T>(frame);
}

// --- the frame's LZW decoder -------------------------------------------------------

// GIF LZW, codes least significant bit first, read straight from the data
// sub-blocks: the buffer holds the last two bytes of the previous sub-block
// before the current one, so that a code may straddle them.
class TFrameDecoder {
 public:
  TFrameDecoder(TStream& stream, const TGIFSubImage& frame, int minimumCodeSize)
      : stream_(stream), frame_(frame), minimumCodeSize_(minimumCodeSize) {
    clear_ = 1 << std::min(minimumCodeSize, kLargestMinimumCodeSize);
    end_ = clear_ + 1;
  }

  // Sizes above 11 leave no room in a 4096-entry table: such data decodes to nothing.
  bool Usable() const { return minimumCodeSize_ <= kLargestMinimumCodeSize; }
  bool MetEndOfData() const { return zeroBlock_; }

  // The next index; -1 when the data ran out, -2 at the end code.
  int ReadIndex() {
    if (stackSize_ > 0) return stack_[--stackSize_];
    int code;
    if (firstCode_) {
      firstCode_ = false;
      code = clear_;
    } else {
      code = ReadCode();
    }
    if (code < 0) return code;

    if (code == clear_) {
      for (int i = 0; i < 4096; ++i) {
        prefix_[i] = 0;
        suffix_[i] = static_cast<uint16_t>(i < clear_ ? i : 0);
      }
      codeSize_ = minimumCodeSize_ + 1;
      limit_ = 2 * clear_;
      nextFree_ = clear_ + 2;
      do {
        code = ReadCode();
      } while (code == clear_);
      if (code < 0) return code;
      firstChar_ = previousCode_ = code;
      return code;
    }

    if (code == end_) {
      if (!zeroBlock_) {
        SkipSubBlocks(stream_);
        zeroBlock_ = true;
      }
      return -2;
    }

    const int read = code;
    if (code >= nextFree_) {
      Push(firstChar_);
      code = previousCode_;
    }
    while (code >= clear_) {
      Push(suffix_[code]);
      if (code == prefix_[code]) throw GIFException(gif_strings::kCircularTable);
      code = prefix_[code];
    }
    firstChar_ = suffix_[code];
    Push(firstChar_);
    if (nextFree_ <= 4095) {
      prefix_[nextFree_] = static_cast<uint16_t>(previousCode_);
      suffix_[nextFree_] = static_cast<uint16_t>(firstChar_);
      ++nextFree_;
      if (nextFree_ >= limit_ && limit_ <= 4095) {
        limit_ *= 2;
        ++codeSize_;
      }
    }
    previousCode_ = read;
    return stack_[--stackSize_];
  }

 private:
  static constexpr int kLargestMinimumCodeSize = 11;

  void Push(int value) {
    // A chain longer than the table can only be a loop of entries.
    if (stackSize_ == static_cast<int>(stack_.size())) throw GIFException(gif_strings::kCircularTable);
    stack_[stackSize_++] = static_cast<uint16_t>(value);
  }

  int ReadCode() {
    // A short sub-block may not complete the code: take sub-blocks until it is.
    while (bitPosition_ + codeSize_ > 8 * bufferBytes_) {
      if (zeroBlock_) {
        if (bitPosition_ >= 8 * bufferBytes_) frame_.Warning(1, gif_strings::kBitBufferUnderRun);
        return -1;
      }
      uint8_t size;
      if (!ReadByte(stream_, size)) return -1;
      if (size == 0) zeroBlock_ = true;
      const int64_t left = stream_.Remaining();
      if (size > left) {
        frame_.Warning(1, gif_strings::kPrematureEnd);
        size = static_cast<uint8_t>(std::max<int64_t>(left, 0));
      }
      const int previous = bufferBytes_ - 2;
      buffer_[0] = buffer_[bufferBytes_ - 2];
      buffer_[1] = buffer_[bufferBytes_ - 1];
      ReadExact(stream_, buffer_.data() + 2, size);
      bufferBytes_ = 2 + size;
      bitPosition_ -= 8 * previous;
    }
    const int at = bitPosition_ >> 3;
    const uint32_t bits = buffer_[at] | (buffer_[at + 1] << 8) | (buffer_[at + 2] << 16);
    const int code = static_cast<int>((bits >> (bitPosition_ & 7)) & ((1u << codeSize_) - 1));
    bitPosition_ += codeSize_;
    return code;
  }

  TStream& stream_;
  const TGIFSubImage& frame_;
  int minimumCodeSize_;
  int clear_, end_;
  int codeSize_ = 0, limit_ = 0, nextFree_ = 0;
  int previousCode_ = 0, firstChar_ = 0;
  bool firstCode_ = true;
  bool zeroBlock_ = false;
  // Two carried bytes, a sub-block, and room for the last code's reach.
  std::array<uint8_t, 2 + 255 + 3> buffer_{};
  int bufferBytes_ = 2;
  int bitPosition_ = 16;
  std::array<uint16_t, 4096> prefix_{};
  std::array<uint16_t, 4096> suffix_{};
  std::array<uint16_t, 4097> stack_{};
  int stackSize_ = 0;
};

}  // namespace

// --- colour maps ------------------------------------------------------------------

void TGIFColorMap::Clear() {
  colors_.clear();
  count_ = 0;
  Optimized = false;
}

void TGIFColorMap::GrowCapacity(int needed) {
  if (needed <= Capacity()) return;
  const int capacity = needed <= 16 ? 16 : std::min(256, (needed + 31) / 32 * 32);
  colors_.resize(static_cast<size_t>(std::max(capacity, needed)));
}

TGIFColor TGIFColorMap::Color(int index) const {
  return index >= 0 && index < count_ ? colors_[static_cast<size_t>(index)] : TGIFColor{};
}

void TGIFColorMap::Add(TGIFColor color) {
  if (count_ >= 256) return;
  GrowCapacity(count_ + 1);
  colors_[static_cast<size_t>(count_++)] = color;
}

void TGIFColorMap::ImportFromStream(TStream& stream, int count) {
  Clear();
  GrowCapacity(count);
  ReadExact(stream, colors_.data(), int64_t{3} * count);
  count_ = count;
}

void TGIFColorMap::SaveToStream(TStream& stream) const {
  const int entries = count_ == 0 ? 0 : 1 << BitsPerPixel();
  std::vector<uint8_t> bytes(static_cast<size_t>(entries) * 3, 0);
  for (int i = 0; i < count_; ++i) {
    bytes[3 * i] = colors_[i].Red;
    bytes[3 * i + 1] = colors_[i].Green;
    bytes[3 * i + 2] = colors_[i].Blue;
  }
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

int TGIFColorMap::BitsPerPixelFor(int colors) {
  if (colors <= 0) return 0;
  int bits = 1;
  while ((1 << bits) < colors) ++bits;
  return bits;
}

TPaletteEntries TGIFColorMap::Palette() const {
  TPaletteEntries entries;
  for (int i = 0; i < count_; ++i) entries.push_back({colors_[i].Red, colors_[i].Green, colors_[i].Blue, 4});
  return entries;
}

// --- items ------------------------------------------------------------------------

void TGIFItem::Warning(int severity, const std::string& message) const {
  if (image_) image_->Warning(*this, severity, message);
}

// --- header -----------------------------------------------------------------------

void TGIFHeader::Clear() {
  ColorMap.Clear();
  Descriptor.ScreenWidth = Descriptor.ScreenHeight = 0;
  Prepare();
}

void TGIFHeader::Prepare() {
  uint8_t packed = 0;
  int largest = ColorMap.BitsPerPixel();
  int largestOfFrames = 0;
  if (image_) {
    for (const auto& frame : image_->Images.Items())
      largestOfFrames = std::max(largestOfFrames, frame->ColorMap.BitsPerPixel());
  }
  largest = std::max(largest, largestOfFrames);
  if (ColorMap.Count() > 0) {
    packed |= kHasColorTable;
    if (ColorMap.Optimized) packed |= 0x08;
  }
  packed |= static_cast<uint8_t>(((largest - 1) << 4) & 0x70);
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
  auto isGIF = [&] {
    return std::toupper(signature[0]) == 'G' && std::toupper(signature[1]) == 'I' &&
           std::toupper(signature[2]) == 'F';
  };
  if (!isGIF()) {
    // Some files carry 4 bytes of their own before the GIF.
    stream.SetPosition(start);
    Skip(stream, 4);
    ReadExact(stream, signature, 6);
    if (!isGIF()) throw GIFException(gif_strings::kBadSignature);
  }
  uint8_t screen[7];
  ReadExact(stream, screen, 7);
  Descriptor = {GetLE16(screen), GetLE16(screen + 2), screen[4], screen[5], screen[6]};
  if (Descriptor.PackedFields & kHasColorTable)
    ColorMap.ImportFromStream(stream, 2 << (Descriptor.PackedFields & 0x07));
  else
    ColorMap.Clear();
}

void TGIFHeader::SaveToStream(TStream& stream) const {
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
  if (ReadByte(stream, b) && b != kTrailer) Warning(1, gif_strings::kBadTrailer);
}

void TGIFTrailer::SaveToStream(TStream& stream) const { WriteByte(stream, kTrailer); }

// --- extensions -------------------------------------------------------------------

TGIFExtension::TGIFExtension(TGIFSubImage* frame) : TGIFItem(frame ? frame->Image() : nullptr), frame_(frame) {}

const TGIFExtensionClass* TGIFExtension::FindExtensionClass(TStream& stream) {
  const int64_t start = stream.Position();
  const TGIFExtensionClass* found = nullptr;
  uint8_t label;
  if (ReadByte(stream, label)) {
    const auto& entries = ExtensionClasses().entries;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->first == label) {
        found = it->second;
        break;
      }
    }
    while (found) {
      const TGIFExtensionClass* chosen = found->chooseSubClass(*found, stream);
      if (chosen == found) break;
      found = chosen;
    }
  }
  stream.SetPosition(start);
  return found;
}

void TGIFExtension::LoadFromStream(TStream& stream) {
  uint8_t head[2];
  ReadExact(stream, head, 2);
  if (head[0] != kExtensionIntroducer) throw GIFException(gif_strings::kBadExtensionIntroducer);
  if (head[1] != Label()) throw GIFException(gif_strings::kExtensionLabelMismatch);
  LoadData(stream);
}

void TGIFExtension::SaveToStream(TStream& stream) const {
  const uint8_t head[2] = {kExtensionIntroducer, Label()};
  stream.WriteBuffer(head, 2);
  SaveData(stream);
}

const TGIFExtensionClass TGIFGraphicControlExtension::Class{
    "TGIFGraphicControlExtension", kGraphicControlLabel, &Create<TGIFGraphicControlExtension>, &ChooseItself};
const TGIFExtensionClass TGIFTextExtension::Class{"TGIFTextExtension", kPlainTextLabel,
                                                  &Create<TGIFTextExtension>, &ChooseItself};
const TGIFExtensionClass TGIFCommentExtension::Class{"TGIFCommentExtension", kCommentLabel,
                                                     &Create<TGIFCommentExtension>, &ChooseItself};
const TGIFExtensionClass TGIFApplicationExtension::Class{
    "TGIFApplicationExtension", kApplicationLabel, &Create<TGIFApplicationExtension>, &ChooseApplicationClass};
const TGIFExtensionClass TGIFAppExtNSLoop::Class{"TGIFAppExtNSLoop", kApplicationLabel, &Create<TGIFAppExtNSLoop>,
                                                 &ChooseItself};
const TGIFExtensionClass TGIFUnknownAppExtension::Class{
    "TGIFUnknownAppExtension", kApplicationLabel, &Create<TGIFUnknownAppExtension>, &ChooseItself};

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* frame) : TGIFExtension(frame) {
  if (frame_ && !frame_->GraphicControlExtension) frame_->GraphicControlExtension = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
  if (frame_ && frame_->GraphicControlExtension == this) frame_->GraphicControlExtension = nullptr;
}

std::unique_ptr<TGIFExtension> TGIFGraphicControlExtension::Clone(TGIFSubImage* frame) const {
  auto copy = std::make_unique<TGIFGraphicControlExtension>(frame);
  copy->Block = Block;
  return copy;
}

void TGIFGraphicControlExtension::LoadData(TStream& stream) {
  uint8_t block[6];
  if (stream.Read(block, 6) != 6) {
    Warning(1, gif_strings::kPrematureEnd);
    return;
  }
  Block = {block[0], block[1], GetLE16(block + 2), block[4], block[5]};
  if (Transparent() && frame_) frame_->Transparent = true;
}

void TGIFGraphicControlExtension::SaveData(TStream& stream) const {
  uint8_t block[6] = {Block.BlockSize, Block.PackedFields, 0, 0, Block.TransparentColorIndex, Block.Terminator};
  PutLE16(block + 2, Block.DelayTime);
  stream.WriteBuffer(block, 6);
}

std::unique_ptr<TGIFExtension> TGIFTextExtension::Clone(TGIFSubImage* frame) const {
  auto copy = std::make_unique<TGIFTextExtension>(frame);
  copy->Block = Block;
  copy->Text = Text;
  return copy;
}

void TGIFTextExtension::LoadData(TStream& stream) {
  ReadExact(stream, Block.data(), 13);
  ReadTextLines(stream, Text);
}

void TGIFTextExtension::SaveData(TStream& stream) const {
  stream.WriteBuffer(Block.data(), 13);
  WriteTextLines(stream, Text);
}

std::unique_ptr<TGIFExtension> TGIFCommentExtension::Clone(TGIFSubImage* frame) const {
  auto copy = std::make_unique<TGIFCommentExtension>(frame);
  copy->Text = Text;
  return copy;
}

void TGIFCommentExtension::LoadData(TStream& stream) { ReadTextLines(stream, Text); }
void TGIFCommentExtension::SaveData(TStream& stream) const { WriteTextLines(stream, Text); }

std::unique_ptr<TGIFExtension> TGIFApplicationExtension::Clone(TGIFSubImage* frame) const {
  auto copy = std::make_unique<TGIFApplicationExtension>(frame);
  copy->Identifier = Identifier;
  return copy;
}

void TGIFApplicationExtension::LoadData(TStream& stream) {
  uint8_t size;
  ReadExact(stream, &size, 1);
  if (size == 10) Identifier.fill(0);
  if (size < 10) throw GIFException(gif_strings::kBadAppExtensionSize);
  ReadExact(stream, Identifier.data(), 11);
  Skip(stream, int64_t{size} - 11);
  ReadApplicationData(stream);
}

void TGIFApplicationExtension::SaveData(TStream& stream) const {
  WriteByte(stream, 11);
  stream.WriteBuffer(Identifier.data(), 11);
  WriteApplicationData(stream);
}

void TGIFApplicationExtension::ReadApplicationData(TStream&) { throw EAbstractError(); }
void TGIFApplicationExtension::WriteApplicationData(TStream&) const { throw EAbstractError(); }

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* frame) : TGIFApplicationExtension(frame) {
  Identifier = ApplicationId("NETSCAPE2.0");
}

std::unique_ptr<TGIFExtension> TGIFAppExtNSLoop::Clone(TGIFSubImage* frame) const {
  auto copy = std::make_unique<TGIFAppExtNSLoop>(frame);
  copy->Identifier = Identifier;
  copy->Loops = Loops;
  copy->BufferSize = BufferSize;
  return copy;
}

void TGIFAppExtNSLoop::ReadApplicationData(TStream& stream) {
  for (;;) {
    uint8_t size;
    ReadExact(stream, &size, 1);
    if (size == 0) break;
    uint8_t id;
    ReadExact(stream, &id, 1);
    uint8_t value[4];
    if ((id & 7) == 1) {
      if (size < 3) throw GIFException(gif_strings::kInvalidData);
      ReadExact(stream, value, 2);
      Loops = GetLE16(value);
      Skip(stream, size - 3);
    } else if ((id & 7) == 2) {
      if (size < 5) throw GIFException(gif_strings::kInvalidData);
      ReadExact(stream, value, 4);
      BufferSize = GetLE32(value);
      Skip(stream, size - 5);
    } else {
      Skip(stream, size - 1);
    }
  }
}

void TGIFAppExtNSLoop::WriteApplicationData(TStream& stream) const {
  uint8_t loop[4] = {3, 1, 0, 0};
  PutLE16(loop + 2, Loops);
  stream.WriteBuffer(loop, 4);
  if (BufferSize != 0) {
    uint8_t buffer[6] = {5, 2};
    PutLE32(buffer + 2, BufferSize);
    stream.WriteBuffer(buffer, 6);
  }
  WriteByte(stream, 0);
}

std::unique_ptr<TGIFExtension> TGIFUnknownAppExtension::Clone(TGIFSubImage* frame) const {
  auto copy = std::make_unique<TGIFUnknownAppExtension>(frame);
  copy->Identifier = Identifier;
  copy->Blocks = Blocks;
  return copy;
}

void TGIFUnknownAppExtension::ReadApplicationData(TStream& stream) {
  Blocks.clear();
  uint8_t size;
  while (ReadByte(stream, size) && size != 0) {
    TGIFBlock block;
    block.Data.resize(size);
    ReadExact(stream, block.Data.data(), size);
    Blocks.push_back(std::move(block));
  }
}

void TGIFUnknownAppExtension::WriteApplicationData(TStream& stream) const {
  for (const TGIFBlock& block : Blocks) {
    WriteByte(stream, static_cast<uint8_t>(block.Data.size()));
    stream.WriteBuffer(block.Data.data(), static_cast<int64_t>(block.Data.size()));
  }
  WriteByte(stream, 0);
}

void TGIFExtensionList::LoadFromStream(TStream& stream) {
  uint8_t b;
  if (!ReadByte(stream, b)) return;
  while (b != kImageSeparator && b != kTrailer) {
    if (b != kExtensionIntroducer) {
      if (image_) image_->Warning(*this, 1, gif_strings::kBadExtensionIntroducer);
      break;
    }
    const TGIFExtensionClass* extensionClass = TGIFExtension::FindExtensionClass(stream);
    if (!extensionClass) throw GIFException(gif_strings::kUnknownExtension);
    StepBack(stream);
    std::unique_ptr<TGIFExtension> extension = extensionClass->create(frame_);
    extension->LoadFromStream(stream);
    Add(std::move(extension));
    if (!ReadByte(stream, b)) return;
  }
  StepBack(stream);
}

void TGIFExtensionList::SaveToStream(TStream& stream) const {
  for (const auto& extension : items_) extension->SaveToStream(stream);
}

// --- frames -----------------------------------------------------------------------

TGIFSubImage::TGIFSubImage(TGIFContainer* image) : TGIFItem(image), Extensions(image, this) {}

TGIFSubImage::~TGIFSubImage() { Extensions.Clear(); }

void TGIFSubImage::Clear() {
  Extensions.Clear();
  ColorMap.Clear();
  Descriptor = {};
  Data.clear();
  Transparent = false;
  GraphicControlExtension = nullptr;
  FreeBitmap();
}

int TGIFSubImage::Version() const {
  if (ColorMap.Optimized) return 2;
  for (const auto& extension : Extensions.Items())
    if (extension->Version() == 2) return 2;
  return 1;
}

const TGIFColorMap& TGIFSubImage::ActiveColorMap() const {
  if (ColorMap.Count() == 0 && image_ && image_->Header.ColorMap.Count() > 0) return image_->Header.ColorMap;
  return ColorMap;
}

void TGIFSubImage::LoadFromStream(TStream& stream) {
  Clear();
  Extensions.LoadFromStream(stream);
  uint8_t b;
  if (!ReadByte(stream, b)) return;
  StepBack(stream);
  if (b == kTrailer || b == 0) return;

  uint8_t descriptor[10];
  ReadExact(stream, descriptor, 10);
  Descriptor = {descriptor[0], GetLE16(descriptor + 1), GetLE16(descriptor + 3),
                GetLE16(descriptor + 5), GetLE16(descriptor + 7), descriptor[9]};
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
  const uint64_t pixels = uint64_t{Descriptor.Width} * Descriptor.Height;
  // The indices of every frame count against the working memory of the load.
  CheckPixelLimit(Descriptor.Width, Descriptor.Height, "GIF");
  if (image_) {
    CheckWorkingMemory(image_->loadedIndexBytes_ + pixels, "GIF");
    image_->loadedIndexBytes_ += pixels;
  }
  const uint8_t fill = Transparent && GraphicControlExtension ? GraphicControlExtension->TransparentColorIndex() : 0;
  Data.assign(pixels, fill);

  uint8_t minimumCodeSize;
  if (!ReadByte(stream, minimumCodeSize)) return;
  TFrameDecoder decoder(stream, *this, minimumCodeSize);
  if (!decoder.Usable()) {
    SkipSubBlocks(stream);
    return;
  }
  const int width = Descriptor.Width, height = Descriptor.Height;
  auto fillRow = [&](int y) {
    uint8_t* row = Data.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const int index = decoder.ReadIndex();
      if (index < 0) return false;
      row[x] = static_cast<uint8_t>(index);
    }
    return true;
  };
  [&] {
    if (!Interlaced()) {
      for (int y = 0; y < height; ++y)
        if (!fillRow(y)) return;
      return;
    }
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < height; y += kStep[pass])
        if (!fillRow(y)) return;
  }();
  // A pending end code and the rest of the data.
  decoder.ReadIndex();
  if (!decoder.MetEndOfData()) SkipSubBlocks(stream);
}

// --- frame list -------------------------------------------------------------------

void TGIFFrameList::LoadFromStream(TStream& stream) {
  uint8_t b;
  if (!SkipZeros(stream, b)) return;
  while (b != kTrailer) {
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
      image_->Progress(TProgressStage::psRunning,
                       static_cast<uint8_t>(size > 0 ? stream.Position() * 100 / size : 100), false, {}, "");
    }
    if (!SkipZeros(stream, b)) return;
  }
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
    if (image_)
      image_->Progress(TProgressStage::psRunning, static_cast<uint8_t>((i + 1) * 100 / items_.size()), false, {}, "");
  }
}

// --- the image --------------------------------------------------------------------

const GraphicClass TGIFContainer::Class{"TGIFContainer", &TGraphic::Class,
                                        [] { return std::unique_ptr<TGraphic>(new TGIFContainer); }, nullptr};

TGIFContainer::TGIFContainer() : Header(this), Images(this) {}

TGIFContainer::~TGIFContainer() { Images.Clear(); }

void TGIFContainer::Warning(const TGIFPersistent& sender, int severity, const std::string& message) const {
  if (OnWarning) OnWarning(sender, severity, message);
}

void TGIFContainer::FreeBitmaps() const {
  bitmap_.reset();
  palette_.reset();
  for (const auto& frame : Images.Items()) frame->FreeBitmap();
}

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
    loadedIndexBytes_ = 0;
    const int64_t start = stream.Position();
    try {
      Header.LoadFromStream(stream);
      Images.LoadFromStream(stream);
      TGIFTrailer trailer(this);
      trailer.LoadFromStream(stream);
    } catch (...) {
      stream.SetPosition(start);
      throw;
    }
  } catch (...) {
    Progress(TProgressStage::psEnding, 0, false, {}, "");
    throw;
  }
  Progress(TProgressStage::psEnding, 100, false, {}, "");
}

void TGIFContainer::Assign(const TGraphic& source) {
  const auto* gif = dynamic_cast<const TGIFContainer*>(&source);
  if (!gif) {
    TGraphic::Assign(source);
    return;
  }
  if (gif == this) return;
  Clear();
  Header.Descriptor = gif->Header.Descriptor;
  Header.ColorMap = gif->Header.ColorMap;
  for (const auto& from : gif->Images.Items()) {
    auto frame = std::make_unique<TGIFSubImage>(this);
    for (const auto& extension : from->Extensions.Items()) frame->Extensions.Add(extension->Clone(frame.get()));
    // The copy's graphic control extension is the one at the same place in its list.
    for (int i = 0; i < from->Extensions.Count(); ++i)
      if (&from->Extensions[i] == from->GraphicControlExtension)
        frame->GraphicControlExtension = static_cast<TGIFGraphicControlExtension*>(&frame->Extensions[i]);
    frame->ColorMap = from->ColorMap;
    frame->Descriptor = from->Descriptor;
    frame->Data = from->Data;
    frame->Transparent = from->Transparent;
    Images.Add(std::move(frame));
  }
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
  gifClipboardFormat = RegisterClipboardFormat(gif_strings::kGIFImage);
  // A palette display (8 bits per pixel or fewer) gets dithered frames; this
  // platform's screen is the device format's.
  gifAutoDither = zembo::BitsPerPixel(TPixelFormat::pfDevice) < 9;
  placeholderThread = std::make_unique<TGIFPlaceholderThread>();
}

void FinalizeGIFContainerUnit() {
  placeholderThread.reset();
  ExtensionRegistry().reset();
  AppExtensionRegistry().reset();
  TPicture::UnregisterGraphicClass(TGIFContainer::Class);
}

}  // namespace zembo
