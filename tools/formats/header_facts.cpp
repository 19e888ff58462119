// SPDX-License-Identifier: MIT
// header_facts.cpp - PNG chunks up to the image data, TIFF image file directories, Netpbm
// headers: the few fields that describe the image, read with every offset checked.
#include "tools/formats/header_facts.h"

#include <cstring>
#include <set>

#include "tools/formats/pbm/netpbm.h"
#include "tools/formats/png/png_layout.h"
#include "tools/formats/tiff/tiff_rules.h"

namespace calstool {

namespace {

// ---- positioned reads on a file of known size ----

bool seekTo(FILE* file, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<int64_t>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

uint64_t sizeOf(FILE* file) {
#if defined(_WIN32)
    if (_fseeki64(file, 0, SEEK_END) != 0) return 0;
    int64_t size = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    int64_t size = ftello(file);
#endif
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

struct Source {
    FILE* file;
    uint64_t size;
};

// count bytes at offset, false when any of them lies beyond the file's end.
bool readAt(const Source& source, uint64_t offset, void* bytes, size_t count) {
    if (offset > source.size || source.size - offset < count) return false;
    return seekTo(source.file, offset) && std::fread(bytes, 1, count, source.file) == count;
}

// ---- PNG: the signature and IHDR (tools/formats/png/png_layout.h), then chunks up to IDAT for pHYs ----

constexpr uint32_t kPngChunksBeforeData = 4096;  // chunks looked at for pHYs, a cap on the walk

uint32_t pngSamples(uint8_t colourType) {
    switch (colourType) {
        case 0: return 1;  // grey
        case 2: return 3;  // RGB
        case 3: return 1;  // palette index
        case 4: return 2;  // grey and alpha
        case 6: return 4;  // RGB and alpha
        default: return 0;
    }
}

// ---- TIFF: the header, then the image file directories ----
//
// Classic header: byte order "II" or "MM" (2), 42 (2), first directory (4). A directory: entry
// count (2), entries of 12 bytes (tag 2, type 2, count 4, value or offset 4), next directory (4).
// BigTIFF: byte order (2), 43 (2), 8 (2), 0 (2), first directory (8); a directory: count (8),
// entries of 20 bytes (tag 2, type 2, count 8, value or offset 8), next directory (8).

constexpr uint32_t kTiffLargestPageCount = 65536;  // directories walked at most, a loop's cap too

enum : uint16_t {
    TAG_IMAGE_WIDTH = 256,
    TAG_IMAGE_LENGTH = 257,
    TAG_BITS_PER_SAMPLE = 258,
    TAG_COMPRESSION = 259,
    TAG_ORIENTATION = 274,
    TAG_SAMPLES_PER_PIXEL = 277,
    TAG_X_RESOLUTION = 282,
    TAG_Y_RESOLUTION = 283,
    TAG_RESOLUTION_UNIT = 296,
};

enum : uint16_t { TYPE_SHORT = 3, TYPE_LONG = 4, TYPE_RATIONAL = 5, TYPE_LONG8 = 16 };

struct TiffFileLayout {
    bool bigEndian = false;
    bool big = false;  // BigTIFF
    uint32_t countSize() const { return big ? 8 : 2; }
    uint32_t entrySize() const { return big ? 20 : 12; }
    uint32_t offsetSize() const { return big ? 8 : 4; }
};

uint64_t tiffNumber(const TiffFileLayout& layout, const uint8_t* bytes, uint32_t size) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < size; i++) {
        uint32_t at = layout.bigEndian ? i : size - 1 - i;
        value = (value << 8) | bytes[at];
    }
    return value;
}

struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint64_t count;
    uint8_t value[8];  // the value field as it lies: the value itself when it fits, else its offset
};

uint32_t typeSize(uint16_t type) {
    switch (type) {
        case TYPE_SHORT: return 2;
        case TYPE_LONG: return 4;
        case TYPE_RATIONAL:
        case TYPE_LONG8: return 8;
        default: return 0;
    }
}

// The entry's first value as a number (a rational as numerator / denominator); false for a type
// that is no number or a value beyond the file. The values lie in the entry itself only when all
// of them fit there (BitsPerSample 8, 8, 8 of an RGB page does not, and points elsewhere).
bool firstValue(const Source& source, const TiffFileLayout& layout, const TiffEntry& entry, double* value) {
    uint32_t size = typeSize(entry.type);
    if (size == 0 || entry.count == 0) return false;
    uint8_t bytes[8] = {};
    if (entry.count <= layout.offsetSize() / size) {
        std::memcpy(bytes, entry.value, size);
    } else if (!readAt(source, tiffNumber(layout, entry.value, layout.offsetSize()), bytes, size)) {
        return false;
    }
    if (entry.type == TYPE_RATIONAL) {
        uint64_t numerator = tiffNumber(layout, bytes, 4);
        uint64_t denominator = tiffNumber(layout, bytes + 4, 4);
        if (denominator == 0) return false;
        *value = static_cast<double>(numerator) / static_cast<double>(denominator);
        return true;
    }
    *value = static_cast<double>(tiffNumber(layout, bytes, size));
    return true;
}

const char* tiffCompressionName(uint32_t code) {
    struct Name {
        uint32_t code;
        const char* name;
    };
    static const Name kNames[] = {
        {1, "none"},          {2, "CCITT RLE"}, {3, "CCITT G3"},      {4, "CCITT G4"},     {5, "LZW"},
        {6, "old JPEG"},      {7, "JPEG"},      {8, "Deflate"},       {32773, "PackBits"}, {32946, "Deflate"},
        {34712, "JPEG 2000"}, {34925, "LZMA"},  {50000, "Zstandard"}, {50001, "WebP"},
    };
    for (const Name& name : kNames)
        if (name.code == code) return name.name;
    return nullptr;
}

Failure tiffFailure(const char* why) { return {TOOL_ERR_TIFF, why}; }

// The entry count of the directory at offset and the offset of the next directory: two reads,
// so that counting the pages of a file costs the same whatever its directories hold.
Failure readTiffDirectoryLinks(const Source& source, const TiffFileLayout& layout, uint64_t offset, uint64_t* count,
                               uint64_t* next) {
    uint8_t countBytes[8];
    if (!readAt(source, offset, countBytes, layout.countSize()))
        return tiffFailure("a directory lies beyond the file's end");
    *count = tiffNumber(layout, countBytes, layout.countSize());
    uint64_t entriesStart = offset + layout.countSize();
    uint8_t nextBytes[8];
    if (*count > (source.size - entriesStart) / layout.entrySize() ||
        !readAt(source, entriesStart + *count * layout.entrySize(), nextBytes, layout.offsetSize()))
        return tiffFailure("a directory runs beyond the file's end");
    *next = tiffNumber(layout, nextBytes, layout.offsetSize());
    return {};
}

// The fields of the directory at offset, whose links have been read.
Failure readTiffDirectory(const Source& source, const TiffFileLayout& layout, uint64_t offset, uint64_t count,
                          ImageFacts* facts) {
    uint64_t entriesStart = offset + layout.countSize();
    double width = 0, height = 0, bits = 1, samples = 1, compression = 1, orientation = 1;
    double xResolution = 0, yResolution = 0, unit = 2;
    bool hasX = false, hasY = false;
    for (uint64_t i = 0; i < count; i++) {
        uint8_t raw[20];
        if (!readAt(source, entriesStart + i * layout.entrySize(), raw, layout.entrySize()))
            return tiffFailure("a directory runs beyond the file's end");
        TiffEntry entry{};
        entry.tag = static_cast<uint16_t>(tiffNumber(layout, raw, 2));
        entry.type = static_cast<uint16_t>(tiffNumber(layout, raw + 2, 2));
        entry.count = tiffNumber(layout, raw + 4, layout.big ? 8 : 4);
        std::memcpy(entry.value, raw + (layout.big ? 12 : 8), layout.offsetSize());
        double value = 0;
        if (!firstValue(source, layout, entry, &value)) continue;
        switch (entry.tag) {
            case TAG_IMAGE_WIDTH: width = value; break;
            case TAG_IMAGE_LENGTH: height = value; break;
            case TAG_BITS_PER_SAMPLE: bits = value; break;
            case TAG_COMPRESSION: compression = value; break;
            case TAG_ORIENTATION: orientation = value; break;
            case TAG_SAMPLES_PER_PIXEL: samples = value; break;
            case TAG_X_RESOLUTION:
                xResolution = value;
                hasX = true;
                break;
            case TAG_Y_RESOLUTION:
                yResolution = value;
                hasY = true;
                break;
            case TAG_RESOLUTION_UNIT: unit = value; break;
            default: break;
        }
    }
    if (!(width >= 1 && width <= 0xFFFFFFFF && height >= 1 && height <= 0xFFFFFFFF))
        return {TOOL_ERR_BAD_SIZE, "the directory gives no image size"};
    facts->width = static_cast<uint32_t>(width);
    facts->height = static_cast<uint32_t>(height);
    facts->bitsPerPixel =
        bits >= 1 && samples >= 1 && bits * samples <= 1024 ? static_cast<uint32_t>(bits * samples) : 0;
    facts->xResolution = hasX ? static_cast<uint32_t>(tiff::dotsPerInch(xResolution, unit)) : 0;
    facts->yResolution = hasY ? static_cast<uint32_t>(tiff::dotsPerInch(yResolution, unit)) : 0;
    facts->viewPerspective = tiff::perspectiveFromOrientation(orientation);
    // The compression is a 16-bit code; a value beyond it (a LONG8 or a rational) names none.
    bool isCode = compression >= 0 && compression <= 65535;
    uint32_t code = isCode ? static_cast<uint32_t>(compression) : 0;
    const char* name = tiffCompressionName(code);
    facts->compression = name ? name : isCode ? "TIFF compression " + std::to_string(code) : "unknown TIFF compression";
    return {};
}

}  // namespace

