// tiff_rules.h - what a TIFF directory's Orientation and resolution tags mean for a page: the one
// rule of info's reading of the directories and of the reads through libtiff.
//
// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>
#include <cstdint>

namespace calstool::tiff {

// The ResolutionUnit tag's values.
inline constexpr double kUnitNone = 1;
inline constexpr double kUnitInch = 2;
inline constexpr double kUnitCentimetre = 3;

// The Orientation tag (row 0 side, column 0 side) as the view perspective that places the
// stored rows the same way: TIFF numbers left-top 5 and right-bottom 7 the other way round. A
// value outside 1 to 8 is read as the default, 1.
inline int32_t perspectiveFromOrientation(double orientation) {
    static const int32_t kPerspectives[9] = {1, 1, 2, 3, 4, 7, 6, 5, 8};
    return orientation >= 1 && orientation <= 8 ? kPerspectives[static_cast<int>(orientation)] : 1;
}

// A resolution tag's value in whole dots per inch, by the ResolutionUnit tag's value (taken as
// the number the file holds, which need not be whole); 0 when it is no resolution that a page can
// have, or has no absolute unit (calstool then takes its default).
inline int32_t dotsPerInch(double value, double unit) {
    double dpi = unit == kUnitCentimetre ? value * 2.54 : value;
    if (unit == kUnitNone || !(dpi >= 1 && dpi <= 1000000)) return 0;
    return static_cast<int32_t>(std::lround(dpi));
}

}  // namespace calstool::tiff
