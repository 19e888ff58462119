// SPDX-License-Identifier: MIT
// coded_pages.cpp - the G4 data of a page: read where the file's own readers find them, or coded
// from a bitmap through the filter.
#include "tools/formats/pdf/coded_pages.h"

#include <new>

#include "filter/data_map.h"
#include "host/fax.h"
#include "host/kernel.h"
#include "tools/host/kernel_file.h"
#include "tools/host/pipes.h"

namespace calstool {

namespace {

// The largest piece of one kernel read, whose count is 32 bits.
constexpr uint64_t kLargestRead = uint64_t{1} << 30;

// The whole file: every byte that a map can point at.
Failure readWholeFile(int64_t handle, std::vector<uint8_t>* bytes) {
    int64_t end = kernSeek(handle, 0, KERN_SEEK_END);
    if (end < 0 || kernSeek(handle, 0, KERN_SEEK_SET) != 0) return {FLT_ERR_FILE_READ, {}};
    if (static_cast<uint64_t>(end) > SIZE_MAX) return {TOOL_ERR_OUT_OF_MEMORY, {}};
    try {
        bytes->resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
        return {TOOL_ERR_OUT_OF_MEMORY, {}};
    }
    for (uint64_t done = 0; done < bytes->size();) {
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(bytes->size() - done, kLargestRead));
        if (kernRead(handle, bytes->data() + done, piece) != piece) return {FLT_ERR_FILE_READ, {}};
        done += piece;
    }
    return {};
}

bool inFile(uint64_t start, uint64_t size, uint64_t fileBytes) {
    return start <= fileBytes && size <= fileBytes - start;
}

// What the codec's check of the data reads of the map: where they start and the image's size.
FaxHeader checkHeaderOf(const CodedDataMap& map) {
    FaxHeader header{};
    header.width = map.width;
    header.height = map.height;
    header.dataOffset = map.dataOffset;
    return header;
}

Failure mapUntiled(const CodedDataMap& map, CodedPage* page) {
    if (!inFile(map.dataOffset, map.dataBytes, page->data.size())) return {FLT_ERR_FILE_READ, {}};
    CodedPiece piece;
    piece.columns = map.width;
    piece.rows = map.height;
    piece.offset = static_cast<size_t>(map.dataOffset);
    piece.size = static_cast<size_t>(map.dataBytes);
    page->pieces.push_back(piece);
    return {};
}

// The map describes the image that the load gave, or the file changed in between.
bool mapMatches(const CodedDataMap& map, const Image& image) {
    return map.width == image.width && map.height == image.height && map.viewPerspective == image.viewPerspective;
}

Failure readMappedFile(const std::string& path, const Image& image, CodedPage* page, bool check = false) {
    KernelFile file(path);
    if (!file.open()) return {FLT_ERR_FILE_OPEN, {}};
    CodedDataMap map{};
    int32_t result = fltMapCodedData(file.handle, &map);
    if (result != FLT_SUCCESS) return {result, {}};
    if (!mapMatches(map, image)) return {FLT_ERR_FILE_FORMAT, "the file changed while it was read"};
    CodedPage mapped;
    mapped.width = image.width;
    mapped.height = image.height;
    mapped.xResolution = image.xResolution;
    mapped.yResolution = image.yResolution;
    mapped.viewPerspective = image.viewPerspective;
    Failure failure = readWholeFile(file.handle, &mapped.data);
    if (!succeeded(failure)) return failure;
    if (check && !map.tileCount) {
        FaxHeader header = checkHeaderOf(map);
        if ((result = faxCheckPlain(file.handle, &header)) != FLT_SUCCESS) return {result, {}};
    }
    // Only untiled data are one image of the page.
    failure = map.tileCount ? Failure{FLT_ERR_FILE_FORMAT, "a tiled file's data are not one image"}
                            : mapUntiled(map, &mapped);
    if (!succeeded(failure)) return failure;
    *page = std::move(mapped);
    return {};
}

Failure copyData(const std::string& path, Format format, const Image& image, CodedPage* page, bool* copied,
                 bool check) {
    *copied = false;
    if (format != Format::Cals1) return {};
    Failure failure = readMappedFile(path, image, page, check);
    if (!succeeded(failure)) return failure;
    // The filter reads a Type 1 file of its header alone as a white page; an empty stream is no
    // G4 page to a reader of the copy, so such a page is coded.
    for (const CodedPiece& piece : page->pieces)
        if (piece.size == 0) {
            *page = CodedPage();
            return {};
        }
    page->copied = true;
    *copied = true;
    return {};
}

}  // namespace

Failure copyCodedData(const std::string& path, Format format, const Image& image, CodedPage* page, bool* copied) {
    return copyData(path, format, image, page, copied, false);
}

void copyCheckedCodedData(const std::string& path, Format format, const Image& image, CodedPage* page, bool* copied) {
    if (!succeeded(copyData(path, format, image, page, copied, true))) {
        *page = CodedPage();
        *copied = false;
    }
}

Failure codeImage(const Filter& filter, const Image& image, CodedPage* page) {
    // The codec writes to a file handle: the stream is coded into a CALS Type 1 file of its own,
    // made afresh under a name no other file has, and taken from there as the file's readers
    // find it.
    TemporaryFile scratch;
    Failure failure = scratch.create();
    if (succeeded(failure)) {
        failure = saveThroughFilter(filter, scratch.path(), FMT_CALS_TYPE1, image);
        // The page could not be coded into the temporary folder (a full disk there): that is
        // the folder's failure, not the input's.
        if (failure.code == FLT_ERR_FILE_WRITE || failure.code == FLT_ERR_FILE_CREATE)
            return {TOOL_ERR_WRITE, "the temporary folder took no coded page (" +
                                        std::string(describeResult(failure.code)) + "): " + scratch.path()};
    }
    if (succeeded(failure)) failure = readMappedFile(scratch.path(), image, page);
    if (!succeeded(failure)) return failure;
    page->copied = false;
    return {};
}

PdfPage pdfPageOf(const CodedPage& page) {
    PdfPage pdf;
    pdf.width = page.width;
    pdf.height = page.height;
    pdf.xResolution = page.xResolution;
    pdf.yResolution = page.yResolution;
    pdf.viewPerspective = page.viewPerspective;
    if (page.pieces.size() == 1) {
        const CodedPiece& piece = page.pieces.front();
        pdf.image.columns = piece.columns;
        pdf.image.rows = piece.rows;
        pdf.image.data = page.data.data() + piece.offset;
        pdf.image.size = piece.size;
    }
    return pdf;
}

}  // namespace calstool
