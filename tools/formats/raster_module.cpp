// SPDX-License-Identifier: MIT
// raster_module.cpp - the table of calstool's raster module, its one export. A half whose
// library the build lacks is a null entry, which calstool reports as not built in.
#include "host/api.h"
#include "tools/formats/module_parts.h"

namespace {

constexpr RasterModule kTable = {
    RASTER_MODULE_VERSION,
#if CALS_TOOL_HAVE_PNG
    calstool::raster::readPng,
    calstool::raster::writeGreyPng,
#else
    nullptr,
    nullptr,
#endif
#if CALS_TOOL_HAVE_TIFF
    calstool::raster::readTiff,
    calstool::raster::writeTiff,
    calstool::raster::readTiffLayout,
    calstool::raster::writeG4Tiff,
#else
    nullptr,
    nullptr,
    nullptr,
    nullptr,
#endif
#if CALS_TOOL_HAVE_PNG
    calstool::raster::writeBitonalPng,
#else
    nullptr,
#endif
};

}  // namespace

extern "C" CALS_EXPORT_SYMBOL const RasterModule* calstoolRasterModule(void) { return &kTable; }