Failure noSuchPage(uint32_t page, uint32_t pages) {
    return {TOOL_ERR_NO_PAGE, "page " + std::to_string(page) + " asked for; the file has " + std::to_string(pages) +
                                  (pages == 1 ? " page" : " pages")};
}

Failure describePngHeader(FILE* file, ImageFacts* facts) {
    Source source{file, sizeOf(file)};
    uint8_t head[png::kHeaderBytes];
    png::Header header;
    switch (readAt(source, 0, head, sizeof head) ? png::readHeader(head, sizeof head, &header)
                                                 : png::HeaderFault::NoIhdr) {
        case png::HeaderFault::None: break;
        case png::HeaderFault::BadCrc: return {TOOL_ERR_PNG, "IHDR's CRC is wrong"};
        default: return {TOOL_ERR_PNG, "no IHDR chunk"};
    }
    uint32_t samples = pngSamples(header.colourType);
    if (samples == 0) return {TOOL_ERR_PNG, "unknown colour type " + std::to_string(header.colourType)};
    facts->formatName = "PNG";
    facts->width = header.width;
    facts->height = header.height;
    facts->bitsPerPixel = header.bitDepth * samples;
    facts->compression = header.interlace ? "Deflate, interlaced" : "Deflate";
    // Chunks until the image data; pHYs must come before it.
    uint64_t at = png::kHeaderBytes;
    uint8_t chunk[png::kChunkHeadBytes];
    for (uint32_t walked = 0; walked < kPngChunksBeforeData && readAt(source, at, chunk, sizeof chunk); walked++) {
        uint32_t length = bigEndian32(chunk);
        if (length > png::kMaxChunkData || std::memcmp(chunk + 4, "IDAT", 4) == 0 ||
            std::memcmp(chunk + 4, "IEND", 4) == 0)
            break;
        uint8_t phys[png::kPhysBytes];
        if (std::memcmp(chunk + 4, "pHYs", 4) == 0 && length == png::kPhysBytes &&
            readAt(source, at + png::kChunkHeadBytes, phys, sizeof phys) &&
            phys[png::kPhysUnit] == png::kPhysUnitMetre) {
            facts->xResolution = static_cast<uint32_t>(png::dotsPerInch(bigEndian32(phys + png::kPhysX)));
            facts->yResolution = static_cast<uint32_t>(png::dotsPerInch(bigEndian32(phys + png::kPhysY)));
        }
        at += uint64_t{png::kChunkHeadBytes} + length + png::kChunkCrcBytes;
    }
    return {};
}

