/* SPDX-License-Identifier: MIT */
// documents.h - calstool's PDF and TIFF output: a page for each input, in order, each upright at
// its resolution. Where no pixel must change, the G4 data of the input go in as the file holds
// them, once a load has decoded them; every other page is coded by the filter's codec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/filter_host.h"
#include "tools/host/results.h"

namespace calstool {

struct DocumentSettings {
    uint64_t maxPixels = kDefaultMaxPixels;
    int32_t dpi = 0;    // 0: each input's own resolution
    uint32_t page = 0;  // the page of each multi-page TIFF input, from 1; 0: every page
    bool pdfa = false;  // a PDF is PDF/A-2b
    std::string title;  // the PDF's title; empty: for PDF/A, the first input's name
    uint32_t threads = 1;  // for the turn of a page upright
};

// What an input has to say beside its page (a resolution assumed, a TIFF's other pages).
struct DocumentWarning {
    std::string file;
    std::string text;
};

// A failure with the file that it concerns: an input when reading failed, the output when
// writing did; and the inputs' warnings up to there.
struct DocumentFailure {
    Failure failure;
    std::string file;
    std::vector<DocumentWarning> warnings;
};

// A PDF of the inputs: the data of CALS Type 1 copied in every view perspective (the page's matrix
// turns them upright), every other page coded once, tiles and all. The file at output is replaced whole or not
// at all (tools/host/output_file.h): a failure leaves it as it was.
DocumentFailure writePdfDocument(const Filter& filter, const std::vector<std::string>& inputs,
                                 const std::string& output, const DocumentSettings& settings);

// A TIFF of a page for each input, each one strip of G4 data, upright: the data of a CALS Type 1
// file in view perspective 1 copied. Replaced whole or not at all, as the PDF.
DocumentFailure writeTiffDocument(const Filter& filter, const std::vector<std::string>& inputs,
                                  const std::string& output, const DocumentSettings& settings);

}  // namespace calstool
