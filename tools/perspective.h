// perspective.h - how the stored pixels of each view perspective lie on the upright page.
#pragma once

#include <cstdint>

namespace calstool {

// The pair is the file's rorient: the pel path is the direction of the pixels within a stored
// row and the line progression the direction from one stored row to the next, in degrees
// counter-clockwise, the line progression counted from the pel path. The three flags follow from
// the pair: transposed when the stored rows run up or down the page (upright x comes from the
// stored row number), then mirrorX and mirrorY turn the upright column and row counts from the
// right and the bottom.
struct Placement {
    int32_t pelPath;
    int32_t lineProgression;
    bool transposed;
    bool mirrorX;
    bool mirrorY;
    const char* meaning;  // the side of the first stored row, then that of its first pixel
};

inline constexpr Placement kPlacements[8] = {
    {0, 270, false, false, false, "top-left"},     // 1: rows run right, stacked downwards
    {180, 90, false, true, false, "top-right"},    // 2: rows run left, stacked downwards
    {180, 270, false, true, true, "bottom-right"}, // 3: rows run left, stacked upwards
    {0, 90, false, false, true, "bottom-left"},    // 4: rows run right, stacked upwards
    {90, 90, true, true, true, "right-bottom"},    // 5: rows run up, stacked leftwards
    {270, 270, true, true, false, "right-top"},    // 6: rows run down, stacked leftwards
    {270, 90, true, false, false, "left-top"},     // 7: rows run down, stacked rightwards
    {90, 270, true, false, true, "left-bottom"},   // 8: rows run up, stacked rightwards
};

// The placement of a view perspective; null outside 1 to 8.
inline const Placement* findPlacement(int32_t viewPerspective) {
    if (viewPerspective < 1 || viewPerspective > 8) return nullptr;
    return &kPlacements[viewPerspective - 1];
}

}  // namespace calstool
