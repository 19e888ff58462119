/* SPDX-License-Identifier: MIT */
// colour_rule.h - how calstool makes black and white of grey and colour pixels: the one rule of
// every reader of grey or colour files (PNG, TIFF, PGM and PPM), so that the same pixels give the
// same page whatever file they came in.
//
// The grey of a colour is its Rec. 601 luma, 0.299 R + 0.587 G + 0.114 B, taken on the stored
// (gamma-encoded) 8-bit samples as the file holds them, without a gamma or colour profile: the
// page is thresholded as it is seen on a screen, and the rule is a few integer operations. A
// partly transparent pixel is composited on white paper by its alpha first. The pixel is black
// when the result lies below half (128 of 255). Samples of 16 bits are taken by their high byte,
// so that below half there is below half here.
#pragma once

#include <cstdint>

namespace calstool {

// The grey below which a pixel is black, of 255.
inline constexpr uint32_t kBlackBelowGrey = 128;

// Rec. 601 luma of 8-bit samples, rounded: a grey pixel (red = green = blue) keeps its level.
constexpr uint32_t lumaOf(uint32_t red, uint32_t green, uint32_t blue) {
    return (299 * red + 587 * green + 114 * blue + 500) / 1000;
}

// Whether an 8-bit grey level with an 8-bit alpha (255 = opaque), laid on white, is black: the
// composite grey * alpha / 255 + 255 - alpha is compared exactly, in units of 1/255.
constexpr bool isBlack(uint32_t grey, uint32_t alpha = 255) {
    return grey * alpha + 255 * (255 - alpha) < kBlackBelowGrey * 255;
}

// The same for a colour pixel.
constexpr bool isBlackColour(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha = 255) {
    return isBlack(lumaOf(red, green, blue), alpha);
}

// The same for a colour already multiplied by its alpha (associated alpha, as libtiff's RGBA
// reader gives every pixel): laid on white it is the colour plus the white that shows through.
constexpr bool isBlackColourPremultiplied(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    return lumaOf(red, green, blue) + (255 - alpha) < kBlackBelowGrey;
}

// The rule for a pixel of channels 8-bit samples as the file holds them, its alpha straight:
// 1 grey, 2 grey and alpha, 3 red, green and blue, 4 with alpha. The readers of PNG, TIFF, PGM
// and PPM all decide by this one call.
template <typename Sample>
constexpr bool isBlackPixel(const Sample* samples, uint32_t channels) {
    switch (channels) {
        case 1: return isBlack(samples[0]);
        case 2: return isBlack(samples[0], samples[1]);
        case 3: return isBlackColour(samples[0], samples[1], samples[2]);
        default: return isBlackColour(samples[0], samples[1], samples[2], samples[3]);
    }
}

static_assert(lumaOf(200, 200, 200) == 200 && lumaOf(0, 255, 0) == 150 && lumaOf(255, 255, 255) == 255);
static_assert(isBlack(127) && !isBlack(128) && !isBlack(0, 0) && isBlack(0, 255));

}  // namespace calstool
