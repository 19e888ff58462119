// SPDX-License-Identifier: MIT
// option_table.cpp - every option of every command, once.
#include "tools/cli/option_table.h"

#include "tools/formats/registry.h"

namespace calstool {

namespace {

// Where an option's help names the formats, the registry's rows stand: "cals1, ..., tiff or pdf".
constexpr char kFormatsMark[] = "{formats}";

// Rows feed two readers: optionTableFor turns them into what the parser accepts, and optionHelp
// prints them, so a row added here changes both together. Help lines come out in row order. A
// row's valueName also decides how it is parsed: null makes a flag, anything else an option that
// takes the next value.
constexpr OptionSpec kOptions[] = {
    {"info", "--json", nullptr, nullptr, "one JSON object per file, one per line"},
    {"info", "--page", nullptr, "N", "the page of a multi-page TIFF to describe (from 1)"},
    {"convert", "--format", nullptr, "FORMAT", "{formats}; needed when OUT is -"},
    {"convert", "--to", nullptr, "FORMAT", "the output format of a batch; outputs go to DIR as NAME.EXT"},
    {"convert", "-o", nullptr, "DIR", "the output folder of a batch (made when missing)"},
    {"convert", "--dpi", nullptr, "N", "the output resolution in dots per inch (else the input's)"},
    {"convert", "--max-pixels", nullptr, "N", "refuse images of more pixels (default 4G; K, M, G allowed)"},
    {"convert", "--max-memory", nullptr, "N",
     "refuse a PNG or TIFF whose read takes more bytes, bitmap and buffers (default 2 GiB; K, M, G allowed)"},
    {"convert", "--page", nullptr, "N",
     "the page of a multi-page TIFF to read (PDF and TIFF take every page); all: each page into NAME-N.EXT"},
    {"convert", "--pdfa", nullptr, nullptr, "write the PDF as PDF/A-2b, for archives"},
    {"convert", "--title", nullptr, "TEXT", "the PDF's title (with --pdfa, else the first input's name)"},
    {"convert", "--no-clobber", "-n", nullptr, "leave an existing output as it is and count the file as failed"},
    {"convert", "--quiet", "-q", nullptr, "no warnings, notes or progress; errors only"},
    {"convert", "--no-sync", nullptr, nullptr,
     "do not wait for each output to reach the disk: faster batches, but after a power loss an output may be empty or "
     "incomplete"},
    {"convert", "--jobs", "-j", "N", "N files of a batch at once (default: one per processor)"},
    {"convert", "--recursive", "-r", nullptr, "walk the folders given to a batch, the tree kept under DIR"},
    {"convert", "--skip-existing", nullptr, nullptr, "leave each file of a batch whose output exists"},
    {"convert", "--report", nullptr, "FILE", "a JSON line per file of a batch as it finishes, a summary last"},
};

}  // namespace

// Built by scanning all rows for the command's name. A command without rows, such as demo, gets an
// empty table rather than an error.
OptionTable optionTableFor(const std::string& command) {
    OptionTable table;
    for (const OptionSpec& option : kOptions) {
        if (command != option.command) continue;
        (option.valueName ? table.withValue : table.flags).insert(option.name);
        // An alias is entered only as a way to its name: -j leads to --jobs, and it is --jobs that
        // stands in withValue. -o has no alias, since it is itself the name.
        if (option.alias) table.aliases[option.alias] = option.name;
    }
    return table;
}

std::string optionHelp(const std::string& command) {
    std::string text;
    for (const OptionSpec& option : kOptions) {
        if (command != option.command) continue;
        std::string left = "  ";
        if (option.alias) left += std::string(option.alias) + ", ";
        left += option.name;
        if (option.valueName) left += std::string(" ") + option.valueName;
        constexpr size_t kHelpColumn = 24;  // where the help of every option starts
        // Counts are unsigned, so the comparison must come before the subtraction, which would
        // otherwise wrap to a huge padding. "  -n, --no-clobber" is 18 characters and gets 6
        // spaces; a left part of 24 or more gets one space, so that it never runs into its help.
        left.append(left.size() < kHelpColumn ? kHelpColumn - left.size() : 1, ' ');
        std::string help = option.help;
        size_t mark = help.find(kFormatsMark);
        // sizeof counts the terminating null, hence the minus one: 10 bytes for the 9 characters
        // to replace. Only the first mark in a help text is replaced.
        if (mark != std::string::npos) help.replace(mark, sizeof kFormatsMark - 1, formatChoiceList());
        text += left + help + "\n";
    }
    // This line has no row in the table, so its spaces are laid out by hand to reach column 24. A
    // change of kHelpColumn has to be repeated here.
    text += "  -h, --help            this text\n";
    return text;
}

}  // namespace calstool
