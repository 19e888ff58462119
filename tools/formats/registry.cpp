// SPDX-License-Identifier: MIT
// registry.cpp - the one list of formats: a row each, from the format's own folder.
#include "tools/formats/registry.h"

#include <cctype>
#include <cstring>

#include "tools/formats/cals/cals_format.h"
#include "tools/formats/pbm/pbm_format.h"
#include "tools/formats/pdf/pdf_format.h"
#include "tools/formats/png/png_format.h"
#include "tools/formats/tiff/tiff_format.h"
#include "tools/host/results.h"

namespace calstool {

namespace {

// A row laid out by kind of field: names, code and flags, then the steps.
// clang-format off
const FormatRow kNoFormat = {
    Format::None, "none", "", "", "none", 0, 0, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
// clang-format on

// In the order of the help texts.
const FormatRow* const kRows[] = {
    &kCals1Format, &kCals2Format, &kCt4Format, &kPngFormat, &kPbmFormat, &kTiffFormat, &kPdfFormat,
};

std::string lowered(const std::string& text) {
    std::string out = text;
    // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a
    // byte of a UTF-8 name can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether word is one of the space-separated words of list.
bool listHolds(const char* list, const std::string& word) {
    // Whole words only: in ".tif .tiff", ".ti" matches nothing, because sizes are compared first;
    // that also keeps memcmp inside both texts. An empty list gives false. The comparison is
    // exact, so callers pass word through lowered, and the rows must hold lower case.
    size_t length = word.size();
    for (const char* at = list; *at;) {
        const char* end = std::strchr(at, ' ');
        size_t size = end ? static_cast<size_t>(end - at) : std::strlen(at);
        if (size == length && std::memcmp(at, word.data(), length) == 0) return true;
        if (!end) break;
        at = end + 1;
    }
    return false;
}

}  // namespace

const std::vector<const FormatRow*>& formatRows() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::vector<const FormatRow*> rows(std::begin(kRows), std::end(kRows));
    return rows;
}

const FormatRow& formatRow(Format format) {
    for (const FormatRow* row : kRows)
        if (row->format == format) return *row;
    // kNoFormat stays out of kRows, so no search or list can yield it; callers get a row to read
    // even for None.
    return kNoFormat;
}

Format formatFromFilterCode(uint32_t formatCode) {
    // A filterCode of 0 marks a row without a code, as TIFF's does; without the first test, code 0
    // would find such a row.
    for (const FormatRow* row : kRows)
        if (row->filterCode != 0 && row->filterCode == formatCode) return row->format;
    return Format::None;
}

const char* filterFormatName(uint32_t formatCode) {
    Format format = formatFromFilterCode(formatCode);
    return format == Format::None ? "unknown" : formatRow(format).title;
}

Format formatFromName(const std::string& name) {
    std::string key = lowered(name);
    for (const FormatRow* row : kRows)
        if (key == row->name || listHolds(row->aliases, key)) return row->format;
    return Format::None;
}

Format formatFromExtension(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    // A dot before the last separator belongs to a folder: in "a.b/scan" the dot is at 1 and the
    // slash at 3, so the file has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::None;
    std::string extension = lowered(path.substr(dot));
    for (const FormatRow* row : kRows)
        if (listHolds(row->extensions, extension)) return row->format;
    return Format::None;
}

std::string formatExtension(Format format) {
    const char* extensions = formatRow(format).extensions;
    // For ".tif .tiff" the space is at index 4, which gives ".tif"; a list of one word is returned
    // whole.
    const char* end = std::strchr(extensions, ' ');
    return end ? std::string(extensions, end) : std::string(extensions);
}

std::string formatNameList() {
    std::string list;
    for (const FormatRow* row : kRows) {
        if (!list.empty()) list += "|";
        list += row->name;
    }
    return list;
}

std::string formatChoiceList() {
    std::string list;
    size_t count = std::size(kRows);
    for (size_t i = 0; i < count; i++) {
        // With seven rows, " or " comes only before index 6, and ", " before indexes 1 to 5.
        if (i > 0) list += i + 1 == count ? " or " : ", ";
        list += kRows[i]->name;
    }
    return list;
}

std::vector<Format> allFormats() {
    std::vector<Format> formats;
    for (const FormatRow* row : kRows) formats.push_back(row->format);
    return formats;
}

Format sniffFormat(const uint8_t* bytes, size_t count) {
    // Rows without a sniff step are passed over; the first match in kRows order wins.
    for (const FormatRow* row : kRows)
        if (row->sniff && row->sniff(bytes, count)) return row->format;
    return Format::None;
}

Failure formatSupport(Format format) {
    const FormatRow& row = formatRow(format);
    // The row's own check comes before builtIn, since it can give the reason for a failure. None
    // has neither, and so ends as an unknown format.
    if (row.support) return row.support();
    if (row.builtIn) return {};
    return {TOOL_ERR_UNKNOWN_FORMAT, {}};
}

}  // namespace calstool
