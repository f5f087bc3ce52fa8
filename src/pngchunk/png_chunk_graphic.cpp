/*
 * Loads a PNG stream into a list of chunk objects and draws the image that the header chunk holds.
 * LoadFromStream checks the signature, then reads one chunk after another: each is made by
 * CreateChunk and reads its own body, until IEND or a chunk whose load fails, and the first chunk
 * must be IHDR. Width, height, palette and transparency are all answered through Header(), the
 * first chunk, with ItemFromClass finding the tRNS and PLTE chunks. Draw picks one of three
 * painters from TransparencyMode: a plain stretch, a colour-key copy, or a per-pixel alpha blend
 * onto the canvas bitmap.
 */
#include "pngchunk/png_chunk_graphic.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "platform/bitmap.h"
#include "platform/byte_order.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "pngchunk/png_errors.h"

namespace zembo {

namespace {

// The eight bytes every stream must begin with; LoadFromStream compares them with memcmp.
constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Reads pixel x of a packed row. At 8 bits it is one byte; at 4 bits an even x takes the high
// nibble and an odd x the low one; otherwise it is one bit, most significant first. For x = 10
// that is byte 1, shifted right by 7 - 2 = 5.
uint8_t PackedAt(const uint8_t* row, int32_t x, int bits) {
  if (bits == 8) return row[x];
  if (bits == 4) return (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
  return (row[x / 8] >> (7 - (x & 7))) & 1;
}

uint8_t Blend(uint8_t s, uint8_t d, uint8_t a) {
  // Weights s by a and d by 255 - a, then adds 255 and shifts by 8 to round. With s = 200, d =
  // 100, a = 128: (25600 + 12700 + 255) >> 8 = 150. At a = 255 it gives s exactly; at a = 0 it
  // gives d exactly, e.g. d = 100 gives 25755 >> 8 = 100.
  return static_cast<uint8_t>((s * a + (255 - a) * d + 255) >> 8);
}

// The visible part of rect on the canvas's bitmap.
TRect ClipToCanvas(const TRect& rect, const TBitmap& target) {
  // Near edges are clamped to 0 and far edges to the bitmap size. A rect lying wholly off the
  // canvas comes out with Left >= Right or Top >= Bottom, so the draw loops run zero times.
  return {std::max(0, rect.Left), std::max(0, rect.Top), std::min(target.Width(), rect.Right),
          std::min(target.Height(), rect.Bottom)};
}

}  // namespace

// The factory makes an empty graphic; the picture registry uses it when it creates one for a
// registered extension.
const GraphicClass TPNGChunkGraphic::Class{"TPNGChunkGraphic", &TGraphic::Class,
                                           [] { return std::unique_ptr<TGraphic>(new TPNGChunkGraphic); },
                                           nullptr};

// Clear gives a new object identity gamma tables and no chunks.
TPNGChunkGraphic::TPNGChunkGraphic() { Clear(); }
TPNGChunkGraphic::~TPNGChunkGraphic() = default;

void TPNGChunkGraphic::Clear() {
  chunks_.clear();
  // With identity tables, a GammaTable lookup in TransparentColor returns the stored byte
  // unchanged.
  for (int i = 0; i < 256; ++i) GammaTable[i] = InverseTable[i] = static_cast<uint8_t>(i);
  InterlaceMethod = 0;
}

int32_t TPNGChunkGraphic::Width() const {
  const TChunkIHDR* header = Header();
  return header ? static_cast<int32_t>(header->Width) : 0;
}

int32_t TPNGChunkGraphic::Height() const {
  const TChunkIHDR* header = Header();
  return header ? static_cast<int32_t>(header->Height) : 0;
}

TChunkIHDR* TPNGChunkGraphic::Header() const {
  if (chunks_.empty()) return nullptr;
  const TChunk& first = *chunks_.front();
  // Only an exact TChunkIHDR counts, and only in first place; a header anywhere else is not found.
  if (typeid(first) != typeid(TChunkIHDR)) return nullptr;
  return static_cast<TChunkIHDR*>(chunks_.front().get());
}

TChunkIHDR& TPNGChunkGraphic::RequireHeader() const {
  TChunkIHDR* header = Header();
  if (!header) throw EPNGHeaderNotPresent(png_strings::kHeaderNotPresent);
  return *header;
}

void TPNGChunkGraphic::SetPalette(const TPaletteEntries& palette) {
  // With no header, the palette is dropped without error.
  if (TChunkIHDR* header = Header()) header->SetColorTable(palette);
}

TPaletteEntry TPNGChunkGraphic::PaletteEntry(uint32_t index) const {
  const TChunkIHDR& header = RequireHeader();
  const TChunkPLTE* plte = ItemFromClass<TChunkPLTE>();
  const TPaletteEntries& table = header.Image().Palette();
  // The index must lie within both the PLTE chunk's count and the image's colour table, whichever
  // is shorter.
  if (!plte || index >= plte->Count() || index >= table.size())
    throw EPngError(png_strings::kNoSuchPaletteEntry);
  return table[index];
}

// --- load ----------------------------------------------------------------------

void TPNGChunkGraphic::LoadFromStream(TStream& stream) {
  // Cleared first, so after a throw the list holds only chunks read in this call.
  Clear();
  uint8_t signature[8] = {};
  // A short read fails the same way as wrong bytes, so an empty file gets the invalid-header
  // error.
  if (ReadSome(stream, signature, 8) < 8 || std::memcmp(signature, kSignature, 8) != 0)
    throw EPNGInvalidFileHeader(png_strings::kInvalidHeader);

  bool hasImageData = false;
  for (int count = 1;; ++count) {
    uint8_t header[8] = {};
    // Only a read that yields no bytes at all counts as the end; a stream that stops after the
    // signature ends here.
    if (ReadSome(stream, header, 4) == 0) throw EPngUnexpectedEnd(png_strings::kUnexpectedEnd);
    const uint32_t length = GetBE32(header);
    ReadSome(stream, header + 4, 4);
    std::string type;
    // The type string stops at the first zero byte; the full four bytes go into the chunk's name.
    for (int i = 4; i < 8 && header[i] != 0; ++i) type += static_cast<char>(header[i]);

    if (count == 1 && type != "IHDR") throw EPNGIHDRNotFirst(png_strings::kIHDRNotFirst);
    // Image data after the first IDAT chunk was decoded with it; chromaticities are not used.
    if ((type == "IDAT" && hasImageData) || type == "cHRM") {
      // Skips the body plus the four CRC bytes, clamped to the stream size. A skipped chunk is
      // never added to the list.
      stream.SetPosition(std::min(stream.Position() + int64_t{length} + 4, stream.Size()));
      continue;
    }
    std::unique_ptr<TChunk> chunk = CreateChunk(*this, type);
    chunk->SetName(std::string(reinterpret_cast<const char*>(header + 4), 4));
    const TChunk& created = *chunk;
    // An exact base TChunk means no class was registered for the type. Under the PNG naming rule,
    // bit 0x20 of the first type byte is clear for a critical chunk, and an unknown critical chunk
    // cannot be decoded. A type whose first byte is zero is let through.
    if (typeid(created) == typeid(TChunk) && header[4] != 0 && (header[4] & 0x20) == 0)
      throw EPNGUnknownCriticalChunk(png_strings::kUnknownCriticalChunk);
    // A chunk that fails to load is not kept; those before it are.
    const bool loaded = chunk->LoadFromStream(stream, type, length);
    // The chunk is stored before its result is checked, so a chunk whose load returns false ends
    // the list as its last item.
    chunks_.push_back(std::move(chunk));
    if (!loaded) break;
    // Set only after an IDAT loads; a second IDAT from now on is skipped above.
    if (type == "IDAT") hasImageData = true;
    if (type == "IEND") break;
  }
  // Reached at IEND, or after a failed load, when no IDAT has loaded.
  if (!hasImageData) throw EPNGNoImageData(png_strings::kNoImageData);
}

void TPNGChunkGraphic::Assign(const TGraphic& source) {
  const auto* png = dynamic_cast<const TPNGChunkGraphic*>(&source);
  if (!png) {
    TGraphic::Assign(source);
    return;
  }
  // Needed before Clear, which would otherwise wipe the source as well.
  if (png == this) return;
  Clear();
  GammaTable = png->GammaTable;
  InverseTable = png->InverseTable;
  InterlaceMethod = png->InterlaceMethod;
  // Each clone is given this graphic as its owner.
  for (const auto& chunk : png->chunks_) chunks_.push_back(chunk->Clone(*this));
}

// --- transparency ----------------------------------------------------------------

TPNGTransparencyMode TPNGChunkGraphic::TransparencyMode() const {
  const TChunkIHDR* header = Header();
  if (!header) return TPNGTransparencyMode::ptmNone;
  const TChunktRNS* trns = ItemFromClass<TChunktRNS>();
  // PNG colour types. 0 and 2 (grey and RGB) gain one key colour from tRNS. 3 (palette) is bit or
  // partial depending on the tRNS values. 4 and 6 carry an alpha channel.
  switch (header->ColorType) {
    case 0:
    case 2:
      return trns ? TPNGTransparencyMode::ptmBit : TPNGTransparencyMode::ptmNone;
    case 3:
      if (!trns) return TPNGTransparencyMode::ptmNone;
      return trns->BitTransparency() ? TPNGTransparencyMode::ptmBit : TPNGTransparencyMode::ptmPartial;
    case 4:
    case 6:
      return TPNGTransparencyMode::ptmPartial;
    default:
      return TPNGTransparencyMode::ptmNone;
  }
}

TColor TPNGChunkGraphic::TransparentColor() const {
  const TChunkIHDR* header = Header();
  const TChunktRNS* trns = ItemFromClass<TChunktRNS>();
  if (!header || !trns) return clBlack;
  const std::vector<uint8_t>& data = trns->Data();
  const TPaletteEntries& table = header->Image().Palette();
  // The tRNS fields are read only where the chunk holds them.
  switch (header->ColorType) {
    case 0:
      // For grey, the low byte of the tRNS sample is used as an index into the image's colour
      // table, and the red component of that entry is returned.
      if (data.size() >= 2 && data[1] < table.size()) {
        uint8_t grey = table[data[1]].peRed;
        return RGB(grey, grey, grey);
      }
      return clBlack;
    case 2:
      // Takes the low byte of each 16-bit tRNS sample (red, green, blue) through GammaTable.
      if (data.size() >= 6) return RGB(GammaTable[data[1]], GammaTable[data[3]], GammaTable[data[5]]);
      return clBlack;
    case 3:
      // The first palette index whose tRNS alpha is 0; clBlack when none is.
      for (size_t i = 0; i < table.size(); ++i) {
        if (trns->PaletteValues()[i] == 0)
          return RGB(table[i].peRed, table[i].peGreen, table[i].peBlue);
      }
      return clBlack;
    default:
      return clBlack;
  }
}

// --- drawing ---------------------------------------------------------------------

void TPNGChunkGraphic::Draw(TCanvas& canvas, const TRect& rect) const {
  if (Empty()) return;
  // Only a non-empty list without a leading IHDR throws here; after LoadFromStream the first chunk
  // is always IHDR.
  const TChunkIHDR& header = RequireHeader();
  if (header.Image().Empty()) return;
  switch (TransparencyMode()) {
    case TPNGTransparencyMode::ptmNone: DrawPlain(canvas, rect); break;
    case TPNGTransparencyMode::ptmBit: DrawBit(canvas, rect); break;
    case TPNGTransparencyMode::ptmPartial: DrawPartial(canvas, rect); break;
  }
}

void TPNGChunkGraphic::DrawPlain(TCanvas& canvas, const TRect& rect) const {
  canvas.StretchDraw(rect, Header()->Image());
}

void TPNGChunkGraphic::DrawBit(TCanvas& canvas, const TRect& rect) const {
  // The image stretched into rect, except where it shows the transparent
  // colour: there the canvas stays as it was.
  const TBitmap& image = Header()->Image();
  TBitmap& target = canvas.Bitmap();
  // The extents are 64-bit so that the products below cannot overflow; a flipped or empty rect
  // draws nothing.
  const int64_t w = int64_t{rect.Right} - rect.Left, h = int64_t{rect.Bottom} - rect.Top;
  if (w <= 0 || h <= 0) return;
  const TColor key = TransparentColor();
  const TRGBA keyColor{GetRValue(key), GetGValue(key), GetBValue(key), 255};
  const TRect visible = ClipToCanvas(rect, target);
  for (int32_t y = visible.Top; y < visible.Bottom; ++y) {
    // Nearest neighbour: with rect height 64 and image height 32, y = 63 maps to row 63 * 32 / 64
    // = 31.
    auto sy = static_cast<int32_t>((int64_t{y} - rect.Top) * image.Height() / h);
    for (int32_t x = visible.Left; x < visible.Right; ++x) {
      auto sx = static_cast<int32_t>((int64_t{x} - rect.Left) * image.Width() / w);
      TRGBA s = image.GetPixel(sx, sy);
      // Alpha is forced to 255 so that only RGB is compared with the key, which also has alpha
      // 255.
      s.a = 255;
      if (s != keyColor) target.SetPixel(x, y, s);
    }
  }
}

void TPNGChunkGraphic::DrawPartial(TCanvas& canvas, const TRect& given) const {
  if (given.Width() == 0 || given.Height() == 0) return;
  TRect rect = given;
  // Flipped edges are swapped here, unlike DrawBit, so a mirrored rect still draws the image
  // unmirrored.
  if (rect.Left > rect.Right) std::swap(rect.Left, rect.Right);
  if (rect.Top > rect.Bottom) std::swap(rect.Top, rect.Bottom);
  const TChunkIHDR& header = *Header();
  const TBitmap& image = header.Image();
  TBitmap& target = canvas.Bitmap();
  const int64_t w = rect.Width(), h = rect.Height();
  const int64_t width = image.Width(), height = image.Height();
  const TChunktRNS* trns = ItemFromClass<TChunktRNS>();
  const std::vector<uint8_t>& alphaPlane = header.AlphaPlane();
  const TRect visible = ClipToCanvas(rect, target);
  for (int32_t y = visible.Top; y < visible.Bottom; ++y) {
    // The offset is a 32-bit difference, widened to 64 bits by height before it is divided by h.
    const auto sy = static_cast<int32_t>((y - rect.Top) * height / h);
    const uint8_t* row = image.ScanLine(sy);
    for (int32_t x = visible.Left; x < visible.Right; ++x) {
      const auto sx = static_cast<int32_t>((x - rect.Left) * width / w);
      TRGBA d = target.GetPixel(x, y);
      uint8_t a = 255;
      TRGBA s;
      // A 24-bit row stores blue, green, red, so bytes +2, +1 and +0 give r, g, b. The alpha plane
      // is indexed by source row times header width.
      if (header.BitsPerPixel() == 24) {
        if (!alphaPlane.empty()) a = alphaPlane[static_cast<size_t>(sy) * header.Width + sx];
        // A fully transparent pixel leaves the canvas untouched, and an opaque one is copied
        // without blending.
        if (a == 0) continue;
        s = {row[sx * 3 + 2], row[sx * 3 + 1], row[sx * 3], 255};
        if (a == 255) {
          target.SetPixel(x, y, s);
          continue;
        }
      } else if (header.ColorType == 4) {
        // For grey with alpha, one byte per pixel is read from the row, and alpha comes from the
        // separate plane when there is one.
        const uint8_t grey = row[sx];
        if (!alphaPlane.empty()) a = alphaPlane[static_cast<size_t>(sy) * header.Width + sx];
        s = {grey, grey, grey, 255};
      } else {
        // Palette images: the index is unpacked at the header's depth, alpha comes from tRNS
        // (opaque without it), and PaletteEntry throws EPngError for an index outside the table.
        const uint8_t index = PackedAt(row, sx, header.BitsPerPixel());
        a = trns ? trns->PaletteValues()[index] : 255;
        const TPaletteEntry entry = PaletteEntry(index);
        s = {entry.peRed, entry.peGreen, entry.peBlue, 255};
      }
      target.SetPixel(x, y, {Blend(s.r, d.r, a), Blend(s.g, d.g, a), Blend(s.b, d.b, a), 255});
    }
  }
}

// --- clipboard -------------------------------------------------------------------

void TPNGChunkGraphic::SaveToClipboardFormat(TClipboardData& out) const {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  // The bitmap takes the header's size, 0 by 0 without a header.
  bitmap.SetSize(Width(), Height());
  // Transparent and blended areas are drawn over white, as a document's page.
  bitmap.Canvas().FillRect({0, 0, Width(), Height()}, clWhite);
  // Drawn at its natural size, so the stretch in every painter is one to one.
  if (!Empty()) Draw(bitmap.Canvas(), {0, 0, Width(), Height()});
  bitmap.SaveToClipboardFormat(out);
}

// --- unit ------------------------------------------------------------------------

void InitializePNGChunkUnit() {
  // Registers the graphic class for "PNG" first, then the chunk classes that CreateChunk relies
  // on; FinalizePNGChunkUnit takes them out in the opposite order.
  TPicture::RegisterFileFormat("PNG", "Portable Network Graphics", TPNGChunkGraphic::Class);
  RegisterChunkClasses();
}

void FinalizePNGChunkUnit() {
  ClearChunkClasses();
  TPicture::UnregisterGraphicClass(TPNGChunkGraphic::Class);
}

}  // namespace zembo
