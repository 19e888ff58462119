// tiff_g4_file.h - a TIFF of bilevel Group 4 pages, each one strip written as it is, laid out as
// libtiff lays out such a file (the strip first, then its directory and the directory's two
// resolutions), so that calstool's TIFF has the same bytes where it is written without libtiff.
//
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

namespace calstool::tiff {

// The file header: byte order "II", 42, and the first directory's offset.
inline constexpr uint32_t kFileHeaderBytes = 8;
inline constexpr uint32_t kAtFirstDirectory = 4;

// A page as its directory describes it.
struct G4Page {
    uint32_t width;
    uint32_t height;
    uint32_t xResolution;  // dots per inch
    uint32_t yResolution;
};

// Where a page's strip lies and which page of how many it is (a file of one page has no page
// number tags).
struct G4Placement {
    uint32_t stripOffset;
    uint32_t stripBytes;
    uint32_t pageIndex;
    uint32_t pageCount;
};

// The header of a file whose first directory is at firstDirectory.
std::vector<uint8_t> g4FileHeader(uint32_t firstDirectory);

// Where the directory of a page whose strip ends at stripEnd goes: the next even offset.
inline uint64_t g4DirectoryOffset(uint64_t stripEnd) { return (stripEnd + 1) & ~uint64_t{1}; }

// The directory, its next-directory offset set to next (0 for the last page), with the two
// resolutions after it, to be written at directoryOffset; the next page's strip follows it.
std::vector<uint8_t> g4Directory(const G4Page& page, const G4Placement& placement, uint32_t directoryOffset,
                                 uint32_t next);

// The bytes of the directory of this page, its resolutions included.
uint32_t g4DirectoryBytes(const G4Placement& placement);

}  // namespace calstool::tiff
