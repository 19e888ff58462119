// netpbm.cpp - the header numbers of PBM, PGM and PPM.
#include "tools/formats/pbm/netpbm.h"

#include <cctype>

namespace calstool {

int skipNetpbmSpace(FILE* file) {
    int c = std::fgetc(file);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(file);
        } else if (c != EOF && std::isspace(c)) {
            c = std::fgetc(file);
        } else {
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
        if (number > INT32_MAX) return false;
        c = std::fgetc(file);
    }
    // A comment right after the number runs to the end of its line, which ends the header too.
    if (c == '#') {
        while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(file);
    } else if (c != EOF && !std::isspace(c)) {
        return false;
    }
    *value = number;
    return true;
}

}  // namespace calstool
