// Metafiles through GDI: the stored bytes become the system's metafile
// handles, and their records are played into bitmaps.
#pragma once

#include "platform/graphic.h"
#include "platform/win32/windows_api.h"

namespace zembo {

// The enhanced metafile of the bytes: an EMF as it is, a Windows metafile
// converted (sized by its 96-dpi size, when it has one); nullptr when GDI
// refuses the bytes. The caller owns the handle.
HENHMETAFILE CreateEnhancedMetafile(const TMetafileData& data);

// The metafile's size in 96-dpi pixels: the size read from its header, else
// the bounds GDI finds; 0 x 0 when neither gives one.
SIZE MetafilePixelSize(const TMetafileData& data, HENHMETAFILE metafile);

// Plays the metafile into rect of the bitmap, over what is there; false when
// GDI cannot (the bitmap is then unchanged).
bool DrawMetafile(const TMetafileData& data, TBitmap& target, const TRect& rect);

}  // namespace zembo
