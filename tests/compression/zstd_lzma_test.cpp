#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <string>

#include "compression/lzma.h"
#include "compression/zstd.h"
#include "platform/limits.h"
#include "support/bytes.h"

namespace zembo {
namespace {

using testing::Bytes;

Bytes Samples(size_t count) {
  Bytes b(count);
  uint32_t seed = 5;
  for (uint8_t& v : b) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<uint8_t>((seed >> 16) % 7 * 30);
  }
  return b;
}

Bytes Zstd(const Bytes& data, int windowLog = 0) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 9);
  if (windowLog != 0) ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog);
  Bytes out(ZSTD_compressBound(data.size()));
  // Without the size in the frame, the decoder needs the window it declares.
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, windowLog == 0);
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  // Data given in pieces keeps its size from the compressor, which would
  // otherwise shrink the window to it.
  if (windowLog != 0) ZSTD_compressStream2(c, &o, &in, ZSTD_e_continue);
  ZSTD_compressStream2(c, &o, &in, ZSTD_e_end);
  ZSTD_freeCCtx(c);
  out.resize(o.pos);
  return out;
}

Bytes Xz(const Bytes& data, uint32_t dictionary = 1u << 20) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  options.dict_size = dictionary;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(data.size() + 1024);
  size_t written = 0;
  EXPECT_EQ(lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(), out.data(),
                                      &written, out.size()),
            LZMA_OK);
  out.resize(written);
  return out;
}

// Decodes `packed` into `room` bytes (filled with 0xEE first): the outcome
// ("ok", "early" when the data ended within its frame or stream, or the
// error), and the output.
template <typename D>
std::string Decode(const Bytes& packed, size_t room, Bytes& output) {
  D decoder;
  output.assign(room, 0xEE);
  try {
    decoder.StartDecoding();
    const uint8_t* source = packed.data();
    uint8_t* dest = output.data();
    decoder.DecodeBlock(source, dest, static_cast<int32_t>(packed.size()), static_cast<int32_t>(room));
    EXPECT_EQ(static_cast<size_t>(source - packed.data()), decoder.InputUsed());
    const bool early = decoder.EndedEarly();
    decoder.FinishDecoding();
    return early ? "early" : "ok";
  } catch (const EGraphicCompression& e) {
    return e.Message();
  }
}

template <typename D>
void CheckDecoder(Bytes (*pack)(const Bytes&), const std::string& name) {
  SCOPED_TRACE(name);
  // More than one block of zstd's (128 KiB), so that a cut-off frame still
  // holds whole blocks.
  const Bytes data = Samples(400000);
  const Bytes packed = pack(data);
  Bytes output;
  // Whole, with room to spare: the rest stays as it was.
  ASSERT_EQ(Decode<D>(packed, data.size() + 10, output), "ok");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), output.begin()));
  EXPECT_EQ(output[data.size()], 0xEE);
  // Less room than the data: no byte written past it.
  ASSERT_EQ(Decode<D>(packed, 1000, output), "ok");
  EXPECT_TRUE(std::equal(output.begin(), output.end(), data.begin()));
  // Cut off: what came before the cut is there.
  const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  ASSERT_EQ(Decode<D>(cut, data.size(), output), "early");
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1000, output.begin()));
  // Two strips with the same decoder.
  D decoder;
  decoder.StartDecoding();
  for (int strip = 0; strip < 2; ++strip) {
    Bytes out(data.size());
    const uint8_t* source = packed.data();
    uint8_t* dest = out.data();
    decoder.DecodeBlock(source, dest, static_cast<int32_t>(packed.size()), static_cast<int32_t>(out.size()));
    EXPECT_EQ(out, data) << strip;
  }
  decoder.FinishDecoding();
}

TEST(ZstdAndLZMADecoders, DecodeWholeCutAndBoundedData) {
  CheckDecoder<TZstdDecoder>([](const Bytes& d) { return Zstd(d); }, "zstd");
  CheckDecoder<TLZMADecoder>([](const Bytes& d) { return Xz(d); }, "lzma");
}

TEST(ZstdAndLZMADecoders, DamageAndTooLargeWindowsAreRefusedInWords) {
  const Bytes data = Samples(5000);
  Bytes output;
  Bytes zstd = Zstd(data);
  zstd[0] ^= 0xFF;
  EXPECT_EQ(Decode<TZstdDecoder>(zstd, data.size(), output), "ZSTD decompression error: Unknown frame descriptor.");
  Bytes xz = Xz(data);
  xz[xz.size() / 2] ^= 0xFF;
  EXPECT_EQ(Decode<TLZMADecoder>(xz, data.size(), output), "LZMA decompression error: the data is damaged.");
  xz = Xz(data);
  xz[0] ^= 0xFF;
  EXPECT_EQ(Decode<TLZMADecoder>(xz, data.size(), output), "LZMA decompression error: the data is not an xz stream.");

  // A frame or stream that asks for more memory than the limits allow.
  TReaderLimits small;
  small.maxWorkingBytes = 1u << 20;
  TScopedReaderLimits limits(small);
  EXPECT_EQ(Decode<TZstdDecoder>(Zstd(data, 22), data.size(), output),
            "ZSTD decompression error: Frame requires too much memory for decoding.");
  EXPECT_EQ(Decode<TLZMADecoder>(Xz(data, 8u << 20), data.size(), output),
            "LZMA decompression error: the data needs more working memory than a picture may take.");
  // Within them, both decode.
  EXPECT_EQ(Decode<TZstdDecoder>(Zstd(data, 19), data.size(), output), "ok");
  EXPECT_EQ(Decode<TLZMADecoder>(Xz(data, 64u << 10), data.size(), output), "ok");
}

}  // namespace
}  // namespace zembo
