#include "app/units.h"

#include "formats/format_registrations.h"
#include "formats/png.h"
#include "gifcontainer/gif_container.h"
#include "graphic/format_registry.h"
#include "platform/bitmap.h"
#include "platform/icon.h"
#include "platform/jpeg_image.h"
#include "platform/metafile.h"
#include "platform/picture.h"
#include "pngchunk/png_chunk_graphic.h"

namespace zembo {

void InitializeGraphicsUnit() {
  TPicture::RegisterFileFormat("wmf", "Metafiles", TMetafile::Class);
  TPicture::RegisterFileFormat("emf", "Enhanced Metafiles", TMetafile::Class);
  TPicture::RegisterFileFormat("ico", "Icons", TIcon::Class);
  TPicture::RegisterFileFormat("bmp", "Bitmaps", TBitmap::Class);
}

void FinalizeGraphicsUnit() { TPicture::ClearFileFormats(); }

void InitializeJPEGUnit() {
  TPicture::RegisterFileFormat("jpeg", "JPEG Image File", TJPEGImage::Class);
  TPicture::RegisterFileFormat("jpg", "JPEG Image File", TJPEGImage::Class);
}

void FinalizeJPEGUnit() { TPicture::UnregisterGraphicClass(TJPEGImage::Class); }

void InitializeUnits() {
  InitializeGraphicsUnit();
  InitializeJPEGUnit();
  InitializeGraphicFramework();
  // After the format registry, so that loading a ".gif" or ".png" by extension
  // finds the GIF container or the PNG object.
  InitializeGIFContainerUnit();
  InitializePNGChunkUnit();
  // Icons hand their PNG entries to the PNG reader, which lives above them.
  TIcon::SetPNGEntryDecoder(&DecodePNGIconEntry);
}

void FinalizeUnits() {
  TIcon::SetPNGEntryDecoder(nullptr);
  FinalizePNGChunkUnit();
  FinalizeGIFContainerUnit();
  FinalizeGraphicFramework();
  FinalizeJPEGUnit();
  FinalizeGraphicsUnit();
}

}  // namespace zembo
