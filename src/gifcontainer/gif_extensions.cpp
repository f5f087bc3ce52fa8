// The GIF container's extensions: the registries that find a class for a
// block by its label (and an application extension's by its identifier), the
// extension classes, and a frame's list of them.
#include "gifcontainer/gif_extensions.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "gifcontainer/gif_blocks.h"
#include "gifcontainer/gif_container.h"
#include "gifcontainer/gif_errors.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

using namespace gif_blocks;

namespace {

// --- the registries of extension classes -----------------------------------------

struct TExtensionList {
  // Lookups scan from the end, so for a repeated label the entry added last wins.
  std::vector<std::pair<uint8_t, const TGIFExtensionClass*>> entries;
};
struct TAppExtensionList {
  std::vector<std::pair<TGIFApplicationId, const TGIFExtensionClass*>> entries;
};

// Created on first use by ExtensionClasses. ReleaseGIFExtensionRegistries resets it, and the next
// lookup rebuilds it.
std::unique_ptr<TExtensionList>& ExtensionRegistry() {
  static std::unique_ptr<TExtensionList> registry;
  return registry;
}
std::unique_ptr<TAppExtensionList>& AppExtensionRegistry() {
  static std::unique_ptr<TAppExtensionList> registry;
  return registry;
}

// Copies as many bytes as the identifier holds from the literal, so the trailing null of the
// 12-byte literal is not stored as part of an 11-byte identifier.
TGIFApplicationId ApplicationId(const char (&text)[12]) {
  TGIFApplicationId id{};
  std::memcpy(id.data(), text, id.size());
  return id;
}

const TExtensionList& ExtensionClasses() {
  auto& registry = ExtensionRegistry();
  if (!registry) {
    registry = std::make_unique<TExtensionList>();
    // The application label maps to the base application class; its chooser then picks a subclass
    // by identifier.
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
    // Both identifiers load into the same loop class.
    registry->entries = {{ApplicationId("NETSCAPE2.0"), &TGIFAppExtNSLoop::Class},
                         {ApplicationId("ANIMEXTS1.0"), &TGIFAppExtNSLoop::Class}};
  }
  return *registry;
}

// Returning the class itself ends the refining loop in FindExtensionClass.
const TGIFExtensionClass* ChooseItself(const TGIFExtensionClass& self, TStream&) { return &self; }

// An application extension is known by its identifier.
const TGIFExtensionClass* ChooseApplicationClass(const TGIFExtensionClass& self, TStream& stream) {
  // This reads the size byte that follows the label. With no byte left, the base class is kept. A
  // size of 10 picks the unknown class without matching an identifier. Any size other than 10 or
  // 11 steps back and keeps the base class. The caller restores the position in every case.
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
    // Newest entries are tried first; an identifier not registered falls back to
    // TGIFUnknownAppExtension.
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

}  // namespace

// Both registries are rebuilt lazily on their next lookup.
void ReleaseGIFExtensionRegistries() {
  ExtensionRegistry().reset();
  AppExtensionRegistry().reset();
}

// --- extensions -------------------------------------------------------------------

TGIFExtension::TGIFExtension(TGIFSubImage* frame) : TGIFItem(frame ? frame->Image() : nullptr), frame_(frame) {}

// Expects the stream to be at the label byte. The newest class registered for the label is found,
// and choosers refine it until one answers itself. The result is null for an unknown label or an
// empty stream, and the position is always restored.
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
      // For example, the application label gives TGIFApplicationExtension::Class. Its chooser
      // reads NETSCAPE2.0 and answers TGIFAppExtNSLoop::Class, whose ChooseItself answers itself,
      // so the loop stops.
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
  // Both header bytes are checked before any data is read, so a mismatch leaves the object
  // unchanged.
  if (head[0] != kExtensionIntroducer) throw GIFException(gif_strings::kBadExtensionIntroducer);
  if (head[1] != Label()) throw GIFException(gif_strings::kExtensionLabelMismatch);
  LoadData(stream);
}

