/*
 * Tests the platform bitmap: zeroed device-format storage, row padding and palette size for each
 * pixel format, and format conversion that keeps colours. Also copy-on-write after Assign,
 * resizing and bounds checks, clipboard export, the picture class's extension registry and graphic
 * ownership, and clear padding after SetSizeForOverwrite. Rows are reached through ScanLine, whose
 * stride the padding tests pin down.
 */
#include "platform/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/clipboard.h"
#include "platform/exceptions.h"
#include "platform/picture.h"

namespace zembo {
namespace {

TEST(Bitmap, NewBitmapIsEmptyDeviceFormat) {
  TBitmap b;
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pfDevice);
  b.SetSize(3, 2);
  // A 3-pixel device row takes 12 bytes, four per pixel, and every byte of a new picture reads
  // zero.
  EXPECT_EQ(b.RowStride(), 12u);
  for (int y = 0; y < 2; ++y)
    for (size_t i = 0; i < b.RowStride(); ++i) EXPECT_EQ(b.ScanLine(y)[i], 0);
}

TEST(Bitmap, RowsArePaddedToFourBytesPerFormat) {
  struct Case {
    TPixelFormat format;
    int width;
    size_t stride;
    size_t paletteSize;
  };
  // Each stride is the row's bits rounded up to whole bytes, then up to a multiple of 4. 33
  // one-bit pixels need 5 bytes, stored in 8; 5 pixels of 24 bits need 15, stored in 16. Only the
  // indexed formats carry a palette, of 2, 16 or 256 entries.
  const Case cases[] = {
      {TPixelFormat::pf1bit, 33, 8, 2},    {TPixelFormat::pf4bit, 9, 8, 16},
      {TPixelFormat::pf8bit, 5, 8, 256},   {TPixelFormat::pf15bit, 3, 8, 0},
      {TPixelFormat::pf16bit, 2, 4, 0},    {TPixelFormat::pf24bit, 5, 16, 0},
      {TPixelFormat::pf32bit, 3, 12, 0},
  };
  for (const Case& c : cases) {
    TBitmap b;
    b.SetPixelFormat(c.format);
    b.SetSize(c.width, 2);
    EXPECT_EQ(b.RowStride(), c.stride) << int(c.format);
    EXPECT_EQ(b.Palette().size(), c.paletteSize) << int(c.format);
    EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), static_cast<std::ptrdiff_t>(c.stride));
  }
  EXPECT_EQ(DefaultPalette(TPixelFormat::pf4bit)[12], (TPaletteEntry{0, 0, 255, 0}));
  EXPECT_EQ(DefaultPalette(TPixelFormat::pf8bit)[255], (TPaletteEntry{238, 238, 238, 0}));
}

TEST(Bitmap, PixelsKeepTheirColourAcrossFormats) {
  // Pure red, green, blue and white must survive every conversion among these formats, the 4-bit
  // default palette included.
  const TRGBA colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  const TPixelFormat formats[] = {TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf15bit,
                                  TPixelFormat::pf16bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit};
  for (TPixelFormat from : formats) {
    TBitmap b;
    b.SetPixelFormat(from);
    b.SetSize(4, 1);
    for (int x = 0; x < 4; ++x) b.SetPixel(x, 0, colours[x]);
    for (TPixelFormat to : formats) {
      TBitmap c;
      // Assign takes the pixels, and SetPixelFormat then converts them.
      c.Assign(b);
      c.SetPixelFormat(to);
      for (int x = 0; x < 4; ++x) EXPECT_EQ(c.GetPixel(x, 0), colours[x]) << int(from) << "→" << int(to);
    }
  }
  // 15-bit pixels are little-endian 0RRRRRGGGGGBBBBB, widened by replication.
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf15bit);
  b.SetSize(1, 1);
  b.ScanLine(0)[0] = 0x1F;  // blue 31
  b.ScanLine(0)[1] = 0x40;  // red 16
  // The two bytes form the word 0x401F. Widening copies a 5-bit value's top bits below it: 16 =
  // 10000 becomes 10000100 = 132, and 31 becomes 255.
  EXPECT_EQ(b.GetPixel(0, 0), (TRGBA{132, 0, 255, 255}));
}

TEST(Bitmap, AssignSharesUntilOneSideWrites) {
  TBitmap a;
  a.SetPixelFormat(TPixelFormat::pf8bit);
  a.SetSize(4, 4);
  a.ScanLine(0)[0] = 7;
  TBitmap b;
  b.Assign(a);
  // Both bitmaps share one pixel store until the first write through ScanLine gives b its own
  // copy, leaving a's 7 alone.
  EXPECT_TRUE(b.SharesImageWith(a));
  b.ScanLine(0)[0] = 9;
  EXPECT_FALSE(b.SharesImageWith(a));
  EXPECT_EQ(a.ScanLine(0)[0], 7);
  EXPECT_EQ(b.ScanLine(0)[0], 9);
  EXPECT_EQ(b.Palette(), a.Palette());
}

