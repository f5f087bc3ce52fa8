/*
 * Maps true colours onto the 216-colour cube and walks each row in serpentine order. The cube's
 * levels step by 51, so a colour's index comes from three level numbers rather than a palette
 * search. TFloydSteinbergDitherer first corrects each component by the error carried to the
 * current column and looks up the corrected colour. It then spreads that colour's error to later
 * columns and to the next row through per-component error rows. NextLine must be called after
 * every row: it flushes the running terms and turns the walk round.
 */
#include "gifcontainer/ditherer.h"

#include <algorithm>

namespace zembo {

TPaletteEntries NetscapePalette() {
  TPaletteEntries entries;
  // Blue varies fastest, so entry r x 36 + g x 6 + b holds levels r, g and b, matching the index
  // Lookup returns.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        entries.push_back({static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51), static_cast<uint8_t>(b * 51), 4});
  return entries;
}

TNetscapeColorLookup::TNetscapeColorLookup() { palette_ = NetscapePalette(); }

uint8_t TNetscapeColorLookup::Lookup(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g,
                                     uint8_t& b) const {
  // A component moves up a level once it is within 3 of it: 47 gives level 0 and 48 gives level 1
  // (51). 255 gives level 5, so the index stays below 216; for example (255, 0, 51) gives 5 x 36 +
  // 0 + 1 = 181.
  const int lr = (red + 3) / 51, lg = (green + 3) / 51, lb = (blue + 3) / 51;
  r = static_cast<uint8_t>(lr * 51);
  g = static_cast<uint8_t>(lg * 51);
  b = static_cast<uint8_t>(lb * 51);
  return static_cast<uint8_t>(lr * 36 + lg * 6 + lb);
}

uint8_t TDitherEngine::Dither(uint8_t red, uint8_t green, uint8_t blue) {
  uint8_t r, g, b;
  const uint8_t index = lookup_.Lookup(red, green, blue, r, g, b);
  // The base engine only looks up and moves on; no error is carried between columns.
  column_ += direction_;
  return index;
}

void TDitherEngine::NextLine() {
  direction_ = -direction_;
  column_ = direction_ > 0 ? 0 : width_ - 1;
}

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int width, const TColorLookup& lookup)
    : TDitherEngine(width, lookup) {
  // Two spare terms let the pointer start at 0 or at width + 1, depending on the direction of the
  // row.
  for (Component* c : {&red_, &green_, &blue_}) c->errors.assign(static_cast<size_t>(width) + 2, 0);
}

int TFloydSteinbergDitherer::Correct(Component& c, uint8_t value) const {
  // The division truncates toward zero, as the terms may be negative.
  const int corrected = value + (c.errors[static_cast<size_t>(c.pointer)] + c.current + 8) / 16;
  return std::clamp(corrected, 0, 255);
}

void TFloydSteinbergDitherer::Spread(Component& c, int value, uint8_t chosen) const {
  const int32_t err = value - chosen;
  if (err != 0) {
    c.errors[static_cast<size_t>(c.pointer)] = c.belowPrevious + 3 * err;
    c.belowPrevious = c.below + 5 * err;
    c.below = err;
    c.current = 7 * err;
  }
  // The pointer never leaves the row: a row moves it width times at most,
  // from one end.
  c.pointer += direction_;
}

uint8_t TFloydSteinbergDitherer::Dither(uint8_t red, uint8_t green, uint8_t blue) {
  const int r = Correct(red_, red), g = Correct(green_, green), b = Correct(blue_, blue);
  uint8_t cr, cg, cb;
  const uint8_t index = lookup_.Lookup(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                                       cr, cg, cb);
  column_ += direction_;
  Spread(red_, r, cr);
  Spread(green_, g, cg);
  Spread(blue_, b, cb);
  return index;
}

void TFloydSteinbergDitherer::NextLine() {
  for (Component* c : {&red_, &green_, &blue_}) {
    // The last running term of the row is stored at the pointer's end position before the terms
    // are cleared, so the next row still receives it.
    c->errors[static_cast<size_t>(c->pointer)] = c->belowPrevious;
    c->current = c->below = c->belowPrevious = 0;
  }
  TDitherEngine::NextLine();
  // The pointer restarts at the end the new row begins from.
  for (Component* c : {&red_, &green_, &blue_}) c->pointer = direction_ > 0 ? 0 : width_ + 1;
}

}  // namespace zembo
