#!/usr/bin/env bash
# The layering check against small source trees: each case writes one file
# with one include and says whether the check must pass or fail.
set -euo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_layers
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
# expect  file                    include line
cases=(
  'pass|graphic/raster.h|#include "color/color_manager.h"'
  'pass|formats/targa.cpp|#include "graphic/raster_graphic.h"'
  'pass|app/main.cpp|#include "app/units.h"'
  'pass|pngchunk/chunks.cpp|#include "graphic/format_errors.h"'
  'pass|app/units.cpp|#include "pngchunk/png_chunk_graphic.h"'
  'fail|formats/units.cpp|#include "pngchunk/png_chunk_graphic.h"'
  'fail|formats/png.cpp|#include "pngchunk/chunks.h"'
  'fail|pngchunk/chunks.cpp|#include "formats/png_filters.h"'
  'pass|platform/x11/clip.cpp|#include "platform/streams.h"'
  'pass|color/converters.cpp|#include "converters.h"'
  'pass|graphic/a.cpp|#include <formats/pretend_system_header.h>'
  'fail|graphic/registrations.cpp|#include "formats/targa.h"'
  'fail|graphic/a.h|  #  include "app/frontend.h"'
  'fail|color/color_manager.cpp|#include "graphic/graphic_strings.h"'
  'fail|color/a.cpp|#include "compression/rle.h"'
  'fail|compression/a.cpp|#include "color/color_manager.h"'
  'fail|platform/x11/clip.cpp|#include "graphic/units.h"'
  'fail|formats/a.cpp|#include "../app/frontend.h"'
  'fail|widgets/a.cpp|#include "platform/streams.h"'
)
for c in "${cases[@]}"; do
  IFS='|' read -r expect file include <<<"$c"
  tree="$scratch/case"
  rm -rf "$tree"
  mkdir -p "$tree/$(dirname "$file")"
  printf '// A test file.\n%s\n' "$include" >"$tree/$file"
  if "$check" "$tree" 2>/dev/null; then got=pass; else got=fail; fi
  if [ "$got" != "$expect" ]; then
    echo "FAIL: $file with '$include': expected $expect, got $got" >&2
    failures=$((failures + 1))
  fi
done

[ $failures -eq 0 ] && echo "All ${#cases[@]} cases passed."
exit $((failures > 0))
