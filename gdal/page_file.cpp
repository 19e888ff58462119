// page_file.cpp - the filter's readers and the fax codec under the GDAL driver: a file is
// identified and mapped once, then each block read decodes what it needs from the same handle.
//
// SPDX-License-Identifier: MIT
#include "gdal/page_file.h"

#include <cstring>
#include <new>

#include "host/fax.h"
#include "host/kernel.h"

namespace calsgdal {

namespace {

// Opens a file through the filter's readers and decodes it piece by piece through the fax codec,
// with PageFile carrying the state between calls. openPageFile comes first: it stores the handle
// and the map, and for a tiled file also the tile tables. After that a tiled file is read with
// decodeTile, which writes into the caller's buffer, and any other file with decodePage, which
// keeps the whole page in the PageFile. Each of the two refuses the other's kind of file. The
// handle stays open until the PageFile is destroyed.
constexpr uint32_t kReadFlags = KERN_O_RDONLY | KERN_O_BINARY;

int64_t openForReading(const char* name) { return kernOpen(name, kReadFlags, 0); }

// The tiled readers report the tiles; the codec's decode of one of them takes a table of one.
int32_t readTileTable(PageFile* file) {
    // The three arrays must have one entry per tile before the call, since the reader gets bare
    // pointers into them; the table itself is only needed for the call.
    uint32_t count = file->map.tileCount;
    file->tileOffsets.assign(count, 0);
    file->tileSizes.assign(count, 0);
    file->tileFlags.assign(count, 0);
    TileTable table{};
    table.tileOffsets = file->tileOffsets.data();
    table.tileSizes = file->tileSizes.data();
    table.tileCount = count;
    return fltMapTiles(file->handle, &file->map, &table, file->tileFlags.data());
}

}  // namespace

PageFile::~PageFile() {
    // A handle of -1 means that nothing is open, as after a failed open.
    if (handle != -1) kernClose(handle);
}

// Maps the file without reading its tile table or checking its size, so a file accepted here can
// still be refused by openPageFile.
bool isPageFile(const char* name) {
    int64_t handle = openForReading(name);
    if (handle == -1) return false;
    CodedDataMap map{};
    bool known = fltMapCodedData(handle, &map) == FLT_SUCCESS;
    kernClose(handle);
    return known;
}

// On failure after the open the handle stays in the PageFile, whose destructor closes it, so the
// error returns need no cleanup.
int32_t openPageFile(const char* name, PageFile* file) {
    file->handle = openForReading(name);
    if (file->handle == -1) return FLT_ERR_FILE_OPEN;
    int32_t result = fltMapCodedData(file->handle, &file->map);
    if (result != FLT_SUCCESS) return result;
    if (file->map.width <= 0 || file->map.height <= 0) return FLT_ERR_FILE_FORMAT;
    // A view perspective outside 1 to 8 is read as 1, upright, so the turn is always chosen from a
    // value in range.
    if (file->map.viewPerspective < 1 || file->map.viewPerspective > 8) file->map.viewPerspective = 1;
    if (file->tiled()) return readTileTable(file);
    return FLT_SUCCESS;
}

// Builds a one-entry table from copies of this tile's offset, size and flag, so the codec sees an
// image of a single tile. The out buffer must hold kTileSide rows of kTileRowBytes each. The
// codec's result is passed on unchanged, so callers test for values below FLT_SUCCESS.
int32_t decodeTile(PageFile* file, uint32_t tile, uint8_t* out) {
    if (!file->tiled() || tile >= file->map.tileCount) return FLT_ERR_INVALID_PARAMETER;
    // Counted before decoding, so tiles that fail count too.
    file->tilesDecoded++;
    uint32_t offset = file->tileOffsets[tile];
    uint32_t size = file->tileSizes[tile];
    uint8_t flag = file->tileFlags[tile];
    TileTable table{};
    table.tileWidth = kTileSide;
    table.tileHeight = kTileSide;
    table.tileOffsets = &offset;
    table.tileSizes = &size;
    table.tileCount = 1;
    FaxHeader header;
    std::memset(&header, 0, sizeof header);
    header.codecFormat = FMT_FAX_G4;
    header.width = static_cast<int32_t>(kTileSide);
    header.height = static_cast<int32_t>(kTileSide);
    header.bitsPerPixel = 1;
    header.dataOffset = file->map.dataOffset;
    BitmapDesc bitmap{};
    bitmap.width = static_cast<int32_t>(kTileSide);
    bitmap.height = static_cast<int32_t>(kTileSide);
    // The tile is requested as upright; the page's own turn is applied later, when composeBlock
    // draws the block.
    bitmap.viewPerspective = 1;
    bitmap.bytesPerLine = kTileRowBytes;
    bitmap.bits = out;
    FileInfo info{};
    LoadRequest request{};
    request.bitmap = &bitmap;
    request.fileInfo = &info;
    return faxLoadTiled(&request, file->handle, &header, &table, &info, &bitmap, 0, 0, 0, &flag);
}

int32_t decodePage(PageFile* file) {
    // Any nonzero result is final: later calls return it without decoding again, and that includes
    // failures such as lack of memory.
    if (file->pageResult != 0) return file->pageResult;
    if (file->tiled()) return file->pageResult = FLT_ERR_INVALID_PARAMETER;
    const uint64_t width = static_cast<uint64_t>(file->map.width);
    const uint64_t height = static_cast<uint64_t>(file->map.height);
    // Rows are rounded up to whole bytes: 1001 pixels take 126 bytes, so 3000 such rows take
    // 378000. Both sides are widened to 64 bits first, so the product is not computed in 32.
    const uint64_t stride = (width + 7) / 8;
    if (stride > UINT32_MAX) return file->pageResult = FLT_ERR_FORMAT_NOT_SUPPORTED;
    // A row costs the stream at least one bit: a page that its data cannot hold is refused before
    // its rows take any memory, as the codec refuses it before decoding.
    if (file->map.dataBytes < (height + 7) / 8) return file->pageResult = FLT_ERR_FILE_READ;
    file->page.reset(new (std::nothrow) uint8_t[stride * height]);
    if (!file->page) return file->pageResult = FLT_ERR_NO_MEMORY;
    file->pageStride = stride;
    FaxHeader header;
    std::memset(&header, 0, sizeof header);
    header.codecFormat = FMT_FAX_G4;
    header.width = file->map.width;
    header.height = file->map.height;
    header.bitsPerPixel = 1;
    header.xResolution = file->map.xResolution;
    header.yResolution = file->map.yResolution;
    header.dataOffset = file->map.dataOffset;
    BitmapDesc bitmap{};
    bitmap.width = file->map.width;
    bitmap.height = file->map.height;
    bitmap.viewPerspective = file->map.viewPerspective;
    bitmap.bytesPerLine = static_cast<uint32_t>(stride);
    bitmap.bits = file->page.get();
    FileInfo info{};
    LoadRequest request{};
    request.bitmap = &bitmap;
    request.fileInfo = &info;
    file->pageResult = faxLoadPlain(&request, file->handle, &header, &info, &bitmap, 0, 0, 0);
    // Success values above FLT_SUCCESS are folded into it, because pagePatches takes anything else
    // as a failure.
    if (file->pageResult >= FLT_SUCCESS) file->pageResult = FLT_SUCCESS;
    return file->pageResult;
}

// Returns string literals, which the caller must not free; codes without a case of their own get
// the default text.
const char* resultText(int32_t result) {
    switch (result) {
        case FLT_ERR_NO_MEMORY: return "out of memory";
        case FLT_ERR_FILE_WRITE: return "the file could not be written";
        case FLT_ERR_FILE_READ: return "the file ends early or could not be read";
        case FLT_ERR_NO_FILE_NAME: return "no file name";
        case FLT_ERR_FILE_FORMAT: return "the file is damaged or not in a CALS or CT4 format";
        case FLT_ERR_FILE_OPEN: return "the file could not be opened";
        case FLT_ERR_INVALID_PARAMETER: return "the image does not fit the format";
        case FLT_ERR_FILE_CREATE: return "the file could not be created";
        case FLT_ERR_FORMAT_NOT_SUPPORTED: return "the format or size is not supported";
        case FLT_ERR_BITS_PER_PIXEL: return "only one bit per pixel is supported";
        default: return "the codec failed";
    }
}

}  // namespace calsgdal
