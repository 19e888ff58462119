// SPDX-License-Identifier: MIT
// netpbm.cpp - the header numbers of PBM, PGM and PPM.
#include "tools/formats/pbm/netpbm.h"

#include <cctype>

namespace calstool {

int skipNetpbmSpace(FILE* file) {
    int c = std::fgetc(file);
    for (;;) {
        // The loop stops on the line end itself, which the next turn skips as white space.
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(file);
        } else if (c != EOF && std::isspace(c)) {
            c = std::fgetc(file);
        } else {
            // This character is already taken from the file, so the caller must use it as its
            // first digit or pixel.
            return c;
        }
    }
}

bool readNetpbmNumber(FILE* file, int64_t* value) {
    int c = skipNetpbmSpace(file);
    if (c == EOF || !std::isdigit(c)) return false;
    int64_t number = 0;
    while (c != EOF && std::isdigit(c)) {
        number = number * 10 + (c - '0');
        // Checked after each digit, so the 64-bit product cannot overflow: 2147483647 passes,
        // 2147483648 is refused.
        if (number > INT32_MAX) return false;
        c = std::fgetc(file);
    }
    // A comment right after the number runs to the end of its line, which ends the header too.
    if (c == '#') {
        while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(file);
    } else if (c != EOF && !std::isspace(c)) {
        // Digits must end at white space, a comment or the end of the file: "12x" is refused.
        return false;
    }
    *value = number;
    return true;
}

Failure readNetpbmHeader(FILE* file, NetpbmHeader* header) {
    char magic[2] = {};
    if (std::fread(magic, 1, 2, file) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6')
        return {TOOL_ERR_PBM, "no P1 to P6 signature"};
    header->kind = magic[1];
    // bitmap() reads kind, so kind is set first.
    int32_t malformed = header->bitmap() ? TOOL_ERR_PBM : TOOL_ERR_PGM;
    if (!readNetpbmNumber(file, &header->width) || !readNetpbmNumber(file, &header->height))
        return {malformed, "bad width or height"};
    header->maxValue = 1;
    // A PBM skips this read, which would eat raster bytes. The lower bound keeps toEightBits from
    // dividing by zero.
    if (!header->bitmap() &&
        (!readNetpbmNumber(file, &header->maxValue) || header->maxValue < 1 || header->maxValue > 65535))
        return {malformed, "bad maximum value"};
    return {};
}

}  // namespace calstool
