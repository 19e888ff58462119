// SPDX-License-Identifier: MIT
// cli.cpp - option parsing and the help texts.
#include "tools/cli/cli.h"

#include <cstdio>

#include "host/fax.h"
#include "tools/cli/option_table.h"

namespace calstool {

// Splits a command's arguments into positionals, flags and values, reads the numbers among them,
// and holds the help texts. parseOptions checks names against the command's OptionTable but leaves
// a value as text; parseCount, parsePositive and readPageOption turn it into a number later. They
// return false for bad input, and parseOptions and readPageOption also set *error, a text fit for
// usageError. Where an option is given twice the later value replaces the earlier one, and after
// an error *parsed still holds what came before it.
bool parseOptions(const std::vector<std::string>& arguments, const OptionTable& optionTable, ParsedOptions* parsed,
                  std::string* error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); i++) {
        const std::string& argument = arguments[i];
        // A lone "-" is shorter than two characters and so is a positional, which lets it stand
        // for standard input or output. An empty argument is kept as a positional too.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            parsed->positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            // The "--" itself is dropped; what follows is positional even when it begins with a
            // dash, so a file named -x can be given.
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        size_t equals = argument.find('=');
        // Only names with two dashes are split, and at the first '=': --title=a=b gives the value
        // a=b, while -j=4 is looked up whole. hasValue is kept apart from value because --title=
        // gives a value that is empty.
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        // The alias is replaced before the tables are searched, so the results are stored under
        // the main name and error messages show it, even when the short form was typed.
        auto alias = optionTable.aliases.find(name);
        if (alias != optionTable.aliases.end()) name = alias->second;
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
                // The next argument is taken whatever it looks like, even one that begins with a
                // dash, and the increment keeps the loop from reading it again.
                value = arguments[++i];
            }
            parsed->values[name] = value;
        } else {
            *error = "unknown option " + name;
            return false;
        }
    }
    return true;
}

// Reads digits and then at most one suffix letter; *value is written only on success, so a
// caller's default survives a bad text. "4G" gives 4 and the multiplier 1000000000, hence
// 4000000000.
bool parseCount(const std::string& text, uint64_t* value) {
    if (text.empty()) return false;
    uint64_t number = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before the multiplication, which would otherwise wrap round. With number
        // 1844674407370955161 a next digit of 5 still fits, giving UINT64_MAX; a 6 lowers the
        // bound by one and is refused.
        if (number > (UINT64_MAX - digit) / 10) return false;
        number = number * 10 + digit;
    }
    // No digit came first, as in "K" or "-5"; a suffix alone is no count.
    if (i == 0) return false;
    uint64_t multiplier = 1;
    // Exactly one character is left after the digits, so it must be a suffix. "12KB" leaves two
    // and is refused below.
    if (i + 1 == text.size()) {
        switch (text[i]) {
            case 'k':
            case 'K': multiplier = 1000ull; break;
            case 'm':
            case 'M': multiplier = 1000000ull; break;
            case 'g':
            case 'G': multiplier = 1000000000ull; break;
            default: return false;
        }
    } else if (i != text.size()) {
        return false;
    }
    // Dividing the limit keeps the test itself from overflowing: with G, 18446744073 passes and
    // 18446744074 is refused.
    if (number > UINT64_MAX / multiplier) return false;
    *value = number * multiplier;
    return true;
}

bool parsePositive(const std::string& text, int32_t* value) {
    uint64_t number = 0;
    // The upper bound of 1000000 also makes the cast to int32_t exact. Suffixes work here as well:
    // "2K" is 2000, and "1M" is the largest value accepted.
    if (!parseCount(text, &number) || number == 0 || number > 1000000) return false;
    *value = static_cast<int32_t>(number);
    return true;
}

bool readPageOption(const ParsedOptions& options, uint32_t* page, std::string* error) {
    *page = 0;
    // No --page is not an error: *page stays 0, a value that the option itself can never give,
    // because parsePositive refuses 0.
    auto value = options.values.find("--page");
    if (value == options.values.end()) return true;
    int32_t number = 0;
    if (!parsePositive(value->second, &number)) {
        *error = "--page takes a page number from 1";
        return false;
    }
    *page = static_cast<uint32_t>(number);
    return true;
}

// calstool gives the codec a count of its own only for a batch: outside one, the codec's count is
// its default, one a processor.
uint32_t oneFileThreads() { return faxThreadCount(); }

// The exit status is returned so that a command can end with "return usageError(...)".
int usageError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "calstool %s: %s\n", command.c_str(), message.c_str());
    std::fprintf(stderr, "Try 'calstool %s --help'.\n", command.c_str());
    return EXIT_USAGE;
}

