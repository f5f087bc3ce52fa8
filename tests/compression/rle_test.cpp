/*
 * Checks the run-length decoders by decoding packed bytes into buffers filled with 0xEE, so any
 * byte a decoder did not write stays 0xEE, and comparing the whole buffer with the bytes expected.
 * Decode and RunTable wrap DecodeBlock, which takes the source and destination pointers by
 * reference. The tests check that dest never moves and, for each decoder, whether source moves or
 * the input used is reported through InputUsed instead. Several tests split one packet over two
 * DecodeBlock calls to show that a cut packet carries over between calls and that StartDecoding
 * drops it. The Targa class is also checked as an encoder whose output decodes back, while the six
 * other classes here store nothing when asked to encode.
 */
#include "compression/rle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytes.h"

namespace zembo {
namespace {

using testing::Bytes;

// One call of a decoder on the packed bytes into a buffer of outputSize
// bytes filled with 0xEE, so that bytes it did not write show.
struct Decoded {
  // The whole buffer after the call, 0xEE wherever the decoder wrote nothing.
  Bytes output;
  size_t consumed = 0;  // how far the caller's source moved
};

// Runs one DecodeBlock with the full packed data as input and reports the buffer and how many
// bytes the source pointer advanced. Decode does not call StartDecoding, so a caller that needs
// fresh state must call it first.
Decoded Decode(TDecoder& decoder, const Bytes& packed, int32_t inputSize, int32_t outputCount,
               size_t outputSize) {
  Decoded result;
  result.output.assign(outputSize, 0xEE);
  const uint8_t* source = packed.data();
  uint8_t* dest = result.output.data();
  // source and dest are lvalues because DecodeBlock may advance them. outputCount, in the
  // decoder's own units, limits the writing, so a buffer larger than that leaves a 0xEE tail to
  // check.
  decoder.DecodeBlock(source, dest, inputSize, outputCount);
  EXPECT_EQ(dest, result.output.data()) << "dest moved";
  // consumed is 0 for decoders that leave the caller's pointer where it was.
  result.consumed = static_cast<size_t>(source - packed.data());
  return result;
}

// One table row. expected.size() also sets the buffer size, so trailing 0xEE bytes in expected
// assert that the decoder stopped in time.
struct Case {
  const char* name;
  Bytes packed;
  int32_t outputCount;
  Bytes expected;  // the whole output buffer, untouched bytes 0xEE
};

// With movesSource false, each case also asserts that the caller's source pointer did not move;
// every table below passes false.
void RunTable(TDecoder& decoder, const std::vector<Case>& cases, bool movesSource) {
  for (const Case& c : cases) {
    // Restarting before each case keeps a packet cut short in one case from spilling into the
    // next.
    decoder.StartDecoding();
    Decoded d = Decode(decoder, c.packed, static_cast<int32_t>(c.packed.size()), c.outputCount,
                       c.expected.size());
    EXPECT_EQ(d.output, c.expected) << c.name;
    if (!movesSource) {
      EXPECT_EQ(d.consumed, 0u) << c.name;
    }
  }
}

TEST(PackBitsDecoder, Packets) {
  TPackbitsRLEDecoder decoder;
  // A control byte n from 0 to 127 copies n + 1 bytes, and one from 0xFF down to 0x81 repeats the
  // next byte 1 - n times: 0x02 copies 1, 2, 3 and 0xFE (-2) writes 9 three times. A cut packet
  // ends where the input or the output runs out, whichever comes first.
  RunTable(decoder,
           {
               {"literal and repeat", {0x02, 1, 2, 3, 0xFE, 9}, 6, {1, 2, 3, 9, 9, 9}},
               {"-128 does nothing", {0x80, 0x00, 7}, 1, {7}},
               {"literal cut by the input", {0x05, 1, 2}, 6, {1, 2, 0xEE, 0xEE, 0xEE, 0xEE}},
               {"repeat cut by the output", {0xF0, 4}, 3, {4, 4, 4, 0xEE}},
               {"literal cut by the output", {0x03, 1, 2, 3, 4}, 2, {1, 2, 0xEE}},
               {"repeat without its byte", {0xFD}, 2, {0xEE, 0xEE}},
           },
           false);
}

TEST(PCXDecoder, Packets) {
  TPCXRLEDecoder decoder;
  // A byte with both top bits set is a run of its low six bits' count of the next byte, and any
  // other byte is written as is. 0xC3 0x55 gives three 0x55, while 0xFF asks for 63 copies that
  // the output count of 4 cuts. 0xC0 is a run of zero that still takes 0x77 as its value.
  RunTable(decoder,
           {
               {"plain bytes and a run", {0x01, 0xBF, 0xC3, 0x55}, 5, {0x01, 0xBF, 0x55, 0x55, 0x55}},
               {"0xC0 writes nothing", {0xC0, 0x77, 0x05}, 1, {0x05, 0xEE}},
               {"run cut by the output", {0xFF, 0x11}, 4, {0x11, 0x11, 0x11, 0x11, 0xEE}},
               {"run without its byte", {0x02, 0xC5}, 3, {0x02, 0xEE, 0xEE}},
               {"stops at the output count", {1, 2, 3, 4}, 2, {1, 2, 0xEE}},
           },
           false);
}

TEST(PCXDecoder, RunCrossingARowContinuesInTheNextCallAndReportsTheInputUsed) {
  // Rows of three bytes: a run of five crosses into the second row; a run
  // whose value byte lies beyond the input is left for the next call.
  const Bytes packed = {0xC5, 0x07, 0x08, 0xC2};
  TPCXRLEDecoder decoder;
  decoder.StartDecoding();
  Bytes row0(3, 0xEE), row1(3, 0xEE);
  const uint8_t* source = packed.data();
  uint8_t* dest = row0.data();
  // First row: the run 0xC5 0x07 fills three bytes and leaves two pending. InputUsed reports the
  // two bytes read while source stays put, so the caller advances its own pointer.
  decoder.DecodeBlock(source, dest, static_cast<int32_t>(packed.size()), 3);
  EXPECT_EQ(row0, (Bytes{7, 7, 7}));
  EXPECT_EQ(decoder.InputUsed(), 2u);
  EXPECT_EQ(source, packed.data());  // the caller's pointer stays
  const uint8_t* rest = packed.data() + 2;
  dest = row1.data();
  // The second call starts at the unused bytes. The two pending sevens come first, then 0x08 as a
  // plain byte; 0xC2 has no value byte within these two, so only one byte counts as used.
  decoder.DecodeBlock(rest, dest, 2, 3);
  EXPECT_EQ(row1, (Bytes{7, 7, 8}));
  EXPECT_EQ(decoder.InputUsed(), 1u);  // 0xC2 waits for its value

  // StartDecoding forgets a cut run.
  Bytes one(1);
  source = packed.data();
  dest = one.data();
  // An output of one byte leaves four copies of 7 pending; without the StartDecoding on the next
  // line they would be written instead of 6.
  decoder.DecodeBlock(source, dest, 2, 1);
  decoder.StartDecoding();
  const Bytes next = {0x06};
  source = next.data();
  decoder.DecodeBlock(source, dest, 1, 1);
  EXPECT_EQ(one, (Bytes{6}));

  // Asked for nothing, with nothing to write into.
  decoder.StartDecoding();
  source = packed.data();
  uint8_t* nowhere = nullptr;
  // A zero output count reads nothing, so the null dest is never touched.
  decoder.DecodeBlock(source, nowhere, static_cast<int32_t>(packed.size()), 0);
  EXPECT_EQ(decoder.InputUsed(), 0u);
}

TEST(SGIDecoder, EightBitPackets) {
  // Eight-bit samples: a count byte with the top bit set copies as many bytes as its low seven
  // bits say, otherwise it repeats the next byte that many times. A zero count ends the row, so
  // the packets after it are not read: 0x83 copies three bytes, and 0x03 0x41 writes 0x41 three
  // times.
  TSGIRLEDecoder decoder(8);
  RunTable(decoder,
           {
               {"literal", {0x83, 0x41, 0x42, 0x43, 0x00}, 4, {0x41, 0x42, 0x43, 0xEE}},
               {"repeat", {0x03, 0x41, 0x00}, 4, {0x41, 0x41, 0x41, 0xEE}},
               {"zero count ends the row", {0x01, 0x07, 0x00, 0x02, 0x09}, 3, {0x07, 0xEE, 0xEE}},
               {"repeat cut by the output", {0x7F, 0x01}, 3, {0x01, 0x01, 0x01, 0xEE}},
               {"literal cut by the input", {0x85, 0x01, 0x02}, 4, {0x01, 0x02, 0xEE, 0xEE}},
           },
           false);
}

TEST(SGIDecoder, SixteenBitPackets) {
  // Sixteen-bit samples: counts are two-byte words and each sample is two bytes, while the output
  // count is in bytes. An output count of 5 writes only two whole samples, 4 bytes.
  TSGIRLEDecoder decoder(16);
  RunTable(decoder,
           {
               {"literal", {0x00, 0x82, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00}, 4, {0x12, 0x34, 0x56, 0x78}},
               {"repeat", {0x00, 0x03, 0xAB, 0xCD, 0x00, 0x00}, 6, {0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD}},
               {"repeat cut to whole samples", {0x00, 0x03, 0xAB, 0xCD}, 5, {0xAB, 0xCD, 0xAB, 0xCD, 0xEE, 0xEE}},
               {"literal cut by the input", {0x00, 0x83, 0x01, 0x02, 0x03}, 6, {0x01, 0x02, 0xEE, 0xEE, 0xEE, 0xEE}},
           },
           false);
}

TEST(CUTDecoder, RowsAndSourceMovement) {
  TCUTRLEDecoder decoder;
  struct Row {
    const char* name;
    Bytes packed;
    int32_t outputCount;
    Bytes expected;
    size_t consumed;
  };
  // The same decoder runs every row with no StartDecoding, and consumed is checked because here
  // the caller's source does move. In the first row 0x83 0x41 repeats 0x41 three times, 0x02
  // copies 0x42 0x43 and 0x00 ends the row, so the source stops after that zero, before 0x99.
  const Row rows[] = {
      {"repeat then literal", {0x05, 0x00, 0x83, 0x41, 0x02, 0x42, 0x43, 0x00, 0x99}, 5,
       {0x41, 0x41, 0x41, 0x42, 0x43}, 8},
      // Packets beyond the width are read and dropped: source still ends past the zero byte.
      {"longer than the row", {0x09, 0x00, 0x03, 1, 2, 3, 0x84, 7, 0x00, 0x99}, 2, {1, 2, 0xEE}, 9},
      {"data ends without the end byte", {0x04, 0x00, 0x83, 5}, 4, {5, 5, 5, 0xEE}, 4},
      {"literal cut by the input", {0x04, 0x00, 0x05, 1, 2}, 4, {1, 2, 0xEE, 0xEE}, 5},
      {"only part of the length word", {0x04}, 2, {0xEE, 0xEE}, 1},
  };
  for (const Row& r : rows) {
    Decoded d = Decode(decoder, r.packed, static_cast<int32_t>(r.packed.size()), r.outputCount, r.expected.size());
    EXPECT_EQ(d.output, r.expected) << r.name;
    EXPECT_EQ(d.consumed, r.consumed) << r.name;
  }
}

TEST(PSPDecoder, Packets) {
  // A set high bit repeats the next byte as many times as the low seven bits say (0x83 0x43 gives
  // three 0x43); otherwise the byte counts the bytes copied (0x02 copies 0x41 0x42).
  TPSPRLEDecoder decoder;
  RunTable(decoder,
           {
               {"literal and repeat", {0x02, 0x41, 0x42, 0x83, 0x43}, 5, {0x41, 0x42, 0x43, 0x43, 0x43}},
               {"repeat cut by the output", {0xFF, 0x01}, 2, {0x01, 0x01, 0xEE}},
               {"literal cut by the input", {0x04, 0x01}, 4, {0x01, 0xEE, 0xEE, 0xEE}},
           },
           false);
}

TEST(RLADecoder, Packets) {
  TRLADecoder decoder;
  // Signed control byte: a negative n copies -n bytes (0xFE copies two), and a non-negative n
  // repeats the next byte n + 1 times (0x02 gives three 0x43). 0x7F asks for 128 copies and 0x80
  // for a copy of 128 bytes, and both are cut short.
  RunTable(decoder,
           {
               {"literal and repeat", {0xFE, 0x41, 0x42, 0x02, 0x43}, 5, {0x41, 0x42, 0x43, 0x43, 0x43}},
               {"repeat cut by the output", {0x7F, 0x05}, 3, {0x05, 0x05, 0x05, 0xEE}},
               {"literal cut by the input", {0x80, 0x01, 0x02}, 4, {0x01, 0x02, 0xEE, 0xEE}},
           },
           false);
}

TEST(TargaDecoder, PacketsCountPixelsAndMoveSource) {
  struct Row {
    const char* name;
    uint32_t pixelBits;
    Bytes packed;
    int32_t outputPixels;
    Bytes expected;
    size_t consumed;
  };
  // Counts are in pixels of pixelBits / 8 bytes, and the source does move. A header with bit 7 set
  // repeats one pixel and a clear bit 7 copies pixels, each (low seven bits) + 1 times. 24-bit
  // 0x82 1 2 3 writes three pixels, nine bytes, and stops after 4 source bytes with the output
  // full, leaving the next packet unread.
  const Row rows[] = {
      {"24-bit repeat", 24, {0x82, 1, 2, 3, 0x00, 9, 9, 9}, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3}, 4},
      {"8-bit raw then repeat", 8, {0x01, 5, 6, 0x81, 7}, 4, {5, 6, 7, 7}, 5},
      {"16-bit raw", 16, {0x00, 0xFF, 0x7F}, 1, {0xFF, 0x7F}, 3},
      {"unknown depth", 12, {0x82, 1, 2, 3}, 3, {0xEE, 0xEE}, 0},
      // A raw packet cut by the end of the input: whole pixels only.
      {"raw cut by the input", 24, {0x02, 1, 2, 3, 4, 5}, 3, {1, 2, 3, 0xEE, 0xEE, 0xEE}, 4},
      // A repeat packet whose pixel is missing is not taken.
      {"repeat without its pixel", 32, {0x83, 1, 2}, 4, {0xEE, 0xEE, 0xEE, 0xEE}, 0},
  };
  for (const Row& r : rows) {
    // A decoder made with a depth it does not handle, such as 12, writes nothing and leaves the
    // source where it was.
    TTargaRLEDecoder decoder(r.pixelBits);
    Decoded d = Decode(decoder, r.packed, static_cast<int32_t>(r.packed.size()), r.outputPixels, r.expected.size());
    EXPECT_EQ(d.output, r.expected) << r.name;
    EXPECT_EQ(d.consumed, r.consumed) << r.name;
  }
}

TEST(TargaDecoder, PacketCrossingARowContinuesInTheNextCall) {
  // Two rows of three 8-bit pixels: a repeat of 4 crosses into the second
  // row, a raw packet of 2 completes it.
  const Bytes packed = {0x83, 0x07, 0x01, 0x08, 0x09};
  TTargaRLEDecoder decoder(8);
  decoder.StartDecoding();
  const uint8_t* source = packed.data();
  Bytes row0(3), row1(3);
  uint8_t* dest = row0.data();
  // A repeat of four pixels into a three-pixel row writes three and leaves one pending; source
  // moves past the two-byte packet.
  decoder.DecodeBlock(source, dest, static_cast<int32_t>(packed.size()), 3);
  EXPECT_EQ(row0, (Bytes{7, 7, 7}));
  EXPECT_EQ(source - packed.data(), 2);
  dest = row1.data();
  // The input length is what remains after the moved source, 3 bytes. The pending 7 comes first,
  // then 0x01 copies 8 and 9.
  decoder.DecodeBlock(source, dest, static_cast<int32_t>(packed.data() + packed.size() - source), 3);
  EXPECT_EQ(row1, (Bytes{7, 8, 9}));
  EXPECT_EQ(source - packed.data(), 5);

  // A raw packet split by the end of the caller's buffer continues from the
  // next buffer.
  TTargaRLEDecoder split(8);
  const Bytes first = {0x03, 1, 2}, second = {3, 4};
  Bytes row(4, 0xEE);
  source = first.data();
  dest = row.data();
  // A raw packet of four pixels with only two present writes both and consumes all three bytes.
  // The second call continues at the row's third byte with an output count of 2 and takes the two
  // remaining pixels from the new buffer.
  split.DecodeBlock(source, dest, 3, 4);
  EXPECT_EQ(source - first.data(), 3);
  source = second.data();
  uint8_t* rest = row.data() + 2;
  split.DecodeBlock(source, rest, 2, 2);
  EXPECT_EQ(row, (Bytes{1, 2, 3, 4}));

  // StartDecoding forgets a cut packet.
  TTargaRLEDecoder restarted(8);
  const Bytes run = {0x85, 0x05};
  Bytes one(1);
  source = run.data();
  dest = one.data();
  // A repeat of six writes one pixel; StartDecoding drops the other five, so 0x00 0x06 is read as
  // a new raw packet of one.
  restarted.DecodeBlock(source, dest, 2, 1);
  restarted.StartDecoding();
  const Bytes next = {0x00, 0x06};
  source = next.data();
  restarted.DecodeBlock(source, dest, 2, 1);
  EXPECT_EQ(one, (Bytes{6}));
}

TEST(TargaEncoder, Packets) {
  struct Row {
    const char* name;
    uint32_t pixelBits;
    Bytes pixels;
    Bytes expected;
  };
  Bytes run200(200, 0x42);
  // 130 distinct pixels: a raw packet of 128, then the 129th alone (it has no
  // equal successor but is not the last), then the last alone.
  Bytes distinct130, expected130 = {0x7F};
  for (int i = 0; i < 130; ++i) {
    distinct130.push_back(static_cast<uint8_t>(i));
    // Each of the last two pixels gets its own raw header 0x00 before its value, while the first
    // 128 share the 0x7F header.
    if (i == 128) expected130.push_back(0x00);
    if (i == 129) expected130.push_back(0x00);
    expected130.push_back(static_cast<uint8_t>(i));
  }
  // Encoded packets use the decoder's headers. 200 equal pixels become 0xFF (a repeat of 128) and
  // 0xC7 (a repeat of 72). In the 16-bit row the pixels 1 2, 1 3, 1 3 give one raw pixel, then
  // 0x81, a repeat of two.
  const Row rows[] = {
      {"raw then repeat", 8, {1, 2, 3, 3, 3}, {0x01, 1, 2, 0x82, 3}},
      {"single pixel", 24, {1, 2, 3}, {0x00, 1, 2, 3}},
      {"200 equal pixels", 8, run200, {0xFF, 0x42, 0xC7, 0x42}},
      {"last differing pixel stands alone", 8, {1, 2, 3}, {0x01, 1, 2, 0x00, 3}},
      {"130 distinct pixels", 8, distinct130, expected130},
      {"16-bit pixels compared whole", 16, {1, 2, 1, 3, 1, 3}, {0x00, 1, 2, 0x81, 1, 3}},
  };
  for (const Row& r : rows) {
    TTargaRLEDecoder encoder(r.pixelBits);
    // Bytes per pixel: (8 + 1) / 8 = 1, (16 + 1) / 8 = 2, (24 + 1) / 8 = 3.
    const size_t p = (r.pixelBits + 1) / 8;
    // Twice the input plus two bytes is room enough for the rows here, and the 0xEE fill shows how
    // far the encoder wrote.
    Bytes out(2 * r.pixels.size() + 2, 0xEE);
    // A start value no row expects, so a call that leaves stored untouched fails the next check.
    uint32_t stored = 12345;
    // The pixel count is passed, not the byte count.
    encoder.EncodeBlock(r.pixels.data(), out.data(), static_cast<uint32_t>(r.pixels.size() / p), stored);
    EXPECT_EQ(stored, r.expected.size()) << r.name;
    // Trimmed to what the encoder says it stored, never past the buffer.
    out.resize(std::min<size_t>(stored, out.size()));
    EXPECT_EQ(out, r.expected) << r.name;

    // What was encoded decodes back to the row.
    Bytes back(r.pixels.size(), 0xEE);
    const uint8_t* source = out.data();
    uint8_t* dest = back.data();
    TTargaRLEDecoder decoder(r.pixelBits);
    // The round trip uses a fresh decoder and takes the encoded bytes as its whole input.
    decoder.DecodeBlock(source, dest, static_cast<int32_t>(out.size()), static_cast<int32_t>(r.pixels.size() / p));
    EXPECT_EQ(back, r.pixels) << r.name;
  }
}

TEST(RunLengthDecoders, OnlyTargaEncodes) {
  const Bytes row = {1, 2, 3};
  Bytes out(8, 0xEE);
  TPackbitsRLEDecoder packbits;
  TPCXRLEDecoder pcx;
  TSGIRLEDecoder sgi(8);
  TCUTRLEDecoder cut;
  TPSPRLEDecoder psp;
  TRLADecoder rla;
  // Each of the six other decoders is called as an encoder and must store nothing and leave the
  // 0xEE output as it was.
  for (TDecoder* d : std::initializer_list<TDecoder*>{&packbits, &pcx, &sgi, &cut, &psp, &rla}) {
    uint32_t stored = 0;
    d->EncodeBlock(row.data(), out.data(), 3, stored);
    EXPECT_EQ(stored, 0u);
    EXPECT_EQ(out, Bytes(8, 0xEE));
  }
}

}  // namespace
}  // namespace zembo
