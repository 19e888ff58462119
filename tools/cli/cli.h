/* SPDX-License-Identifier: MIT */
// cli.h - calstool's command line: options, help texts, exit statuses, and the commands.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace calstool {

enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,  // at least one file failed
    EXIT_USAGE = 2,   // the command line was wrong
};

struct OptionTable {
    std::set<std::string> withValue;             // such as "--format"
    std::set<std::string> flags;                 // such as "--json"
    std::map<std::string, std::string> aliases;  // such as "-n" for "--no-clobber"
};

struct ParsedOptions {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    bool has(const std::string& name) const { return flags.count(name) || values.count(name); }
};

// Options anywhere among the arguments, as "--name value" or "--name=value"; "--" ends them.
// False with *error set for an unknown option or a missing value.
bool parseOptions(const std::vector<std::string>& arguments, const OptionTable& optionTable, ParsedOptions* parsed,
                  std::string* error);

// A count with an optional K, M or G (thousands, millions, milliards), such as "4G".
bool parseCount(const std::string& text, uint64_t* value);
bool parsePositive(const std::string& text, int32_t* value);

// The --page option of info and convert: the page asked for, from 1, or 0 when none was. False
// with *error set when its value is no page number.
bool readPageOption(const ParsedOptions& options, uint32_t* page, std::string* error);

// The threads of calstool's own work on a file (the turn upright, a PNG's deflate) when it
// converts one file at a time: as many as one call of the codec takes.
uint32_t oneFileThreads();

// Prints "calstool: message" and the hint to use --help; returns EXIT_USAGE.
int usageError(const std::string& command, const std::string& message);

int runInfo(const std::vector<std::string>& arguments);
int runConvert(const std::vector<std::string>& arguments);
int runDemo(const std::vector<std::string>& arguments);

// The help text of "info", "convert" or "demo".
std::string commandHelp(const std::string& command);

}  // namespace calstool
