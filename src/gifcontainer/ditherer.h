// Rendering true colours into a fixed palette: the 216-colour cube and the
// serpentine Floyd-Steinberg error diffusion over it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/graphic.h"

namespace zembo {

class TColorLookup {
 public:
  virtual ~TColorLookup() = default;
  // The palette index for a colour, and the palette's colour there.
  virtual uint8_t Lookup(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) const = 0;
  const TPaletteEntries& Palette() const { return palette_; }
  int Colors() const { return static_cast<int>(palette_.size()); }

 protected:
  TPaletteEntries palette_;
};

// The 216-colour cube: entry r x 36 + g x 6 + b holds r x 51, g x 51, b x 51.
class TNetscapeColorLookup : public TColorLookup {
 public:
  TNetscapeColorLookup();
  uint8_t Lookup(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) const override;
};

// The cube as a logical palette.
TPaletteEntries NetscapePalette();

// Walks the columns of each row in its direction; rows alternate direction.
class TDitherEngine {
 public:
  TDitherEngine(int width, const TColorLookup& lookup) : lookup_(lookup), width_(width) {}
  virtual ~TDitherEngine() = default;
  // The palette index for the colour at the current column; moves one column on.
  virtual uint8_t Dither(uint8_t red, uint8_t green, uint8_t blue);
  virtual void NextLine();
  // Passes over the current column without dithering it.
  void SkipColumn() { column_ += direction_; }

  int Direction() const { return direction_; }
  int Column() const { return column_; }

 protected:
  const TColorLookup& lookup_;
  int width_;
  int direction_ = 1;
  int column_ = 0;
};

class TFloydSteinbergDitherer : public TDitherEngine {
 public:
  TFloydSteinbergDitherer(int width, const TColorLookup& lookup);
  uint8_t Dither(uint8_t red, uint8_t green, uint8_t blue) override;
  void NextLine() override;

 private:
  // Per component: a row of width + 2 error terms, the pointer into it, and
  // the running terms. Every term is 16 times the true error.
  struct Component {
    std::vector<int32_t> errors;
    int pointer = 0;
    int32_t current = 0, below = 0, belowPrevious = 0;
  };
  int Correct(Component& c, uint8_t value) const;
  void Spread(Component& c, int value, uint8_t chosen) const;

  Component red_, green_, blue_;
};

}  // namespace zembo
