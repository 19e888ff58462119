// formats.h - the file formats calstool reads and writes, by name and by extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace calstool {

enum class Format { None, Cals1, Cals2, Ct4, Png, Pbm, Tiff, Pdf };

struct FormatEntry {
    Format format;
    const char* name;       // as --format and --to take it
    const char* extension;  // the one calstool gives its outputs, with the dot
    uint32_t filterCode;    // FMT_ code when the filter writes it, else 0
    const char* title;      // for tables and messages
    bool builtIn;           // false for PNG or TIFF when calstool was built without libpng or libtiff
};

// The entry of a format; None has an entry too, named "none".
const FormatEntry& formatEntry(Format format);

// The format whose FMT_ code the filter reports; None for a code the filter does not write.
Format formatFromFilterCode(uint32_t formatCode);

// The format's name for messages, such as "CALS Type 1"; "unknown" for a code the filter does not write.
const char* filterFormatName(uint32_t formatCode);
// "cals1", "cals2", "ct4", "png", "pbm", "tiff", "pdf" (and "tif", "cals", "ct2", "ct1" as aliases);
// None for anything else.
Format formatFromName(const std::string& name);

// By the file's extension, case-insensitive: .cal/.ct1, .ct2, .ct4, .png, .pbm, .tif/.tiff, .pdf.
Format formatFromExtension(const std::string& path);

// "cals1|cals2|ct4|png|pbm|tiff|pdf", for help texts.
std::string formatNameList();

// Every format but None, in the order of the help texts: cals1, cals2, ct4, png, pbm, tiff, pdf.
// PDF is written only.
std::vector<Format> allFormats();

// What the first bytes of a file say it is: Png, Tiff or Pbm (for PBM, PGM and PPM) by their
// signatures, otherwise
// None (left to the filter, which knows CALS and CT4 by their headers).
Format sniffFormat(const uint8_t* bytes, size_t count);

}  // namespace calstool
