#include "graphic/byte_source.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "compression/rle.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/streams.h"
#include "support/bytes.h"

namespace zembo {
namespace {

using testing::Bytes;

// 0, 1, 2, ... 255, 0, 1, ...: every byte tells where it came from.
Bytes Counting(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

TEST(ByteSource, ReadsThatEndEarlyRaiseTheFormatsOrThePlatformsError) {
  TMemoryStream stream(Counting(10));
  {
    TByteSource source(stream, "XYZ");
    uint8_t out[11];
    try {
      source.Read(out, 11);
      FAIL() << "no error";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), "Stream read error in XYZ file.");
    }
  }
  stream.SetPosition(8);
  TByteSource source(stream);
  EXPECT_EQ(source.ReadByte(), 8);
  EXPECT_EQ(source.PeekByte(), 9);
  EXPECT_EQ(source.ReadByte(), 9);
  EXPECT_EQ(source.PeekByte(), -1);
  EXPECT_TRUE(source.AtEnd());
  EXPECT_THROW(source.ReadByte(), EReadError);
}

TEST(ByteSource, NumbersInEitherByteOrderAndTheErrorWhenOneIsCutShort) {
  TMemoryStream stream(Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D});
  TByteSource source(stream, "XYZ");
  EXPECT_EQ(source.ReadLE16(), 0x0201);
  EXPECT_EQ(source.ReadBE16(), 0x0304);
  EXPECT_EQ(source.ReadLE32(), 0x08070605u);
  EXPECT_EQ(source.ReadBE32(), 0x090A0B0Cu);
  try {
    source.ReadLE16();
    FAIL() << "no error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Stream read error in XYZ file.");
  }
}

TEST(ByteSource, PutsTheStreamBackAfterTheLastByteHandedOut) {
  TMemoryStream stream(Counting(100000));
  stream.SetPosition(5);
  {
    TByteSource source(stream);
    uint8_t small[3];
    source.Read(small, 3);  // the source reads far ahead of this
    EXPECT_EQ(small[2], 7);
    EXPECT_EQ(source.Position(), 8);
  }
  EXPECT_EQ(stream.Position(), 8);
}

TEST(ByteSource, LargeReadsSeeksAndRangeReadsAgreeWithTheFile) {
  const Bytes file = Counting(200000);
  TMemoryStream stream(file);
  TByteSource source(stream);
  Bytes big(150000);
  source.Skip(10);
  source.Read(big.data(), big.size());  // bypasses the buffer
  EXPECT_TRUE(std::equal(big.begin(), big.end(), file.begin() + 10));
  EXPECT_EQ(source.Position(), 150010);
  EXPECT_EQ(source.ReadByte(), file[150010]);
  source.Seek(3);  // back before the buffer
  EXPECT_EQ(source.ReadByte(), 3);
  // Rows addressed by offsets: fewer bytes at the end of the file, no error.
  uint8_t row[16];
  EXPECT_EQ(source.ReadAt(199990, row, sizeof row), 10u);
  EXPECT_EQ(row[0], file[199990]);
  EXPECT_EQ(source.ReadAt(300000, row, sizeof row), 0u);
  EXPECT_EQ(source.Remaining(), 0u);
}

TEST(ByteSource, WindowsKeepAPacketWholeAcrossRefills) {
  // Windows of 1000 bytes stepping by 999 through 300 000 bytes: every
  // window starts where the last one stopped, across every buffer refill.
  const Bytes file = Counting(300000);
  TMemoryStream stream(file);
  TByteSource source(stream);
  size_t position = 0;
  while (position + 1000 <= file.size()) {
    std::span<const uint8_t> window = source.Window(1000);
    ASSERT_GE(window.size(), 1000u) << position;
    ASSERT_TRUE(std::equal(window.begin(), window.begin() + 1000, file.begin() + static_cast<ptrdiff_t>(position)))
        << position;
    source.Consume(999);
    position += 999;
  }
  // At the end a window holds what is left.
  EXPECT_EQ(source.Window(1000).size(), file.size() - position);
}

TEST(ByteSource, BlocksAreRefusedBeforeAllocatingWhenTheFileOrTheLimitCannotHoldThem) {
  TMemoryStream stream(Counting(1000));
  TByteSource source(stream, "XYZ");
  EXPECT_EQ(source.ReadBlock(10), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_THROW(source.ReadBlock(uint64_t{1} << 40), EInvalidGraphic);  // far beyond the file
  TReaderLimits small;
  small.maxChunkBytes = 100;
  small.maxWorkingBytes = 100;
  TScopedReaderLimits scoped(small);
  try {
    source.ReadBlock(500);
    FAIL() << "no error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Cannot load image. A block of 500 bytes in the XYZ file is larger than the limit of 100 bytes.");
  }
  EXPECT_THROW(source.Window(101), EInvalidGraphic);
}

TEST(ByteSource, DecodersFedFromTheSourceFindPacketsThatCrossRefills) {
  // PCX rows of 7 bytes, each packed as a run of 5 and two plain bytes, so
  // that packets straddle every buffer boundary; a run also crosses rows.
  Bytes packed;
  const size_t rows = 40000;
  for (size_t r = 0; r < rows; ++r) {
    packed.insert(packed.end(), {0xC5, static_cast<uint8_t>(r), 1, 2});
  }
  packed.insert(packed.end(), {0xCA, 9});  // ten 9s: two rows' worth, cut at the first
  TMemoryStream stream(packed);
  TByteSource source(stream);
  TPCXRLEDecoder decoder;
  decoder.StartDecoding();
  uint8_t row[7];
  for (size_t r = 0; r < rows; ++r) {
    DecodeFromSource(decoder, source, row, 7, 14);
    const Bytes expected{static_cast<uint8_t>(r), static_cast<uint8_t>(r), static_cast<uint8_t>(r),
                         static_cast<uint8_t>(r), static_cast<uint8_t>(r), 1, 2};
    ASSERT_EQ(Bytes(row, row + 7), expected) << "row " << r;
  }
  DecodeFromSource(decoder, source, row, 7, 14);
  EXPECT_EQ(Bytes(row, row + 7), Bytes(7, 9));
  DecodeFromSource(decoder, source, row, 7, 14);  // the rest of the run, then the data ends
  EXPECT_EQ(Bytes(row, row + 3), Bytes(3, 9));
  EXPECT_TRUE(source.AtEnd());
}

TEST(ByteSource, PeekHeaderNeverMovesTheStream) {
  TMemoryStream stream(Counting(20));
  stream.SetPosition(4);
  uint8_t header[8];
  EXPECT_TRUE(PeekHeader(stream, header, 8));
  EXPECT_EQ(header[0], 4);
  EXPECT_EQ(stream.Position(), 4);
  stream.SetPosition(12);  // eight bytes left: not more than the header
  EXPECT_FALSE(PeekHeader(stream, header, 8));
  EXPECT_EQ(stream.Position(), 12);
}

}  // namespace
}  // namespace zembo
