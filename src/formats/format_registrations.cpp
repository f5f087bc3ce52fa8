// What the graphic framework registers at start-up, and what it removes at
// the end. A new reader adds its rows here, and to the expected table of
// tests/graphic/format_registry_test.cpp.
#include <vector>

#include "formats/autodesk.h"
#include "formats/cut.h"
#include "formats/eps.h"
#include "formats/format_registrations.h"
#include "formats/gif.h"
#include "formats/paintshop.h"
#include "formats/pcx.h"
#include "formats/photocd.h"
#include "formats/photoshop.h"
#include "formats/png.h"
#include "formats/ppm.h"
#include "formats/rla.h"
#include "formats/sgi.h"
#include "formats/targa.h"
#include "formats/tiff.h"
#include "graphic/format_registry.h"
#include "graphic/graphic_strings.h"
#include "platform/bitmap.h"
#include "platform/icon.h"
#include "platform/jpeg_image.h"
#include "platform/metafile.h"

namespace zembo {

namespace {

// One row per extension: the reader class and both descriptions go to RegisterExtension as
// written, with an empty string where a row gives none.
struct Registration {
  const char* extension;
  const GraphicClass* readerClass;
  const char* commonDescription;
  const char* ownDescription;
  // Flags combine with |, as in the TIFF rows, which are raster and may hold several images.
  TFormatTraits traits;
};

// In registration order: the class list, and so the order in which readers
// are asked about a file's content, follows the first row of each class.
const Registration kRegistrations[] = {
    {"bmp", &TBitmap::Class, strings::kWindowsBitmaps, "", trRaster},
    {"ico", &TIcon::Class, strings::kWindowsIcons, "", trRaster},
    {"wmf", &TMetafile::Class, strings::kWindowsMetafiles, "", trVector},
    {"emf", &TMetafile::Class, strings::kWindowsMetafiles, strings::kEnhancedMetafiles, trVector},
    {"jfif", &TJPEGImage::Class, strings::kJPGImages, strings::kJFIFImages, trRaster},
    {"jpg", &TJPEGImage::Class, "", strings::kJPGImages, trRaster},
    {"jpe", &TJPEGImage::Class, "", strings::kJPEImages, trRaster},
    {"jpeg", &TJPEGImage::Class, "", strings::kJPEGImages, trRaster},
    {"rle", &TBitmap::Class, strings::kWindowsBitmaps, strings::kRLEBitmaps, trRaster},
    {"dib", &TBitmap::Class, "", strings::kDIBBitmaps, trRaster},
    {"win", &TTargaGraphic::Class, strings::kTruevisionImages, "", trRaster},
    {"vst", &TTargaGraphic::Class, "", "", trRaster},
    {"vda", &TTargaGraphic::Class, "", "", trRaster},
    {"tga", &TTargaGraphic::Class, "", "", trRaster},
    {"icb", &TTargaGraphic::Class, "", "", trRaster},
    {"tiff", &TTIFFGraphic::Class, strings::kTIFFImages, strings::kMacTIFFImages, trSeveralImages | trRaster},
    {"tif", &TTIFFGraphic::Class, "", strings::kPCTIFImages, trSeveralImages | trRaster},
    {"fax", &TTIFFGraphic::Class, "", strings::kGFIFaxImages, trSeveralImages | trRaster},
    {"eps", &TEPSGraphic::Class, strings::kEPSImages, "", trRaster},
    {"pcx", &TPCXGraphic::Class, strings::kPCXImages, "", trRaster},
    {"pcc", &TPCXGraphic::Class, "", "", trRaster},
    {"scr", &TPCXGraphic::Class, "", strings::kWordScreenCaptures, trRaster},
    {"rpf", &TRLAGraphic::Class, strings::kRLAImages, "", trRaster},
    {"rla", &TRLAGraphic::Class, "", "", trRaster},
    {"sgi", &TSGIGraphic::Class, strings::kSGIImages, strings::kSGITrueColorImages, trRaster},
    {"rgba", &TSGIGraphic::Class, "", strings::kSGITrueColorAlphaImages, trRaster},
    {"rgb", &TSGIGraphic::Class, "", strings::kSGITrueColorImages, trRaster},
    {"bw", &TSGIGraphic::Class, "", strings::kSGIBlackWhiteImages, trRaster},
    {"psd", &TPSDGraphic::Class, strings::kPhotoshopImages, "", trRaster | trLayers},
    {"pdd", &TPSDGraphic::Class, "", "", trRaster | trLayers},
    {"ppm", &TPPMGraphic::Class, strings::kPortableMapImages, strings::kPortablePixelMapImages, trRaster},
    {"pgm", &TPPMGraphic::Class, "", strings::kPortableGrayMapImages, trRaster},
    {"pbm", &TPPMGraphic::Class, "", strings::kPortableBitmapImages, trRaster},
    {"cel", &TAutodeskGraphic::Class, strings::kAutodeskImages, "", trRaster},
    {"pic", &TAutodeskGraphic::Class, strings::kAutodeskImages, "", trRaster},
    {"pcd", &TPCDGraphic::Class, strings::kKodakPhotoCDImages, "", trRaster},
    {"gif", &TGIFGraphic::Class, strings::kCompuServeImages, "", trAnimation | trSeveralImages | trRaster},
    {"cut", &TCUTGraphic::Class, strings::kHaloImages, "", trRaster},
    {"psp", &TPSPGraphic::Class, strings::kPaintshopProImages, "", trRaster | trVector},
    {"png", &TPNGGraphic::Class, strings::kPortableNetworkGraphicImages, "", trRaster},
};

// Whole reader classes removed at the end, in this order.
std::vector<const GraphicClass*> FinalizedClasses() {
  // These twelve classes go by an empty extension, unlike TBitmap, whose removal is listed
  // extension by extension, and TPNGGraphic, which is removed on its own after them.
  return {&TPSPGraphic::Class, &TPSDGraphic::Class, &TTargaGraphic::Class, &TTIFFGraphic::Class,
          &TSGIGraphic::Class, &TPCXGraphic::Class, &TAutodeskGraphic::Class, &TPCDGraphic::Class,
          &TPPMGraphic::Class, &TCUTGraphic::Class, &TGIFGraphic::Class, &TRLAGraphic::Class};
}

}  // namespace

// The registry must exist before any RegisterExtension call, so it is created first.
void InitializeGraphicFramework() {
  CreateFormatRegistry();
  // All forty rows are registered in array order, so a class first met at a later row is asked
  // about content after the classes above it.
  for (const Registration& r : kRegistrations)
    FormatRegistry().RegisterExtension(r.extension, r.commonDescription, r.ownDescription, r.traits,
                                       false, *r.readerClass);
}

void FinalizeGraphicFramework() {
  // Without a registry there is nothing to remove or destroy, so the function returns at once.
  if (!FormatRegistryExists()) return;
  TFileFormatList& registry = FormatRegistry();
  // Each of these classes is removed whole through the empty extension, in the list's order.
  for (const GraphicClass* readerClass : FinalizedClasses())
    registry.UnregisterExtension("", *readerClass);
  // Only the rle and dib extensions of TBitmap are removed here; the bmp row is never unregistered
  // before the registry is destroyed.
  registry.UnregisterExtension("rle", TBitmap::Class);
  registry.UnregisterExtension("dib", TBitmap::Class);
  // PNG is removed whole, after the other readers, through the empty extension.
  registry.UnregisterExtension("", TPNGGraphic::Class);
  // The registry is destroyed only after every unregistration, since each of those calls goes
  // through it.
  DestroyFormatRegistry();
}

}  // namespace zembo
