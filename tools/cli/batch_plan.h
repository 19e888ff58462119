/* SPDX-License-Identifier: MIT */
// batch_plan.h - the files of a batch and their output names, before anything is converted.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/batch.h"

namespace calstool {

struct BatchItem {
    std::string input;
    std::string output;
    bool walked = false;           // found in a folder: a file that is no image is skipped, not failed
    bool identified = false;       // format below already known (the plan had to look)
    Format format = Format::None;  // what the content says, once identified; None: no image
    Failure refused;               // refused before any conversion: its output taken by an earlier file
};

// The batch's files in order: each input file as given, then each input folder's files (with
// recursive) sorted by name, their outputs in the same place below the output folder; the output
// folder itself, when it lies inside an input folder, is not walked, nor are the new files that
// a killed save left beside their names. An output name that an
// earlier file of the batch takes is refused to the later one; of the files found in folders,
// those that are no image take no name. A folder that cannot be walked gives an item refused
// with the reason.
std::vector<BatchItem> planBatch(const Filter& filter, const BatchSettings& settings);

// What path's content is: an image format that calstool reads (PNG, TIFF and PBM by their
// signatures, CALS and CT4 when fltInfo takes the file), or None.
Format identifyImage(const Filter& filter, const std::string& path);

}  // namespace calstool
