// pdf_document.h - calstool's PDF output: a page for each input, in order, each upright at its
// resolution. The G4 data of CALS and CT4 inputs go in as the files hold them, once a load has
// decoded them; every other input is coded by the filter's codec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/filter_host.h"
#include "tools/results.h"

namespace calstool {

struct PdfSettings {
    uint64_t maxPixels = kDefaultMaxPixels;
    int32_t dpi = 0;  // 0: each input's own resolution
};

// A failure with the file that it concerns: an input when reading failed, the output when
// writing did.
struct DocumentFailure {
    Failure failure;
    std::string file;
};

// Writes output from inputs. A failed write leaves no new file behind.
DocumentFailure writePdfDocument(const Filter& filter, const std::vector<std::string>& inputs,
                                 const std::string& output, const PdfSettings& settings);

}  // namespace calstool