TEST(Bitmap, ResizingKeepsTheOverlapAndRefusesAbsurdSizes) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  b.SetSize(2, 2);
  b.SetPixel(1, 1, {10, 20, 30, 255});
  // Growing keeps the 2 x 2 overlap, and the new pixels read as opaque black.
  b.SetSize(3, 3);
  EXPECT_EQ(b.GetPixel(1, 1), (TRGBA{10, 20, 30, 255}));
  EXPECT_EQ(b.GetPixel(2, 2), (TRGBA{0, 0, 0, 255}));
  // 60000 rows of 180000 bytes come to about 10.8 GB. The refusal throws before anything changes,
  // so the width stays 3.
  EXPECT_THROW(b.SetSize(60000, 60000), EOutOfResources);
  EXPECT_EQ(b.Width(), 3);  // unchanged after the refusal
  EXPECT_THROW(b.ScanLine(3), EInvalidGraphicOperation);
  EXPECT_THROW(b.GetPixel(3, 0), EInvalidGraphicOperation);  // not the next row's first pixel
  EXPECT_THROW(b.SetPixel(-1, 2, {}), EInvalidGraphicOperation);
  // Growing from no pixels at all, one side at a time, as an icon's copy does.
  TBitmap grown;
  // Starting from no pixels, setting the height and then the width still yields a full 4 x 5
  // picture of opaque black.
  grown.SetHeight(5);
  grown.SetWidth(4);
  EXPECT_EQ(grown.GetPixel(3, 4), (TRGBA{0, 0, 0, 255}));
}

TEST(Bitmap, ClipboardDataIsACopyAndThePaletteOfIndexedFormats) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  b.SetSize(1, 1);
  TClipboardData data;
  // A 24-bit bitmap exports as CF_BITMAP with no palette; once it is 8-bit, the export carries all
  // 256 palette entries.
  b.SaveToClipboardFormat(data);
  EXPECT_EQ(data.format, CF_BITMAP);
  EXPECT_FALSE(data.palette);
  b.SetPixelFormat(TPixelFormat::pf8bit);
  b.SaveToClipboardFormat(data);
  ASSERT_TRUE(data.palette);
  EXPECT_EQ(data.palette->size(), 256u);
}

TEST(Picture, ExtensionLookupIsNewestFirstAndCaseInsensitive) {
  // The registry is global, so it is cleared before and after this test. A later registration of
  // the same extension wins, lookups ignore case, and unregistering a class uncovers the earlier
  // entry.
  TPicture::ClearFileFormats();
  TPicture::RegisterFileFormat("BMP", "old", TBitmap::Class);
  TPicture::RegisterFileFormat("bmp", "new", TGraphic::Class);
  EXPECT_EQ(TPicture::FindExtension("Bmp"), &TGraphic::Class);
  TPicture::UnregisterGraphicClass(TGraphic::Class);
  EXPECT_EQ(TPicture::FindExtension("bMP"), &TBitmap::Class);
  EXPECT_EQ(TPicture::FindExtension(""), nullptr);
  TPicture::ClearFileFormats();

  TPicture picture;
  try {
    // With no formats registered, the load fails on the extension, and the message keeps the
    // extension as it was written.
    picture.LoadFromFile("/x/y.Tga");
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Unknown picture file extension (.Tga)");
  }
}

TEST(Picture, KeepsAGraphicOfItsOwn) {
  TBitmap b;
  b.SetSize(2, 2);
  TPicture picture;
  // SetGraphic stores a graphic of the picture's own, not the pointer it was given, at the same
  // size.
  picture.SetGraphic(&b);
  ASSERT_NE(picture.Graphic(), &b);
  EXPECT_EQ(picture.Graphic()->Width(), 2);
  // Only the last path component counts: a dot in a directory name is no extension, and
  // ChangeFileExt then appends the new one.
  EXPECT_EQ(ExtractFileExt("a/b.c/d"), "");
  EXPECT_EQ(ExtractFileExt("a/b.c/d.e"), ".e");
  EXPECT_EQ(ChangeFileExt("/p/a.cut", ".pal"), "/p/a.pal");
  EXPECT_EQ(ChangeFileExt("/p.x/a", ".pal"), "/p.x/a.pal");
}

}  // namespace
}  // namespace zembo

namespace zembo {
namespace {

// Pixels a caller writes itself still come with clear padding: whatever the
// memory held before cannot reach a file or the clipboard.
TEST(Bitmap, RowPaddingOfPicturesTheCallerFillsIsClear) {
  // SetSizeForOverwrite leaves the pixels for the caller to fill, yet every byte past a row's used
  // part must read 0. For example, 5 one-bit pixels use 1 byte of a 4-byte row, so bytes 1 to 3
  // are checked. One 24-bit pixel leaves only byte 3 to check.
  for (TPixelFormat format : {TPixelFormat::pf1bit, TPixelFormat::pf8bit, TPixelFormat::pf24bit}) {
    for (int32_t width = 1; width <= 5; ++width) {
      for (int round = 0; round < 2; ++round) {
        TBitmap bitmap;
        bitmap.SetPixelFormat(format);
        bitmap.SetSizeForOverwrite(width, 3);
        const size_t used = (static_cast<size_t>(width) * bitmap.BitsPerPixel() + 7) / 8;
        for (int32_t y = 0; y < 3; ++y) {
          const uint8_t* row = bitmap.ScanLine(y);
          for (size_t i = used; i < bitmap.RowStride(); ++i)
            ASSERT_EQ(row[i], 0) << "width " << width << ", row " << y << ", byte " << i;
        }
        // Dirty the memory, so that the next round is likely to get it back.
        for (int32_t y = 0; y < 3; ++y) std::memset(bitmap.ScanLine(y), 0xAB, bitmap.RowStride());
      }
    }
  }
}

}  // namespace
}  // namespace zembo
