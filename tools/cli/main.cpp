// SPDX-License-Identifier: MIT
// main.cpp - calstool, the command-line host of the filter.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/formats/image_files.h"
#include "tools/formats/registry.h"
#include "tools/host/output_file.h"
#include "tools/host/utf8.h"

namespace {

const char* const kMainHelp =
    "usage: calstool COMMAND [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "Reads and writes CALS Type 1, CALS Type 2 and CT4 raster files through the calsfilter\n"
    "library, which it loads at run time as an imaging host does.\n"
    "\n"
    "commands:\n"
    "  info FILE...                     describe CALS, CT4, PNG, PBM, PGM, PPM and TIFF files\n"
    "  convert IN OUT                   convert one file (CALS, CT4, PNG, PBM, TIFF, PDF out; - a pipe)\n"
    "  convert IN... OUT.pdf            one PDF (or multi-page TIFF) of several files\n"
    "  convert --to FORMAT -o DIR FILE...  convert many files\n"
    "  demo [DIR]                       draw, save, read back and compare a sample sheet\n"
    "\n"
    "'calstool COMMAND --help' describes a command; 'calstool --version' lists the formats\n"
    "that this calstool reads and writes.\n";

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
};

const Command kCommands[] = {
    {"info", calstool::runInfo},
    {"convert", calstool::runConvert},
    {"demo", calstool::runDemo},
};

const Command* findCommand(const std::string& name) {
    for (const Command& command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

bool asksForHelp(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") return false;
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

// The version, and the formats that this calstool reads and writes: PNG and TIFF need libpng
// and libtiff (on Windows, the system's codecs), which a build for another system may lack, and
// the module that holds them, whose failure to load is reported.
void printVersion() {
    std::printf("calstool %s\n", CALSTOOL_VERSION);
    std::string names;
    for (calstool::Format format : calstool::allFormats()) {
        const char* name = calstool::formatRow(format).name;
        calstool::Failure support = calstool::formatSupport(format);
        if (calstool::succeeded(support)) {
            if (!names.empty()) names += " ";
            names += name;
        } else if (support.code != calstool::TOOL_ERR_NO_PNG && support.code != calstool::TOOL_ERR_NO_TIFF) {
            std::fprintf(stderr, "calstool: %s\n", calstool::failureLine(name, support).c_str());
        }
    }
    std::printf("formats: %s\n", names.c_str());
}

// What calstool prints is its answer: a standard output that did not take it to its end (a full
// disk, a file too large) fails a run that had nothing else fail, as a file that failed would.
int withStandardOutputChecked(int status) {
    bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (written || status != calstool::EXIT_OK) return status;
    (void)std::fputs("calstool: standard output: could not be written to its end (disk full?)\n", stderr);
    return calstool::EXIT_FAILED;
}

int runCommandLine(int argc, char** argv) {
    calstool::Utf8Console console;
    calstool::keepFreedBitmapMemory();
    calstool::removeUnfinishedOutputsOnInterrupt();
    std::vector<std::string> arguments = calstool::commandLineArguments(argc, argv);
    if (arguments.empty()) {
        std::fputs(kMainHelp, stderr);
        return calstool::EXIT_USAGE;
    }
    std::string name = arguments[0];
    if (name == "--help" || name == "-h" || name == "help") {
        const Command* command = arguments.size() > 1 ? findCommand(arguments[1]) : nullptr;
        std::fputs(command ? calstool::commandHelp(command->name).c_str() : kMainHelp, stdout);
        return calstool::EXIT_OK;
    }
    if (name == "--version") {
        printVersion();
        return calstool::EXIT_OK;
    }
    const Command* command = findCommand(name);
    if (!command) {
        std::fprintf(stderr, "calstool: unknown command '%s'\n\n%s", name.c_str(), kMainHelp);
        return calstool::EXIT_USAGE;
    }
    arguments.erase(arguments.begin());
    if (asksForHelp(arguments)) {
        std::fputs(calstool::commandHelp(command->name).c_str(), stdout);
        return calstool::EXIT_OK;
    }
    return command->run(arguments);
}

}  // namespace

int main(int argc, char** argv) { return withStandardOutputChecked(runCommandLine(argc, argv)); }
