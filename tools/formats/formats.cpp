// formats.cpp - the one table of formats.
#include "tools/formats/formats.h"

#include <cctype>
#include <cstring>

#include "host/records.h"

namespace calstool {

namespace {

// PNG and TIFF come from libpng and libtiff, which a Windows build may lack; the filter's
// formats and PBM are always there.
#if CALS_TOOL_HAVE_PNG
constexpr bool kHavePng = true;
#else
// Without the codec the format keeps its row, so its name and extension still resolve; only
// builtIn turns false.
constexpr bool kHavePng = false;
#endif
#if CALS_TOOL_HAVE_TIFF
constexpr bool kHaveTiff = true;
#else
constexpr bool kHaveTiff = false;
#endif

// The None row must stay first, because formatEntry falls back to kFormats[0]. The order of the
// rest is the order that formatNameList and allFormats give out. A filterCode of 0 marks a format
// that has no FMT_ code.
constexpr FormatEntry kFormats[] = {
    {Format::None, "none", "", 0, "none", false},
    {Format::Cals1, "cals1", ".cal", FMT_CALS_TYPE1, "CALS Type 1", true},
    {Format::Cals2, "cals2", ".ct2", FMT_CALS_TYPE2, "CALS Type 2", true},
    {Format::Ct4, "ct4", ".ct4", FMT_CT4, "CT4", true},
    {Format::Png, "png", ".png", 0, "PNG", kHavePng},
    {Format::Pbm, "pbm", ".pbm", 0, "PBM", true},
    {Format::Tiff, "tiff", ".tif", 0, "TIFF", kHaveTiff},
    {Format::Pdf, "pdf", ".pdf", 0, "PDF", true},
};

struct Alias {
    const char* text;
    Format format;
};

// Keys are compared with lowered input, so a spelling with a capital here would never match.
// "none" has no entry, though kFormats has a row of that name.
constexpr Alias kNames[] = {
    {"cals1", Format::Cals1}, {"cals", Format::Cals1}, {"ct1", Format::Cals1}, {"cals2", Format::Cals2},
    {"ct2", Format::Cals2},   {"ct4", Format::Ct4},    {"png", Format::Png},   {"pbm", Format::Pbm},
    {"tiff", Format::Tiff},   {"tif", Format::Tiff},   {"pdf", Format::Pdf},
};

constexpr Alias kExtensions[] = {
    {".cal", Format::Cals1}, {".ct1", Format::Cals1}, {".ct2", Format::Cals2}, {".ct4", Format::Ct4},
    {".png", Format::Png},   {".pbm", Format::Pbm},   {".tif", Format::Tiff},  {".tiff", Format::Tiff},
    {".pdf", Format::Pdf},
};

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// above 127 can be.
std::string lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

const FormatEntry& formatEntry(Format format) {
    for (const FormatEntry& entry : kFormats)
        if (entry.format == format) return entry;
    return kFormats[0];
}

const char* filterFormatName(uint32_t formatCode) {
    Format format = formatFromFilterCode(formatCode);
    // None is tested first because its own row's title is "none", not "unknown".
    return format == Format::None ? "unknown" : formatEntry(format).title;
}

Format formatFromFilterCode(uint32_t formatCode) {
    // Several rows share filterCode 0, so 0 is ruled out as a match whatever the row order.
    for (const FormatEntry& entry : kFormats)
        if (entry.filterCode != 0 && entry.filterCode == formatCode) return entry.format;
    return Format::None;
}

Format formatFromName(const std::string& name) {
    std::string key = lowered(name);
    for (const Alias& alias : kNames)
        if (key == alias.text) return alias.format;
    return Format::None;
}

Format formatFromExtension(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    // A dot before the last separator belongs to a directory: in "scans.d/page" the dot is at 5
    // and the slash at 7, so the file has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::None;
    // The text from the last dot on, dot included: "a.b.TIF" gives ".tif".
    std::string extension = lowered(path.substr(dot));
    for (const Alias& alias : kExtensions)
        if (extension == alias.text) return alias.format;
    return Format::None;
}

std::string formatNameList() {
    std::string list;
    for (const FormatEntry& entry : kFormats) {
        if (entry.format == Format::None) continue;
        if (!list.empty()) list += "|";
        list += entry.name;
    }
    return list;
}

std::vector<Format> allFormats() {
    std::vector<Format> formats;
    // Formats whose builtIn is false are listed too, so a caller that needs the codec has to check
    // the entry.
    for (const FormatEntry& entry : kFormats)
        if (entry.format != Format::None) formats.push_back(entry.format);
    return formats;
}

Format sniffFormat(const uint8_t* bytes, size_t count) {
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const uint8_t kTiffLittle[4] = {'I', 'I', 42, 0};
    static const uint8_t kTiffBig[4] = {'M', 'M', 0, 42};
    static const uint8_t kBigTiffLittle[4] = {'I', 'I', 43, 0};
    static const uint8_t kBigTiffBig[4] = {'M', 'M', 0, 43};
    // Each count test comes before its memcmp, so a short or empty file is never read past its end
    // and falls through to None.
    if (count >= 8 && std::memcmp(bytes, kPngSignature, 8) == 0) return Format::Png;
    // Both byte orders are matched, for classic TIFF (42) and BigTIFF (43).
    if (count >= 4 && (std::memcmp(bytes, kTiffLittle, 4) == 0 || std::memcmp(bytes, kTiffBig, 4) == 0 ||
                       std::memcmp(bytes, kBigTiffLittle, 4) == 0 || std::memcmp(bytes, kBigTiffBig, 4) == 0))
        return Format::Tiff;
    // The Netpbm family, read by the PBM reader: PBM (P1, P4), PGM (P2, P5), PPM (P3, P6); the
    // magic, then white space or a comment.
    if (count >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
        (std::isspace(bytes[2]) || bytes[2] == '#'))
        return Format::Pbm;
    return Format::None;
}

}  // namespace calstool
