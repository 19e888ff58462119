// cli.cpp - option parsing and the help texts.
#include "tools/cli.h"

#include <cstdio>

namespace calstool {

// Turns a command line into options and numbers, and holds the texts shown to the user.
// parseOptions sorts the arguments by the caller's table into flags, named values and positionals;
// values stay text until a caller passes them to parseCount or parsePositive, as the batch does
// for --jobs. The parsers return false on bad input, and only parseOptions words the error itself.
// It stops at the first bad argument, so *parsed then still holds whatever came before it.
bool parseOptions(const std::vector<std::string>& arguments, const OptionTable& optionTable, ParsedOptions* parsed,
                  std::string* error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); i++) {
        const std::string& argument = arguments[i];
        // A lone "-" and an empty string are too short to be options and count as positional, as
        // does everything after "--".
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            parsed->positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        size_t equals = argument.find('=');
        // Only the double-dash form splits, and at the first '=', so "--report=a=b" gives the
        // value "a=b" and "--report=" an empty one. "-o=x" is looked up whole.
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        if (optionTable.flags.count(name)) {
            if (hasValue) {
                *error = "option " + name + " takes no value";
                return false;
            }
            parsed->flags.insert(name);
        } else if (optionTable.withValue.count(name)) {
            if (!hasValue) {
                if (i + 1 >= arguments.size()) {
                    *error = "option " + name + " needs a value";
                    return false;
                }
                // The next argument is taken whatever it looks like, even "--" or another option's
                // name; the increment keeps the loop from reading it again.
                value = arguments[++i];
            }
            // A repeated option overwrites its earlier value, so the last one wins.
            parsed->values[name] = value;
        } else {
            *error = "unknown option " + name;
            return false;
        }
    }
    return true;
}

// Reads decimal digits with at most one suffix letter, in powers of 1000: "4G" is 4000000000.
// *value is written only on success.
bool parseCount(const std::string& text, uint64_t* value) {
    if (text.empty()) return false;
    uint64_t number = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a digit 5 still fits and gives UINT64_MAX; a 6 is
        // refused.
        if (number > (UINT64_MAX - digit) / 10) return false;
        number = number * 10 + digit;
    }
    // Refuses input without a leading digit, such as "K", "-5" or " 5".
    if (i == 0) return false;
    uint64_t multiplier = 1;
    // Exactly one character is left, so it must be a suffix; "4GB" leaves two and is refused
    // below.
    if (i + 1 == text.size()) {
        switch (text[i]) {
            case 'k': case 'K': multiplier = 1000ull; break;
            case 'm': case 'M': multiplier = 1000000ull; break;
            case 'g': case 'G': multiplier = 1000000000ull; break;
            default: return false;
        }
    } else if (i != text.size()) {
        return false;
    }
    if (number > UINT64_MAX / multiplier) return false;
    *value = number * multiplier;
    return true;
}

// Accepts 1 to 1000000, suffixes included: "1M" passes, "1001K" does not. The upper bound also
// makes the narrowing to int32_t lossless.
bool parsePositive(const std::string& text, int32_t* value) {
    uint64_t number = 0;
    if (!parseCount(text, &number) || number == 0 || number > 1000000) return false;
    *value = static_cast<int32_t>(number);
    return true;
}

// Returns the exit status so that a caller can report and leave in one statement.
int usageError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "calstool %s: %s\n", command.c_str(), message.c_str());
    std::fprintf(stderr, "Try 'calstool %s --help'.\n", command.c_str());
    return EXIT_USAGE;
}

// The adjacent literals join into one string, so each line needs its own \n and no comma may come
// between them.
const char* const kInfoHelp =
    "usage: calstool info [--json] FILE...\n"
    "\n"
    "Describes each CALS Type 1, CALS Type 2 or CT4 file as the filter reports it: the format\n"
    "(name and code), width x height, bits per pixel, resolution, view perspective, compression\n"
    "name and decoded size.\n"
    "\n"
    "  --json   one JSON object per file, one per line\n"
    "\n"
    "The exit status is 0 when every file was described, 1 otherwise.\n";

// The text contains a bare percent sign ("50%"), so it must be printed as data, not passed as a
// printf format.
const char* const kConvertHelp =
    "usage: calstool convert IN OUT [--format FORMAT] [--dpi N] [--max-pixels N] [--no-sync]\n"
    "       calstool convert IN... OUT.pdf|OUT.tif [--dpi N] [--max-pixels N] [--no-sync]\n"
    "       calstool convert --to FORMAT -o DIR [--dpi N] [--max-pixels N] [--no-sync] FILE...\n"
    "\n"
    "Converts between CALS Type 1, CALS Type 2, CT4, PNG, PBM and TIFF, and writes PDF. The input\n"
    "format is found from the file's content; the output format from --format (or --to) or from\n"
    "OUT's extension: .cal/.ct1 CALS Type 1, .ct2 CALS Type 2, .ct4 CT4, .png, .pbm, .tif/.tiff,\n"
    ".pdf. PNG, PBM, TIFF and PDF output is upright (the view perspective is applied); grey and\n"
    "colour input is thresholded at 50%. Several inputs make one PDF or multi-page TIFF, a page\n"
    "each. PDF and TIFF take the G4 data of CALS and CT4 files as they are where no pixel must\n"
    "change, after decoding them once. PNG and TIFF need libpng and libtiff; 'calstool --version'\n"
    "lists the formats that this calstool was built with.\n"
    "\n"
    "  --format FORMAT   cals1, cals2, ct4, png, pbm, tiff or pdf\n"
    "  --to FORMAT       the output format of a batch; outputs go to DIR as NAME.EXT\n"
    "  -o DIR            the output folder of a batch (made when missing)\n"
    "  --dpi N           the output resolution in dots per inch (else the input's)\n"
    "  --max-pixels N    refuse images of more pixels (default 4G; K, M, G allowed)\n"
    "  --no-sync         do not wait for each output to reach the disk: faster batches, but after\n"
    "                    a power loss an output may be empty or incomplete\n"
    "\n"
    "An output replaces the file at its name whole or not at all: it is written beside it and\n"
    "takes its name only when complete and on the disk, so a failed or interrupted conversion\n"
    "leaves the old file as it was. A failed file is reported with its name and reason and does\n"
    "not stop a batch. The exit status is 0 when every file was converted, 1 otherwise.\n";

// Nothing ties these texts to the option tables that parseOptions is given; a changed option has
// to be edited in both.
const char* const kDemoHelp =
    "usage: calstool demo [DIR]\n"
    "\n"
    "Draws an A3 sample sheet at 300 dpi, saves it as CALS Type 1, CALS Type 2 and CT4 through\n"
    "the filter, reads each file back with fltInfo and fltLoad, compares the pixels with the\n"
    "drawing, writes PNG previews (where PNG support is built in) and prints a table of sizes,\n"
    "ratios and times. DIR defaults to demo-out. The exit status is 0 when every file read\n"
    "back equal.\n";

}  // namespace calstool
