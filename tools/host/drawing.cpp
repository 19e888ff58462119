// SPDX-License-Identifier: MIT
// drawing.cpp - raster primitives on packed 1-bit rows, and the demo's sample drawing.
#include "tools/host/drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace calstool {

namespace {

// Sets pixels left..right (inclusive) of row y, whole bytes at a time in the middle.
void fillSpan(Image* image, int32_t y, int32_t left, int32_t right) {
    // Rows off the image are dropped before row(y) is asked for, so callers may pass any y.
    if (y < 0 || y >= image->height) return;
    left = std::max(left, 0);
    // Clamping to width - 1 also keeps any bits past the last pixel of the row unset.
    right = std::min(right, image->width - 1);
    if (left > right) return;
    uint8_t* row = image->row(y);
    int32_t firstByte = left >> 3;
    int32_t lastByte = right >> 3;
    // Pixel 0 of a byte is its highest bit. For left = 10 and right = 13, both in byte 1,
    // firstMask is 0xFF >> 2 = 0x3F and lastMask is 0xFF << 2 = 0xFC. Their intersection 0x3C is
    // exactly pixels 10 to 13.
    uint8_t firstMask = static_cast<uint8_t>(0xFF >> (left & 7));
    uint8_t lastMask = static_cast<uint8_t>(0xFF << (7 - (right & 7)));
    // Within one byte both masks must apply together; setting them one after the other would fill
    // the whole byte.
    if (firstByte == lastByte) {
        row[firstByte] |= firstMask & lastMask;
        return;
    }
    row[firstByte] |= firstMask;
    // Covers only the bytes strictly between the two ends, and nothing when those are neighbours.
    std::fill(row + firstByte + 1, row + lastByte, static_cast<uint8_t>(0xFF));
    row[lastByte] |= lastMask;
}

// The 5 x 7 font: seven rows per glyph, top first, the leftmost pixel in bit 4.
struct Glyph {
    char character;
    uint8_t rows[7];
};

// Space has no entry: findGlyph returns null for it and drawText leaves a gap.
constexpr Glyph kFont[] = {
    {'A', {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'B', {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110}},
    {'C', {0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110}},
    {'D', {0b11110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b11110}},
    {'E', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111}},
    {'F', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'G', {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111}},
    {'H', {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'I', {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'J', {0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100}},
    {'K', {0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001}},
    {'L', {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111}},
    {'M', {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001}},
    {'N', {0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001}},
    {'O', {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'P', {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'Q', {0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101}},
    {'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
    {'S', {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110}},
    {'T', {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
    {'U', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'V', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100}},
    {'W', {0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010}},
    {'X', {0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001}},
    {'Y', {0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100, 0b00100}},
    {'Z', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111}},
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {'.', {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b01100}},
    {':', {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b01100, 0b00000}},
    {'-', {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000}},
    {'/', {0b00000, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b00000}},
};

// The match is exact, so a lower-case letter gives null just as an unsupported sign does.
const Glyph* findGlyph(char character) {
    for (const Glyph& glyph : kFont)
        if (glyph.character == character) return &glyph;
    return nullptr;
}

// A small deterministic generator, so that every demo draws the same sheet.
struct Random {
    // Unsigned, so the multiplication in next() wraps modulo 2^32 by definition.
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped. The result stays below 2^24.
        return state >> 8;
    }
    // Gives 0 to limit - 1. The limit must be above zero, since it is the divisor.
    int32_t below(int32_t limit) { return static_cast<int32_t>(next() % static_cast<uint32_t>(limit)); }
};

// Millimetres on the sheet to pixels.
struct Sheet {
    int32_t dpi;
    // Rounds to the nearest pixel, so thin measures can become 0: 0.25 mm is 2 pixels at 200 dpi
    // but 0 at 40 dpi. Callers therefore raise pen widths and text scales to 1, or leave that to
    // the primitives.
    int32_t px(double millimetres) const { return static_cast<int32_t>(std::lround(millimetres * dpi / 25.4)); }
};

// Walks along the line by distance and turns each dash's two ends into points by their share of
// the length. With length 40, dash 12 and gap 3 the dashes cover 0-12, 15-27 and 30-40. The sum
// dash + gap must be above zero, as the loop advances by it.
void drawDashedLine(Image* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t thickness, int32_t dash,
                    int32_t gap) {
    double length = std::hypot(x1 - x0, y1 - y0);
    // Coinciding ends draw nothing, and the divisions by length below never see zero.
    if (length < 1) return;
    for (double at = 0; at < length; at += dash + gap) {
        // The last dash is cut at the end point instead of running past it.
        double end = std::min(length, at + dash);
        drawLine(image, x0 + static_cast<int32_t>((x1 - x0) * at / length),
                 y0 + static_cast<int32_t>((y1 - y0) * at / length),
                 x0 + static_cast<int32_t>((x1 - x0) * end / length),
                 y0 + static_cast<int32_t>((y1 - y0) * end / length), thickness);
    }
}

// The angle points from the tip back along the shaft, not the way the arrow points. The two barbs
// lie 0.35 radians, about 20 degrees, to either side of it.
void drawArrowHead(Image* image, int32_t tipX, int32_t tipY, double angle, int32_t length, int32_t thickness) {
    for (double side : {-0.35, 0.35}) {
        drawLine(image, tipX, tipY, tipX + static_cast<int32_t>(std::cos(angle + side) * length),
                 tipY + static_cast<int32_t>(std::sin(angle + side) * length), thickness);
    }
}

// A horizontal dimension line from x0 to x1 at y, with its value written above the middle.
void drawDimension(Image* image, const Sheet& sheet, int32_t x0, int32_t x1, int32_t y, const std::string& value) {
    // The value is only written, not measured from x0 and x1, so the caller must keep the text in
    // step with the distance.
    int32_t thin = std::max(1, sheet.px(0.25));
    drawLine(image, x0, y, x1, y, thin);
    drawLine(image, x0, y - sheet.px(4), x0, y + sheet.px(4), thin);
    drawLine(image, x1, y - sheet.px(4), x1, y + sheet.px(4), thin);
    // Angle 0 sends the left head's barbs to the right and pi sends the right head's barbs to the
    // left, so both tips point outwards at the end strokes.
    drawArrowHead(image, x0, y, 0.0, sheet.px(4), thin);
    drawArrowHead(image, x1, y, 3.14159265, sheet.px(4), thin);
    int32_t scale = std::max(1, sheet.px(0.5));
    // Must match drawText's advance of six font pixels per character: "160" at scale 4 is 3 * 6 *
    // 4 = 72 pixels wide.
    int32_t width = static_cast<int32_t>(value.size()) * 6 * scale;
    // The glyphs are seven font pixels high, so taking off 7 * scale puts their lower edge 2 mm
    // above the line.
    drawText(image, (x0 + x1 - width) / 2, y - sheet.px(2) - 7 * scale, value, scale);
}

// Lines of made-up words, like the notes of a drawing.
void drawNotes(Image* image, const Sheet& sheet, int32_t left, int32_t top, int32_t right, int32_t lines) {
    // E, A, I, O, N, R, S and T stand here three times and so come up three times as often as the
    // others. Every letter used must have a glyph in kFont, or it would leave a hole in a word.
    static const char kLetters[] = "ABCDEFGHIJKLMNOPRSTUVWEEAAIIOONNRRSSTT";
    Random random{20240601};
    int32_t scale = std::max(1, sheet.px(0.35));
    // Seven font pixels of glyph and four of space between lines.
    int32_t lineHeight = 11 * scale;
    for (int32_t line = 0; line < lines; line++) {
        int32_t y = top + line * lineHeight;
        // The number's width varies, so the first word starts from the x that drawText returns.
        int32_t x = drawText(image, left, y, std::to_string(line + 1) + ".", scale) + 2 * scale;
        for (;;) {
            std::string word;
            // Words have 2 to 9 letters.
            int32_t letters = 2 + random.below(8);
            // The - 1 leaves out the string's terminating zero.
            for (int32_t i = 0; i < letters; i++) word.push_back(kLetters[random.below(sizeof kLetters - 1)]);
            // A word that would cross the right edge ends the line and is thrown away, not carried
            // over. The next line goes on with the generator's following numbers.
            if (x + static_cast<int32_t>(word.size()) * 6 * scale > right) break;
            x = drawText(image, x, y, word, scale) + 6 * scale;
        }
    }
}

// Draws two nested frames 5 mm apart; the strip between them holds the zone marks and labels. The
// left margin is 20 mm, the others 10 mm.
void drawBorder(Image* image, const Sheet& sheet) {
    int32_t left = sheet.px(20);
    int32_t top = sheet.px(10);
    // Frame coordinates are inclusive, hence the - 1: the last pixel column is width - 1.
    int32_t right = image->width - 1 - sheet.px(10);
    int32_t bottom = image->height - 1 - sheet.px(10);
    drawFrame(image, left, top, right, bottom, sheet.px(0.7));
    drawFrame(image, left - sheet.px(5), top - sheet.px(5), right + sheet.px(5), bottom + sheet.px(5), sheet.px(0.25));
    // Zone marks every 50 mm, each zone numbered across and lettered down in its middle.
    int32_t scale = std::max(1, sheet.px(0.5));
    // The loops below step by this, so it must come out above zero.
    int32_t zone = sheet.px(50);
    for (int32_t x = left + zone; x < right; x += zone) {
        drawLine(image, x, top - sheet.px(5), x, top, sheet.px(0.35));
        drawLine(image, x, bottom, x, bottom + sheet.px(5), sheet.px(0.35));
    }
    for (int32_t column = 0; left + column * zone < right; column++) {
        // The last zone may be cut short by the frame, and its label then goes to the middle of
        // what is left. In millimetres, with left at 20 and right at 287, the sixth zone starts at
        // 270: a full zone's middle would be 295, the remaining part's is 278, and the smaller one
        // is taken.
        int32_t middle = std::min(left + column * zone + zone / 2, (left + column * zone + right) / 2);
        // Half of a character's six-pixel advance, which centres a one-digit number on the zone.
        drawText(image, middle - 3 * scale, top - sheet.px(4), std::to_string(column + 1), scale);
    }
    for (int32_t y = top + zone; y < bottom; y += zone) {
        drawLine(image, left - sheet.px(5), y, left, y, sheet.px(0.35));
        drawLine(image, right, y, right + sheet.px(5), y, sheet.px(0.35));
    }
    for (int32_t row = 0; top + row * zone < bottom; row++) {
        int32_t middle = std::min(top + row * zone + zone / 2, (top + row * zone + bottom) / 2);
        drawText(image, left - sheet.px(4), middle - 3 * scale, std::string(1, static_cast<char>('A' + row)), scale);
    }
}

// Draws the flange around (cx, cy) from fixed radii in millimetres; the bolt circle's 68 lies
// between the rings at 55 and 80.
void drawFlange(Image* image, const Sheet& sheet, int32_t cx, int32_t cy) {
    int32_t thick = sheet.px(0.7);
    int32_t thin = std::max(1, sheet.px(0.25));
    drawRing(image, cx, cy, sheet.px(80), thick);
    drawRing(image, cx, cy, sheet.px(55), thick);
    drawRing(image, cx, cy, sheet.px(25), thick);
    drawRing(image, cx, cy, sheet.px(68), thin);  // the bolt circle
    for (int32_t hole = 0; hole < 8; hole++) {
        // The eight holes are 45 degrees apart and start at 22.5, so they straddle the centre
        // lines and none lies on one.
        double angle = hole * 3.14159265 / 4 + 3.14159265 / 8;
        // Uses the same radius as the bolt circle above; the two must change together for the
        // holes to stay on it.
        int32_t hx = cx + static_cast<int32_t>(std::lround(std::cos(angle) * sheet.px(68)));
        int32_t hy = cy + static_cast<int32_t>(std::lround(std::sin(angle) * sheet.px(68)));
        drawRing(image, hx, hy, sheet.px(6), thick);
        fillDisc(image, hx, hy, sheet.px(1.2));
    }
    // The centre lines reach 90 mm from the centre, 10 mm past the outer ring.
    drawDashedLine(image, cx - sheet.px(90), cy, cx + sheet.px(90), cy, thin, sheet.px(12), sheet.px(3));
    drawDashedLine(image, cx, cy - sheet.px(90), cx, cy + sheet.px(90), thin, sheet.px(12), sheet.px(3));
    // "160" is the outer ring's diameter in millimetres, twice the radius of 80, and must follow
    // it. At 95 mm the line clears the end of the vertical centre line.
    drawDimension(image, sheet, cx - sheet.px(80), cx + sheet.px(80), cy + sheet.px(95), "160");
}

void drawSection(Image* image, const Sheet& sheet, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    int32_t thick = sheet.px(0.7);
    int32_t thin = std::max(1, sheet.px(0.25));
    drawFrame(image, left, top, right, bottom, thick);
    // The bore takes the middle fifth of the width: for a section 220 mm wide it runs from 88 to
    // 132 mm.
    int32_t boreLeft = left + (right - left) * 2 / 5;
    int32_t boreRight = left + (right - left) * 3 / 5;
    drawFrame(image, boreLeft, top, boreRight, bottom, thick);
    // Hatching at 45 degrees on both sides of the bore, 3 mm apart.
    int32_t height = bottom - top;
    // start is the x at which a hatch line meets the bottom edge; from there it climbs one pixel
    // per pixel to the right. Beginning a full height left of the section brings in the lines that
    // enter through its left side.
    for (int32_t start = left - height; start < right; start += sheet.px(3)) {
        for (auto [from, to] : {std::pair{left, boreLeft}, std::pair{boreRight, right}}) {
            // Each line is clipped to one side of the bore, and y follows from the clipped x. With
            // from = 100, height = 50 and start = 80, the line enters at x0 = 100, 20 pixels above
            // the bottom, and reaches the top at x1 = 130 if the side extends that far.
            int32_t x0 = std::max(start, from);
            int32_t x1 = std::min(start + height, to);
            // This hatch line does not cross this side at all.
            if (x0 >= x1) continue;
            drawLine(image, x0, bottom - (x0 - start), x1, bottom - (x1 - start), thin);
        }
    }
    // The text holds for the 220 mm width that makeSampleDrawing passes, from 45 to 265 mm.
    drawDimension(image, sheet, left, right, bottom + sheet.px(12), "220");
}

void drawStar(Image* image, const Sheet& sheet, int32_t cx, int32_t cy, int32_t radius) {
    int32_t thin = std::max(1, sheet.px(0.25));
    for (int32_t ray = 0; ray < 48; ray++) {
        // Steps of 7.5 degrees, so 48 rays make the full turn.
        double angle = ray * 3.14159265 / 24;
        drawLine(image, cx, cy, cx + static_cast<int32_t>(std::cos(angle) * radius),
                 cy + static_cast<int32_t>(std::sin(angle) * radius), thin);
    }
    // Multiplying before dividing lets the fourth ring have exactly the given radius: 30 gives 7,
    // 15, 22 and 30.
    for (int32_t ring = 1; ring <= 4; ring++) drawRing(image, cx, cy, radius * ring / 4, thin);
}

void drawTitleBlock(Image* image, const Sheet& sheet, int32_t dpi) {
    // The same corner as the inner frame in drawBorder, so the block sits flush in it; change the
    // margins in both places.
    int32_t right = image->width - 1 - sheet.px(10);
    int32_t bottom = image->height - 1 - sheet.px(10);
    int32_t left = right - sheet.px(180);
    int32_t top = bottom - sheet.px(56);
    int32_t thick = sheet.px(0.7);
    int32_t thin = std::max(1, sheet.px(0.35));
    drawFrame(image, left, top, right, bottom, thick);
    int32_t rowHeight = sheet.px(14);
    // Rounding can let a fourth rule through: at 200 dpi the block is 441 pixels high and a row
    // 110, so 440 is still inside. That rule falls within the thick bottom edge and does not show.
    for (int32_t y = top + rowHeight; y < bottom; y += rowHeight) drawLine(image, left, y, right, y, thin);
    int32_t split = left + sheet.px(110);
    drawLine(image, split, top, split, bottom, thin);
    // In millimetres, large text is 7 high; with the 3 of padding it fits the 14 of a row.
    int32_t large = std::max(1, sheet.px(1.0));
    int32_t small = std::max(1, sheet.px(0.5));
    int32_t pad = sheet.px(3);
    drawText(image, left + pad, top + pad, "CALSFILTER", large);
    drawText(image, left + pad, top + rowHeight + pad, "DEMO DRAWING", large);
    drawText(image, left + pad, top + 2 * rowHeight + pad, "TYPE 1 / TYPE 2 / CT4", small);
    drawText(image, left + pad, top + 3 * rowHeight + pad, "G4 COMPRESSED BITONAL", small);
    drawText(image, split + pad, top + pad, "SHEET 1 OF 1", small);
    drawText(image, split + pad, top + rowHeight + pad, "SCALE 1:1", small);
    drawText(image, split + pad, top + 2 * rowHeight + pad, "SIZE A3", small);
    drawText(image, split + pad, top + 3 * rowHeight + pad, std::to_string(dpi) + " DPI", small);
}

}  // namespace

// Clamps the rows here and leaves the columns to fillSpan. Both edges are inclusive, and a
// rectangle whose bottom is above its top, or right before its left, draws nothing.
void fillRectangle(Image* image, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    for (int32_t y = std::max(top, 0); y <= std::min(bottom, image->height - 1); y++) fillSpan(image, y, left, right);
}

// Bresenham's line, with a square pen of thickness pixels at every step.
void drawLine(Image* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t thickness) {
    thickness = std::max(thickness, 1);
    // An even thickness cannot be centred, so the extra pixel goes right and down: 4 gives one
    // pixel before and two after.
    int32_t before = (thickness - 1) / 2;
    int32_t after = thickness - 1 - before;
    int32_t dx = std::abs(x1 - x0);
    // Kept negative so that one error term serves every slope and direction. From (0,0) to (3,1),
    // dx = 3, dy = -1 and error starts at 2; the points visited are (0,0), (1,0), (2,1) and (3,1).
    int32_t dy = -std::abs(y1 - y0);
    int32_t stepX = x0 < x1 ? 1 : -1;
    int32_t stepY = y0 < y1 ? 1 : -1;
    int32_t error = dx + dy;
    for (;;) {
        fillRectangle(image, x0 - before, y0 - before, x0 + after, y0 + after);
        // Tested after drawing, so the end point is included and a line of no length still leaves
        // one pen mark.
        if (x0 == x1 && y0 == y1) break;
        // Taken once, before either step changes error: both tests must judge the same value, and
        // when both pass the step is diagonal.
        int32_t doubled = 2 * error;
        if (doubled >= dy) {
            error += dy;
            x0 += stepX;
        }
        if (doubled <= dx) {
            error += dx;
            y0 += stepY;
        }
    }
}

void drawFrame(Image* image, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t thickness) {
    // The given coordinates are the outer edge, and thickness grows inwards from it. The strips
    // overlap at the corners, which does no harm as filling only sets bits.
    thickness = std::max(thickness, 1);
    fillRectangle(image, left, top, right, top + thickness - 1);
    fillRectangle(image, left, bottom - thickness + 1, right, bottom);
    fillRectangle(image, left, top, left + thickness - 1, bottom);
    fillRectangle(image, right - thickness + 1, top, right, bottom);
}

// Row by row, the spans between the outer and the inner circle.
void drawRing(Image* image, int32_t centreX, int32_t centreY, int32_t radius, int32_t thickness) {
    // The thickness is shared between both sides of the radius: radius 10 and thickness 4 give
    // outer 12 and inner 8.
    double outer = radius + thickness / 2.0;
    // The band is at least one pixel wide, and a ring thicker than its radius allows closes into a
    // disc.
    double inner = std::max(0.0, outer - std::max(thickness, 1));
    for (int32_t dy = -static_cast<int32_t>(outer); dy <= static_cast<int32_t>(outer); dy++) {
        // Measures each row half a pixel further out than its index. With outer 12, row 12 becomes
        // 12.5 and is skipped, while row 11 becomes 11.5 and gets a half width of 3.
        double offset = std::abs(dy) + 0.5;
        if (offset > outer) continue;
        int32_t outerHalf = static_cast<int32_t>(std::sqrt(outer * outer - offset * offset));
        // Rows beyond the inner circle have no hole and take one span. This also keeps the square
        // root below from a negative argument.
        if (offset >= inner) {
            fillSpan(image, centreY + dy, centreX - outerHalf, centreX + outerHalf);
            continue;
        }
        int32_t innerHalf = static_cast<int32_t>(std::sqrt(inner * inner - offset * offset));
        fillSpan(image, centreY + dy, centreX - outerHalf, centreX - innerHalf);
        fillSpan(image, centreY + dy, centreX + innerHalf, centreX + outerHalf);
    }
}

void fillDisc(Image* image, int32_t centreX, int32_t centreY, int32_t radius) {
    // dy stays within the radius, so the root is never of a negative number. Radius 5 at dy = 3
    // gives a half width of 4, a span of 9 pixels; radius 0 is a single pixel.
    for (int32_t dy = -radius; dy <= radius; dy++) {
        int32_t half =
            static_cast<int32_t>(std::sqrt(static_cast<double>(radius) * radius - static_cast<double>(dy) * dy));
        fillSpan(image, centreY + dy, centreX - half, centreX + half);
    }
}

// x and y are the top left corner of the first glyph.
int32_t drawText(Image* image, int32_t x, int32_t y, const std::string& text, int32_t scale) {
    scale = std::max(scale, 1);
    for (char character : text) {
        if (const Glyph* glyph = findGlyph(character)) {
            // Column 0 tests bit 4, the leftmost pixel, and each set bit becomes a square of scale
            // by scale pixels. The - 1 is there because fillRectangle includes its edges.
            for (int32_t row = 0; row < 7; row++)
                for (int32_t column = 0; column < 5; column++)
                    if (glyph->rows[row] & (0x10 >> column))
                        fillRectangle(image, x + column * scale, y + row * scale, x + (column + 1) * scale - 1,
                                      y + (row + 1) * scale - 1);
        }
        // Five columns of glyph and one blank; characters without a glyph advance as well, so the
        // width depends only on the text's length.
        x += 6 * scale;
    }
    return x;
}

// Places every part by fixed millimetre positions and draws on a local image that is moved out at
// the end, so *image is untouched when the allocation fails.
bool makeSampleDrawing(int32_t dpi, Image* image) {
    Sheet sheet{dpi};
    Image drawing;
    // CT4 holds the width in whole bytes: a width of whole bytes reads back the same everywhere.
    int32_t width = (sheet.px(297) + 7) / 8 * 8;
    // The primitives only set bits and never clear them, so the allocated image serves as the
    // background.
    if (!allocateImage(&drawing, width, sheet.px(420))) return false;
    drawing.xResolution = dpi;
    drawing.yResolution = dpi;
    drawBorder(&drawing, sheet);
    drawFlange(&drawing, sheet, sheet.px(150), sheet.px(115));
    drawSection(&drawing, sheet, sheet.px(45), sheet.px(225), sheet.px(265), sheet.px(275));
    drawNotes(&drawing, sheet, sheet.px(30), sheet.px(300), sheet.px(175), 12);
    // The star reaches down to 348 mm, just above the title block, which begins near 354 mm.
    drawStar(&drawing, sheet, sheet.px(232), sheet.px(318), sheet.px(30));
    drawTitleBlock(&drawing, sheet, dpi);
    *image = std::move(drawing);
    return true;
}

}  // namespace calstool
