/*
 * Exercises the raster graphic base and its free reader routines through TProgressGraphic, a
 * subclass that opens up the protected progress calls and the writable image record. The tests
 * show that the base header parse resets the record without touching the stream. They show that
 * Assign shares the record's arrays, and that a plain bitmap changes only the pixels. They pin the
 * order and content of the progress events, and trace the byte swaps, predictors and upsampling on
 * buffers of a few bytes.
 */
#include "graphic/raster_graphic.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/streams.h"

namespace zembo {
namespace {

// A reader that only reports progress for a picture of the given height.
class TProgressGraphic : public TRasterGraphic {
 public:
  // Acts like a reader's row loop: one start event, one event per row, then one end event, with a
  // progress rectangle of a single 5-pixel row that the reports move down.
  void Run(uint32_t height) {
    SetProgressRect({0, 0, 5, 1});
    StartProgress("Transfering...");
    for (uint32_t y = 0; y < height; ++y) RowProgress(y, height);
    EndProgress();
  }
  // Gives write access to the record that ImageProperties() reads, so a test can plant values that
  // a parse must clear.
  TImageProperties& Record() { return Properties(); }
};

TEST(RasterGraphic, BaseHeaderParseClearsTheRecordAndAnswersFalse) {
  TProgressGraphic g;
  EXPECT_EQ(g.ImageProperties().GammaValue, 0.0f);  // until the first parse
  g.Record().PixelWidth = 7;
  g.Record().StripRowCounts.SetLength(3);
  TMemoryStream stream(std::vector<uint8_t>{1, 2, 3});
  stream.SetPosition(1);
  // The stream starts at position 1, so any read or seek by the base parse would show in the
  // position check.
  EXPECT_FALSE(g.ParseImageProperties(stream, 0));
  EXPECT_EQ(stream.Position(), 1);
  EXPECT_EQ(g.ImageProperties().GammaValue, 1.0f);
  EXPECT_EQ(g.ImageProperties().PixelWidth, 0u);
  EXPECT_TRUE(g.ImageProperties().StripRowCounts.Empty());
}

TEST(RasterGraphic, AssignCopiesTheRecordAndSharesItsArrays) {
  TProgressGraphic source, target;
  source.Record().PixelWidth = 640;
  source.Record().Scheme = TSampleScheme::ssRGB;
  source.Record().CompressionKind = TCompressionKind::ckLZW;
  source.Record().StripRowCounts.SetLength(2);
  source.Record().StripRowCounts[1] = 16;
  source.SetSize(2, 2);
  target.Assign(source);
  EXPECT_EQ(target.ImageProperties().PixelWidth, 640u);
  EXPECT_EQ(target.ImageProperties().Scheme, TSampleScheme::ssRGB);
  EXPECT_EQ(target.ImageProperties().CompressionKind, TCompressionKind::ckLZW);
  EXPECT_TRUE(target.ImageProperties().StripRowCounts.SharesWith(source.ImageProperties().StripRowCounts));
  EXPECT_EQ(target.Width(), 2);

  // A plain bitmap brings pixels, not a record.
  TBitmap plain;
  plain.SetSize(3, 1);
  target.Assign(plain);
  // Still 640: the record from the earlier Assign survives an Assign from a plain bitmap.
  EXPECT_EQ(target.ImageProperties().PixelWidth, 640u);
  EXPECT_EQ(target.Width(), 3);
}

TEST(RasterGraphic, ProgressReportsStartRowsAndEnd) {
  TProgressGraphic g;
  struct Report {
    TProgressStage stage;
    int percent;
    bool redraw;
    TRect rect;
    std::string message;
  };
  std::vector<Report> reports;
  g.OnProgress = [&](TGraphic&, TProgressStage stage, uint8_t percent, bool redraw, const TRect& rect,
                     const std::string& message) { reports.push_back({stage, percent, redraw, rect, message}); };
  g.Run(3);
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0].stage, TProgressStage::psStarting);
  EXPECT_EQ(reports[0].message, "Transfering...");
  EXPECT_FALSE(reports[0].redraw);
  // RowProgress(y, 3) reports y * 100 / 3 rounded to nearest: 0, then 33.3 to 33, then 66.7 to 67.
  const int percents[] = {0, 33, 67};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reports[1 + i].stage, TProgressStage::psRunning);
    EXPECT_EQ(reports[1 + i].percent, percents[i]);
    EXPECT_TRUE(reports[1 + i].redraw);
    EXPECT_EQ(reports[1 + i].rect, (TRect{0, i, 5, i + 1}));
  }
  EXPECT_EQ(reports[4].stage, TProgressStage::psEnding);
  // The end report's rectangle is one row past the last, row 3 of a 3-row picture.
  EXPECT_EQ(reports[4].rect, (TRect{0, 3, 5, 4}));
}

