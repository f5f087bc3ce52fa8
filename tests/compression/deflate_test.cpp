#include "compression/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace zembo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Zlib(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  out.resize(size);
  return out;
}

Bytes Sample(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * i / 7);
  return b;
}

TEST(LZ77Decoder, OneStreamOverBlocksMovesBothCursorsAndStopsAtItsEnd) {
  const Bytes raw = Sample(5000);
  Bytes packed = Zlib(raw);
  packed.push_back(0xAA);  // a byte after the stream
  TLZ77Decoder decoder(TLZ77Decoder::kPartialFlush, false);
  decoder.StartDecoding();
  Bytes out(raw.size() + 10);
  const uint8_t* in = packed.data();
  uint8_t* dest = out.data();
  // Input in pieces of 7 bytes, output in rows of 100 bytes.
  while (decoder.InflateResult() == 0) {
    const uint8_t* pieceStart = in;
    const auto piece = static_cast<int32_t>(std::min<size_t>(7, packed.data() + packed.size() - in));
    const size_t room = std::min<size_t>(100, out.data() + out.size() - dest);
    uint8_t* before = dest;
    decoder.DecodeBlock(in, dest, piece, static_cast<int32_t>(room));
    EXPECT_EQ(decoder.InputUsed(), static_cast<size_t>(in - pieceStart));
    EXPECT_EQ(decoder.InputLeft(), static_cast<uint32_t>(piece) - decoder.InputUsed());
    EXPECT_EQ(decoder.OutputLeft(), room - static_cast<size_t>(dest - before));
    // Output left unfilled means the input piece was used up (or the stream ended).
    if (decoder.OutputLeft() != 0 && decoder.InflateResult() == 0) {
      EXPECT_EQ(decoder.InputLeft(), 0u);
    }
  }
  EXPECT_EQ(decoder.InflateResult(), 1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<ptrdiff_t>(raw.size())), raw);
  EXPECT_EQ(dest, out.data() + raw.size());
  EXPECT_EQ(in, packed.data() + packed.size() - 1);  // the extra byte stays
  // Once the stream has ended, a block does nothing and the cursors stay.
  const uint8_t* rest = in;
  uint8_t* end = dest;
  decoder.DecodeBlock(in, dest, 1, 10);
  EXPECT_EQ(in, rest);
  EXPECT_EQ(dest, end);
  EXPECT_EQ(decoder.InputLeft(), 1u);
  EXPECT_NO_THROW(decoder.FinishDecoding());
}

// However input and output are cut, the same bytes come out, and the byte
// after the stream is reported unused, even when the inflater took it in with
// a block before the one in which the stream ended.
TEST(LZ77Decoder, AnyCutOfInputAndOutputGivesTheSameBytesAndSeesDataAfterTheEnd) {
  Bytes raw = Sample(1000);
  raw.resize(150000, 0);  // a long run: little input, much output per call
  Bytes packed = Zlib(raw);
  packed.push_back(0xAA);
  const size_t all = packed.size();
  const struct {
    size_t input, output;
  } cuts[] = {{1, 1}, {1, 100}, {7, 12001}, {300, 3}, {all, 1}, {all, 4096}, {all, 12001}, {all, 65536}, {all, raw.size()}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(testing::Message() << "input " << cut.input << ", output " << cut.output);
    TLZ77Decoder decoder(TLZ77Decoder::kPartialFlush, false);
    decoder.StartDecoding();
    Bytes out(raw.size());
    const uint8_t* in = packed.data();
    uint8_t* dest = out.data();
    const uint8_t* offeredEnd = in;  // the end of the input the last block was given
    for (int calls = 0; calls < 2000000 && decoder.InflateResult() == 0; ++calls) {
      const auto piece = static_cast<int32_t>(std::min<size_t>(cut.input, packed.data() + all - in));
      const auto room = static_cast<int32_t>(std::min<size_t>(cut.output, out.data() + out.size() - dest));
      offeredEnd = in + piece;
      decoder.DecodeBlock(in, dest, piece, room);
    }
    ASSERT_EQ(decoder.InflateResult(), 1);
    EXPECT_EQ(out, raw);
    // The extra byte counts once it has been offered, in this block or before.
    EXPECT_EQ(decoder.InputLeft(), offeredEnd == packed.data() + all ? 1u : 0u);
  }
}

TEST(LZ77Decoder, ResetPerBlockTakesEachBlockAsAStreamOfItsOwn) {
  const Bytes first = Sample(300), second(200, 9);
  const Bytes a = Zlib(first), b = Zlib(second);
  TLZ77Decoder decoder(TLZ77Decoder::kPartialFlush, true);
  decoder.StartDecoding();
  Bytes out(300);
  const uint8_t* in = a.data();
  uint8_t* dest = out.data();
  decoder.DecodeBlock(in, dest, static_cast<int32_t>(a.size()), 300);
  EXPECT_EQ(decoder.InflateResult(), 1);
  EXPECT_EQ(out, first);
  in = b.data();
  dest = out.data();
  decoder.DecodeBlock(in, dest, static_cast<int32_t>(b.size()), 300);
  EXPECT_EQ(decoder.InflateResult(), 1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 200), second);
  EXPECT_EQ(decoder.OutputLeft(), 100u);
  decoder.FinishDecoding();
}

TEST(LZ77Decoder, CorruptDataIsReportedNotRaised) {
  const Bytes cases[] = {
      {0x78, 0x9C, 0xFF, 0xFF, 0xFF},                            // an invalid block type
      {0x12, 0x34},                                              // no zlib header
      [] { Bytes z = Zlib(Bytes(50, 3)); z.back() ^= 1; return z; }(),  // a wrong checksum
  };
  for (const Bytes& packed : cases) {
    TLZ77Decoder decoder(TLZ77Decoder::kFinish, false);
    decoder.StartDecoding();
    Bytes out(100);
    const uint8_t* in = packed.data();
    uint8_t* dest = out.data();
    EXPECT_NO_THROW(decoder.DecodeBlock(in, dest, static_cast<int32_t>(packed.size()), 100));
    EXPECT_LT(decoder.InflateResult(), 0);
    // A failed stream stays failed.
    const uint8_t* stay = in;
    decoder.DecodeBlock(in, dest, static_cast<int32_t>(packed.size()), 100);
    EXPECT_EQ(in, stay);
    EXPECT_NO_THROW(decoder.FinishDecoding());
  }
}

TEST(LZ77Decoder, RefusesAWindowOver32KiB) {
  Bytes packed = Zlib(Bytes(50, 3));
  packed[0] = 0x88;  // window of 64 KiB
  packed[1] = static_cast<uint8_t>(packed[1] + 31 - (packed[0] * 256 + packed[1]) % 31);  // header check still right
  TLZ77Decoder decoder(TLZ77Decoder::kPartialFlush, false);
  decoder.StartDecoding();
  Bytes out(50);
  const uint8_t* in = packed.data();
  uint8_t* dest = out.data();
  decoder.DecodeBlock(in, dest, static_cast<int32_t>(packed.size()), 50);
  EXPECT_LT(decoder.InflateResult(), 0);
}

}  // namespace
}  // namespace zembo