Failure describeNetpbmHeader(FILE* file, ImageFacts* facts) {
    NetpbmHeader header;
    Failure failure =
        seekTo(file, 0) ? readNetpbmHeader(file, &header) : Failure{TOOL_ERR_PBM, "no P1 to P6 signature"};
    if (!succeeded(failure)) return failure;
    if (header.width <= 0 || header.height <= 0)
        return {header.bitmap() ? TOOL_ERR_PBM : TOOL_ERR_PGM, "bad width or height"};
    facts->formatName = header.bitmap() ? "PBM" : header.colour() ? "PPM" : "PGM";
    facts->width = static_cast<uint32_t>(header.width);
    facts->height = static_cast<uint32_t>(header.height);
    uint32_t depth = header.bitmap() ? 1 : header.maxValue < 256 ? 8 : 16;
    facts->bitsPerPixel = depth * (header.colour() ? 3 : 1);
    facts->compression = header.plain() ? "none (plain text)" : "none";
    return {};
}

Failure describeTiffHeader(FILE* file, uint32_t page, ImageFacts* facts) {
    Source source{file, sizeOf(file)};
    uint8_t header[16];
    if (!readAt(source, 0, header, 8)) return tiffFailure("the header is incomplete");
    TiffFileLayout layout;
    layout.bigEndian = header[0] == 'M';
    layout.big = tiffNumber(layout, header + 2, 2) == 43;
    uint64_t offset = 0;
    if (layout.big) {
        if (!readAt(source, 0, header, 16) || tiffNumber(layout, header + 4, 2) != 8)
            return tiffFailure("the header is incomplete");
        offset = tiffNumber(layout, header + 8, 8);
    } else {
        offset = tiffNumber(layout, header + 4, 4);
    }
    facts->formatName = "TIFF";
    // Every directory is walked for the page count; the chosen one's fields are kept.
    std::set<uint64_t> seen;
    uint32_t pages = 0;
    ImageFacts chosen;
    while (offset != 0 && pages < kTiffLargestPageCount && seen.insert(offset).second) {
        uint64_t count = 0;
        uint64_t next = 0;
        Failure failure = readTiffDirectoryLinks(source, layout, offset, &count, &next);
        if (succeeded(failure) && pages + 1 == page)
            failure = readTiffDirectory(source, layout, offset, count, &chosen);
        if (!succeeded(failure)) {
            if (pages >= page) break;  // a damaged directory after the one asked for ends the count
            return failure;
        }
        pages++;
        offset = next;
    }
    if (pages == 0) return tiffFailure("no image directory");
    if (page > pages) return noSuchPage(page, pages);
    chosen.formatName = facts->formatName;
    chosen.pages = pages;
    *facts = chosen;
    return {};
}

}  // namespace calstool