void TGIFExtension::SaveToStream(TStream& stream) const {
  const uint8_t head[2] = {kExtensionIntroducer, Label()};
  stream.WriteBuffer(head, 2);
  SaveData(stream);
}

// Each record gives a name, a label, a factory and a chooser. FindExtensionClass reads the
// chooser; TGIFExtensionList calls create.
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
  // Only the first graphic control extension of a frame becomes its GraphicControlExtension; the
  // destructor clears the link only if it still points here.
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
  // The layout is block size, packed fields, 16-bit little-endian delay, transparent index and
  // terminator. On a short read the old Block stays and only a warning is raised.
  if (stream.Read(block, 6) != 6) {
    Warning(1, gif_strings::kPrematureEnd);
    return;
  }
  Block = {block[0], block[1], GetLE16(block + 2), block[4], block[5]};
  // A transparent flag also marks the owning frame transparent.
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
  // Reads a 13-byte fixed part, then the text as sub-blocks.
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
  // Only the identifier is copied here; each subclass copies its own data.
  copy->Identifier = Identifier;
  return copy;
}

void TGIFApplicationExtension::LoadData(TStream& stream) {
  uint8_t size;
  ReadExact(stream, &size, 1);
  if (size == 10) Identifier.fill(0);
  // Sizes under 10 are refused. Eleven identifier bytes are read, and any bytes a larger size
  // declares beyond them are skipped before the application's sub-blocks.
  if (size < 10) throw GIFException(gif_strings::kBadAppExtensionSize);
  ReadExact(stream, Identifier.data(), 11);
  Skip(stream, int64_t{size} - 11);
  ReadApplicationData(stream);
}

void TGIFApplicationExtension::SaveData(TStream& stream) const {
  // Always written with size 11, whatever size was read.
  WriteByte(stream, 11);
  stream.WriteBuffer(Identifier.data(), 11);
  WriteApplicationData(stream);
}

// The base class has no data format of its own, so loading or saving it directly throws.
void TGIFApplicationExtension::ReadApplicationData(TStream&) { throw EAbstractError(); }
void TGIFApplicationExtension::WriteApplicationData(TStream&) const { throw EAbstractError(); }

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* frame) : TGIFApplicationExtension(frame) {
  // New loop extensions carry NETSCAPE2.0. A loaded one takes whatever identifier LoadData reads,
  // for example ANIMEXTS1.0.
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
    // A sub-block's size includes its id byte. The low three bits of the id select the loop count
    // (size at least 3: id plus 2 bytes) or the buffer size (at least 5: id plus 4 bytes). Other
    // sub-blocks, and extra bytes, are skipped.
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
  // With Loops 0 this writes 03 01 00 00; the buffer size sub-block follows only when it is
  // nonzero.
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
  // The raw sub-blocks are kept so they can be written back unchanged. Reading stops at a zero
  // length or at the end of the stream.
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
  // The image separator or the trailer ends the list. Any other byte that is not an introducer
  // raises a warning and also ends it.
  while (b != kImageSeparator && b != kTrailer) {
    if (b != kExtensionIntroducer) {
      if (image_) image_->Warning(*this, 1, gif_strings::kBadExtensionIntroducer);
      break;
    }
    const TGIFExtensionClass* extensionClass = TGIFExtension::FindExtensionClass(stream);
    if (!extensionClass) throw GIFException(gif_strings::kUnknownExtension);
    // FindExtensionClass restores the position to the label, so stepping back one byte puts the
    // introducer in front of LoadFromStream.
    StepBack(stream);
    std::unique_ptr<TGIFExtension> extension = extensionClass->create(frame_);
    extension->LoadFromStream(stream);
    Add(std::move(extension));
    if (!ReadByte(stream, b)) return;
  }
  // The separator or trailer byte is left for the caller to read; at the end of the stream the
  // method returns without stepping back.
  StepBack(stream);
}

void TGIFExtensionList::SaveToStream(TStream& stream) const {
  // Extensions are written in list order, each with its own introducer and label.
  for (const auto& extension : items_) extension->SaveToStream(stream);
}

}  // namespace zembo
