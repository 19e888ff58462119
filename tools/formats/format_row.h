// format_row.h - what a file format gives calstool: one row of names, extensions and flags, and
// the steps that sniff, describe, read and write a file of it. Each format's folder fills its
// row's steps; the registry (tools/formats/registry.h) holds the rows, and nothing else in
// calstool names a format's steps.
//
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace calstool {

// The steps take these by reference only: a row's declaration needs none of their headers.
struct Failure;
struct Filter;
struct Image;

enum class Format { None, Cals1, Cals2, Ct4, Png, Pbm, Tiff, Pdf };

// What a row's format is and asks for.
enum : uint32_t {
    FORMAT_THROUGH_FILTER = 1u << 0,       // read and written by the filter, which also knows it by its header
    FORMAT_KEEPS_PERSPECTIVE = 1u << 1,    // written with the image's view perspective; every other format upright
    FORMAT_MULTI_PAGE = 1u << 2,           // a file of several pages, chosen by --page
    FORMAT_NEEDS_MODULE = 1u << 3,         // read and written through calstool's raster module
    FORMAT_DOCUMENT = 1u << 4,             // written from its inputs' own pages, one page an input
    FORMAT_HOLDS_NO_RESOLUTION = 1u << 5,  // a file never gives one: the default is assumed, and said
    FORMAT_TURNS_IN_BANDS = 1u << 6,       // written upright from the stored rows, a band of rows at a time
};

// What a read was asked for, and what it has to say beside the image.
struct ReadNotes {
    uint32_t page = 0;                  // in: the page asked for, from 1; 0 when none was
    std::vector<std::string> warnings;  // out: what the file holds that a reader should know
    Format format = Format::None;       // out: what a read through the filter found the file to be
};

// What info shows of a file, as the format's header parser gives it without decoding a pixel.
struct ImageFacts {
    Format format = Format::None;
    std::string formatName;   // "CALS Type 1", "PNG", "PGM"
    uint32_t formatCode = 0;  // the filter's format code; 0 for the formats outside the filter
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;  // of the file's pixels: bit depth times samples
    uint32_t xResolution = 0;   // dots per inch; 0: the file gives none, and convert takes kDefaultResolution
    uint32_t yResolution = 0;
    int32_t viewPerspective = 1;
    std::string compression;
    uint64_t imageSize = 0;  // the decoded bitonal bitmap, rows padded to 32 bits
    uint32_t pages = 1;
    std::vector<std::string> warnings;
};

// One format. A step that the format lacks is null: PDF is written only, and the filter's
// formats have no sniff of calstool's (the filter knows them by their headers).
struct FormatRow {
    Format format;
    const char* name;        // as --format and --to take it
    const char* aliases;     // other names --format takes, separated by spaces
    const char* extensions;  // with the dot, separated by spaces; the first is the one outputs get
    const char* title;       // for tables and messages
    uint32_t filterCode;     // FMT_ code when the filter writes it, else 0
    uint32_t flags;          // FORMAT_ flags
    bool builtIn;            // false for PNG or TIFF when calstool was built without their codecs (libpng
                             // and libtiff; on Windows the system's own, always there)

    // Whether the first count bytes of a file are this format's signature.
    bool (*sniff)(const uint8_t* bytes, size_t count);
    // The facts of page (from 1) of the file.
    Failure (*describe)(const Filter& filter, const std::string& path, uint32_t page, ImageFacts* facts);
    // The image of the page that notes asks for, in its stored rows with its view perspective.
    Failure (*read)(const Filter& filter, const std::string& path, uint64_t maxPixels, ReadNotes* notes, Image* image);
    // Writes image, upright unless the row keeps the perspective, to path whole or not at all;
    // the writer's own work (a PNG's deflate, a PBM's turn) takes up to threads threads. A row that
    // turns in bands gets the stored rows with their view perspective, every other row upright
    // ones or those of the perspective it keeps.
    Failure (*write)(const Filter& filter, const std::string& path, const Image& image, uint32_t threads,
                     std::vector<std::string>* warnings);
    // Why a file of the format at path gave no resolution ("no pHYs chunk in metres").
    std::string (*noResolution)(const std::string& path);
    // Success when this calstool can read and write the format now; null: always.
    Failure (*support)();

    bool has(uint32_t flag) const { return (flags & flag) != 0; }
};

}  // namespace calstool
