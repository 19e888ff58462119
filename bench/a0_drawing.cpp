// SPDX-License-Identifier: MIT
// a0_drawing.cpp - writes the large drawing that bench/compare times when the sample pages are
// absent: an A0 sheet at 400 dpi (13244 x 18724 pixels) made of eight of calstool's A3 sample
// sheets, each turned a quarter to landscape, two across and four down, as a raw PBM.
//
// usage: a0_drawing OUT.pbm
#include <algorithm>
#include <cstdio>

#include "host/fax.h"
#include "tools/host/drawing.h"
#include "tools/host/image.h"

namespace {

constexpr int32_t kDpi = 400;
constexpr int32_t kSheetWidth = 13244;   // 841 mm at 400 dpi
constexpr int32_t kSheetHeight = 18724;  // 1189 mm at 400 dpi
constexpr int32_t kColumns = 2;
constexpr int32_t kRows = 4;

// Copies the rows of part into sheet with its top left corner at (left, top); left is a multiple
// of 8, so whole bytes move. Black pixels are added to what the sheet holds.
void place(const calstool::Image& part, int32_t left, int32_t top, calstool::Image* sheet) {
    size_t partBytes = static_cast<size_t>((part.width + 7) / 8);
    size_t firstByte = static_cast<size_t>(left / 8);
    for (int32_t y = 0; y < part.height && top + y < sheet->height; y++) {
        const uint8_t* from = part.row(y);
        uint8_t* to = sheet->row(top + y) + firstByte;
        size_t bytes = std::min(partBytes, sheet->stride - firstByte);
        for (size_t i = 0; i < bytes; i++) to[i] |= from[i];
    }
}

bool writePbm(const char* path, const calstool::Image& image) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    bool ok = std::fprintf(file, "P4\n%d %d\n", image.width, image.height) > 0;
    size_t rowBytes = static_cast<size_t>((image.width + 7) / 8);
    for (int32_t y = 0; ok && y < image.height; y++) ok = std::fwrite(image.row(y), 1, rowBytes, file) == rowBytes;
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: a0_drawing OUT.pbm\n");
        return 2;
    }
    calstool::Image portrait;
    calstool::Image landscape;
    calstool::Image sheet;
    if (!calstool::makeSampleDrawing(kDpi, &portrait)) return 1;
    // Perspective 8 stores the page's columns as rows: made upright, the A3 sheet lies on its side.
    portrait.viewPerspective = 8;
    if (!calstool::makeUpright(portrait, &landscape, faxThreadCount())) return 1;
    if (!calstool::allocateImage(&sheet, kSheetWidth, kSheetHeight)) return 1;
    int32_t columnStep = (kSheetWidth / kColumns) / 8 * 8;
    int32_t marginY = (kSheetHeight - kRows * landscape.height) / 2;
    for (int32_t row = 0; row < kRows; row++)
        for (int32_t column = 0; column < kColumns; column++)
            place(landscape, 8 + column * columnStep, marginY + row * landscape.height, &sheet);
    if (!writePbm(argv[1], sheet)) {
        std::fprintf(stderr, "a0_drawing: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