TEST(ReaderRoutines, SwapsAndPredictors) {
  std::vector<uint8_t> words = {1, 2, 3, 4};
  // Counts are in units, not bytes: 2 here means two 16-bit words, and below two 32-bit longs.
  SwapWords(words.data(), 2);
  EXPECT_EQ(words, (std::vector<uint8_t>{2, 1, 4, 3}));
  std::vector<uint8_t> longs = {1, 2, 3, 4, 5, 6, 7, 8};
  SwapLongs(longs.data(), 2);
  EXPECT_EQ(longs, (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));
  EXPECT_EQ(SwapLong(0x44332211u), 0x11223344u);

  std::vector<uint8_t> rgb = {0x10, 0x20, 0x30, 0x01, 0x02, 0x03};
  // Each pixel after the first adds the one before it, channel by channel, and the count is the
  // number of pixels after the first: 6 bytes of RGB take count 1, and 0x01 + 0x10 = 0x11.
  UndoPredictor3(rgb.data(), 1);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x11, 0x22, 0x33}));
  std::vector<uint8_t> grey = {250, 10, 1};
  // Three grey bytes take count 2: 250 + 10 = 260 wraps to 4, then 4 + 1 = 5.
  UndoPredictor1(grey.data(), 2);
  EXPECT_EQ(grey, (std::vector<uint8_t>{250, 4, 5}));  // modulo 256
  std::vector<uint8_t> rgba = {1, 2, 3, 4, 1, 1, 1, 1};
  UndoPredictor4(rgba.data(), 1);
  EXPECT_EQ(rgba, (std::vector<uint8_t>{1, 2, 3, 4, 2, 3, 4, 5}));
  // A count of 0 leaves the buffer as it was.
  UndoPredictor4(rgba.data(), 0);
  EXPECT_EQ(rgba[4], 2);
}

TEST(ReaderRoutines, UpsampleByTwoDoublesAPlaneInPlace) {
  const size_t stride = 4;
  std::vector<uint8_t> plane(4 * stride, 0xEE);
  plane[0] = 0, plane[1] = 100;
  plane[stride] = 200, plane[stride + 1] = 50;
  // The 2 x 2 source in the plane's top-left corner becomes 4 x 4, and every 0xEE is overwritten.
  // New columns and rows average their neighbours with halves rounded up: row 1, column 1 is (50 +
  // 125) / 2 = 87.5, giving 88. The last column and row repeat the ones before them.
  UpsampleByTwo(2, 2, stride, plane.data());
  const std::vector<std::vector<uint8_t>> expected = {
      {0, 50, 100, 100}, {100, 88, 75, 75}, {200, 125, 50, 50}, {200, 125, 50, 50}};
  for (size_t y = 0; y < 4; ++y)
    EXPECT_EQ(std::vector<uint8_t>(plane.begin() + y * stride, plane.begin() + y * stride + 4), expected[y])
        << "row " << y;
}

}  // namespace
}  // namespace zembo