namespace {

// commandHelp puts optionHelp's list between this text and kInfoOutro, so the blank line at this
// end and the one that opens the outro set the list apart.
const char* const kInfoIntro =
    "usage: calstool info [--json] [--page N] FILE...\n"
    "\n"
    "Describes each file that convert reads: CALS Type 1, CALS Type 2 and CT4 as the filter\n"
    "reports them, PNG, PBM, PGM, PPM and TIFF from their headers: the format, width x height,\n"
    "bits per pixel, resolution, view perspective, compression and decoded size; the number of\n"
    "pages of a TIFF. A resolution that the file does not give is shown as unknown, with the\n"
    "200 dpi that convert then writes. FILE - reads standard input.\n"
    "\n";

const char* const kInfoOutro =
    "\n"
    "View perspectives: how the stored rows lie on the upright page, as the filter numbers them.\n"
    "The name is the side of the first stored row, then that of its first pixel; the rorient\n"
    "pair (pel path, line progression) is what a CALS header holds for it. TIFF's Orientation\n"
    "tag numbers left-top and right-bottom the other way round (5 and 7 swapped).\n"
    "\n"
    "  view  meaning       rorient   stored rows                    TIFF\n"
    "  1     top-left      000,270   run right, stacked downwards   1 (upright)\n"
    "  2     top-right     180,090   run left, stacked downwards    2 (mirrored)\n"
    "  3     bottom-right  180,270   run left, stacked upwards      3 (turned half round)\n"
    "  4     bottom-left   000,090   run right, stacked upwards     4 (upside down, mirrored)\n"
    "  5     right-bottom  090,090   run up, stacked leftwards      7\n"
    "  6     right-top     270,270   run down, stacked leftwards    6\n"
    "  7     left-top      270,090   run down, stacked rightwards   5\n"
    "  8     left-bottom   090,270   run up, stacked rightwards     8\n"
    "\n"
    "An rorient record that is none of the eight pairs is read as view perspective 4, as the\n"
    "filter reads it; calstool then says so on standard error.\n"
    "\n"
    "The exit status is 0 when every file was described, 1 otherwise.\n";

// The usage lines name the options by hand, apart from the list that optionHelp gives, so a change
// to an option may need a change in both places.
const char* const kConvertIntro =
    "usage: calstool convert IN OUT [--format FORMAT] [--dpi N] [--max-pixels N] [--page N] [-n] [-q] [--no-sync]\n"
    "       calstool convert IN... OUT.pdf|OUT.tif [--dpi N] [--max-pixels N] [--page N] [-n] [-q] [--no-sync]\n"
    "       calstool convert --to FORMAT -o DIR [-j N] [-r] [--skip-existing] [--report FILE]\n"
    "                        [--dpi N] [--max-pixels N] [-n] [-q] [--no-sync] FILE|DIR...\n"
    "\n"
    "Converts between CALS Type 1, CALS Type 2, CT4, PNG, PBM and TIFF, reads PGM and PPM, and\n"
    "writes PDF. The input format is found from the file's content; the output format from\n"
    "--format (or --to) or from OUT's extension: .cal/.ct1 CALS Type 1, .ct2 CALS Type 2, .ct4\n"
    "CT4, .png, .pbm, .tif/.tiff, .pdf. IN - reads standard input; OUT - writes standard output\n"
    "and needs --format. PNG, PBM, TIFF and PDF output is upright (the view perspective is\n"
    "applied); grey and colour input is thresholded at 50%. Several inputs make one PDF or\n"
    "multi-page TIFF, a page each. PDF and TIFF take the G4 data of CALS and CT4 files as they\n"
    "are where no pixel must change, after decoding them once. PNG and TIFF need libpng and\n"
    "libtiff (on Windows, the system's own codecs); 'calstool --version' lists the formats that\n"
    "this calstool was built with.\n"
    "\n";
// The 130 in the last sentence is 128 + 2, the number of SIGINT.
const char* const kConvertOutro =
    "\n"
    "Nothing is changed in silence: a resolution that CALS rounds to one of its densities, one\n"
    "that the input does not give, an odd rorient record, a --format that disagrees with OUT's\n"
    "extension and the page read from a multi-page TIFF are said on standard error (not with\n"
    "-q); a resolution or size that CT4 cannot hold is refused. An existing OUT is replaced\n"
    "unless -n is given, whole or not at all: the output is written beside it and takes its name\n"
    "only when complete and on the disk, so a failed or interrupted conversion leaves the old\n"
    "file as it was. A failed file is reported with its name and reason and does not stop a\n"
    "batch.\n"
    "\n"
    "A batch converts one file per processor at once; its messages come in the order of the\n"
    "inputs. With -r the files below each folder go to the same place below DIR, and those that\n"
    "are no image calstool reads (by their content) are skipped and counted. The report's lines\n"
    "give input, output, inputFormat, size, status, result, reason and ms; each is written whole\n"
    "as its file finishes. Two inputs whose outputs would have one name are refused, the later\n"
    "one failing. Ctrl-C or SIGTERM stops a batch from taking more files: those under way are\n"
    "finished and the report gets its summary; a second Ctrl-C ends calstool at once, with the\n"
    "files under way removed. An output exists only when it is complete, so --skip-existing\n"
    "after an interrupted batch converts exactly what is left, and removes the new files that a\n"
    "killed calstool of this machine left beside its outputs.\n"
    "\n"
    "The exit status is 0 when every file was converted (or skipped), 1 otherwise, and 128 + the\n"
    "signal's number (130 for Ctrl-C) for a batch that a signal stopped.\n";

// commandHelp returns this text alone, which is why it has its own line for --help where the other
// two leave their options to optionHelp.
const char* const kDemoHelp =
    "usage: calstool demo [DIR]\n"
    "\n"
    "Draws an A3 sample sheet at 300 dpi, saves it as CALS Type 1, CALS Type 2 and CT4 through\n"
    "the filter, reads each file back with fltInfo and fltLoad, compares the pixels with the\n"
    "drawing, writes PNG previews (where PNG support is built in) and prints a table of sizes,\n"
    "ratios and times. DIR defaults to demo-out. The exit status is 0 when every file read\n"
    "back equal.\n"
    "\n"
    "  -h, --help            this text\n";

}  // namespace

// A name other than info and convert gets the demo text, so the caller has to check the command
// first.
std::string commandHelp(const std::string& command) {
    if (command == "info") return kInfoIntro + optionHelp("info") + kInfoOutro;
    if (command == "convert") return kConvertIntro + optionHelp("convert") + kConvertOutro;
    return kDemoHelp;
}

}  // namespace calstool
