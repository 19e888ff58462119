/* SPDX-License-Identifier: MIT */
// drawing.h - a few raster primitives and the demo's sample drawing.
#pragma once

#include <cstdint>
#include <string>

#include "tools/host/image.h"

namespace calstool {

// Every primitive clips to the image.
void fillRectangle(Image* image, int32_t left, int32_t top, int32_t right, int32_t bottom);  // inclusive
void drawLine(Image* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t thickness);
void drawFrame(Image* image, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t thickness);
void drawRing(Image* image, int32_t centreX, int32_t centreY, int32_t radius, int32_t thickness);
void fillDisc(Image* image, int32_t centreX, int32_t centreY, int32_t radius);
// Capital letters, digits, space and ". : - /" in a 5 x 7 pixel font, each font pixel scale
// pixels wide; other characters are drawn as blanks. Returns the x after the text.
int32_t drawText(Image* image, int32_t x, int32_t y, const std::string& text, int32_t scale);

// An engineering-style sheet of about A3 (297 x 420 mm) at the given resolution: a border with
// zone marks, a flange with bolt holes and centre lines, a hatched section, a star of lines,
// dimension lines, notes and a title block.
bool makeSampleDrawing(int32_t dpi, Image* image);

}  // namespace calstool
