/* SPDX-License-Identifier: MIT */
// option_table.h - the one table of calstool's options: the parser, the help texts, the manual
// page (calstool.1) and the bash completion (calstool.bash) all follow it; a test checks the
// manual page and the completion against the help that this table makes.
#pragma once

#include <string>

#include "tools/cli/cli.h"

namespace calstool {

struct OptionSpec {
    const char* command;    // "info", "convert"
    const char* name;       // "--no-clobber", or "-o" for options that have only a short name
    const char* alias;      // "-n", or null
    const char* valueName;  // "FORMAT", "N"; null for an option without a value
    const char* help;
};

// The options of command, for parseOptions; aliases lead to their names.
OptionTable optionTableFor(const std::string& command);

// The options part of command's help: one line per option, name, alias, value and help.
std::string optionHelp(const std::string& command);

}  // namespace calstool
