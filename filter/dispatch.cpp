// SPDX-License-Identifier: MIT
// dispatch.cpp - the order of the format tests and the one table of handlers by format code.
#include "filter/dispatch.h"

#include "Common/CT2Tools/cals_header.h"
#include "Common/CT2Tools/cals_type1.h"
#include "Common/CT2Tools/oda.h"
#include "Common/CT2Tools/orientation.h"
#include "Common/codec_results.h"
#include "host/kernel.h"

namespace {

int32_t loadCt4(const LoadRequest* loadRequest, int64_t handle, IdentifiedFile* file) {
    return ct4Load(loadRequest, &file->ct4Header, handle);
}

int32_t loadCalsType1(const LoadRequest* loadRequest, int64_t handle, IdentifiedFile* file) {
    return calsLoadType1(loadRequest, handle, &file->faxHeader);
}

int32_t loadCalsType2(const LoadRequest* loadRequest, int64_t handle, IdentifiedFile* file) {
    int32_t result = fltSeekToTileWalk(handle, file);
    if (result != FLT_SUCCESS) return result;
    return calsLoadType2(loadRequest, &file->faxHeader, handle, file->kind);
}

// The first bytes decide between the two forms of a CALS file. The bare document's probe reports
// where its load goes on, when tileTypesOffset is given.
int32_t probeCals(int64_t handle, FaxHeader* faxHeader, int32_t* kind, int64_t* tileTypesOffset) {
    calsClearProbedHeader(faxHeader);
    uint8_t leadBytes[ODA_PROBE_LEAD_BYTES];
    if (kernSeek(handle, 0, KERN_SEEK_SET) != 0) return FLT_ERR_FILE_READ;
    if (kernRead(handle, leadBytes, ODA_PROBE_LEAD_BYTES) != ODA_PROBE_LEAD_BYTES) return FLT_ERR_FILE_READ;
    if (leadBytes[0] == ODA_DOCUMENT_FIRST_BYTE)
        return odaProbeBareDocument(handle, leadBytes, faxHeader, kind, tileTypesOffset);
    return calsProbeTextHeader(handle, faxHeader, kind);
}

const FormatHandler kHandlers[] = {
    {FMT_CALS_TYPE1, u"CALS Raster", calsSaveType1, loadCalsType1},
    {FMT_CT4, u"CCITT G4", ct4Save, loadCt4},
    {FMT_CALS_TYPE2, u"CCITT G4,Tiled", calsSaveType2, loadCalsType2},
};

}  // namespace

// A bare document's walk goes on where its probe found the tile-type list, whatever the handle
// did in between; a text header's starts from offset 2048 by itself.
int32_t fltSeekToTileWalk(int64_t handle, const IdentifiedFile* file) {
    if (file->kind == CALS_KIND_ODA_ONLY &&
        kernSeek(handle, file->tileTypesOffset, KERN_SEEK_SET) != file->tileTypesOffset)
        return FLT_ERR_FILE_READ;
    return FLT_SUCCESS;
}

const FormatHandler* fltFindHandler(uint32_t formatCode) {
    for (const FormatHandler& handler : kHandlers)
        if (handler.formatCode == formatCode) return &handler;
    return nullptr;
}

namespace {

// Width padded up to a multiple of 32 bits, in bytes; 32-bit arithmetic as the host computes it.
uint32_t paddedRowBytes(uint32_t width, uint32_t bitsPerPixel) {
    return ((width * bitsPerPixel + 31) >> 3) & ~3u;
}

void copyCompressionName(char16_t* destination, const char16_t* name) {
    uint32_t i = 0;
    for (; i + 1 < FILE_INFO_NAME_CHARS && name[i] != 0; i++) destination[i] = name[i];
    destination[i] = 0;
}

}  // namespace

void fltDescribeFile(const IdentifiedFile& file, FileInfo* info) {
    info->formatCode = file.formatCode;
    if (file.formatCode == FMT_CT4) {
        info->width = ct4HeaderWidth(&file.ct4Header);
        info->height = ct4HeaderHeight(&file.ct4Header);
        info->xResolution = ct4HeaderResolution(&file.ct4Header);
        info->yResolution = info->xResolution;
        info->viewPerspective = ct4HeaderHasOrientationMark(&file.ct4Header) ? 1 : 6;
    } else {
        info->width = static_cast<uint32_t>(file.faxHeader.width);
        info->height = static_cast<uint32_t>(file.faxHeader.height);
        info->xResolution = file.faxHeader.xResolution;
        info->yResolution = file.faxHeader.xResolution;
        info->viewPerspective = calsFlagsToPerspective(file.faxHeader.orientationFlags);
    }
    copyCompressionName(info->compressionName, fltFindHandler(file.formatCode)->compressionName);
    info->bitsPerPixel = 1;
    info->zeroField = 0;
    info->imageSize = static_cast<uint64_t>(info->height) * paddedRowBytes(info->width, info->bitsPerPixel);
}


int64_t fltOpenForSave(const char* name) { return kernOpen(name, KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE); }

int32_t fltFinishSave(int64_t handle, int32_t result) {
    if (!codecSaveSucceeded(result)) {
        kernDiscard(handle);
        return result;
    }
    return kernCommit(handle) == 1 ? result : FLT_ERR_FILE_WRITE;
}

int32_t calsProbeHeader(int64_t handle, FaxHeader* faxHeader, int32_t* kind) {
    return probeCals(handle, faxHeader, kind, nullptr);
}

int32_t fltIdentifyFile(int64_t handle, IdentifiedFile* file) {
    kernMemSet(file, 0, sizeof *file);
    if (kernRead(handle, file->ct4Header.bytes, CT4_HEADER_TEST_SIZE) != CT4_HEADER_TEST_SIZE) return FLT_ERR_FILE_READ;
    if (ct4CheckHeader(&file->ct4Header) == FLT_SUCCESS) {
        file->formatCode = FMT_CT4;
        return FLT_SUCCESS;
    }
    // A file that is not CT4 is never reported as such: the probe reads it again from offset 0.
    int32_t kind = -1;
    int32_t result = probeCals(handle, &file->faxHeader, &kind, &file->tileTypesOffset);
    if (result != FLT_SUCCESS) return result;
    // A size that parsed to nothing usable (0, or -1 for a malformed number) describes no image.
    if (file->faxHeader.width <= 0 || file->faxHeader.height <= 0) return FLT_ERR_FILE_FORMAT;
    file->kind = kind;
    file->formatCode = kind == CALS_KIND_TYPE1 ? FMT_CALS_TYPE1 : FMT_CALS_TYPE2;
    return FLT_SUCCESS;
}
