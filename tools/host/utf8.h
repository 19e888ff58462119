/* SPDX-License-Identifier: MIT */
// utf8.h - calstool's text is UTF-8 throughout: the command line's arguments, file names and
// what it prints. These are the places where it meets the system. On POSIX a name's bytes are
// the name and nothing is converted; on Windows the system's names are UTF-16 and the narrow C
// runtime functions would read calstool's bytes in the ANSI code page, which lacks most
// characters, so every name goes through the wide functions.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace calstool {

// The path named by a UTF-8 file name, for std::filesystem.
std::filesystem::path pathFromUtf8(const std::string& name);
// The UTF-8 name of a path.
std::string utf8FromPath(const std::filesystem::path& path);

// fopen of a UTF-8 file name (_wfopen on Windows); null with errno set on failure.
FILE* openFile(const std::string& name, const char* mode);

// Closes a stream that was opened for reading: its close loses nothing, so no result is asked.
inline void closeReadStream(FILE* file) { (void)std::fclose(file); }

// The program's arguments after its own name, in UTF-8. On Windows they come from the UTF-16
// command line, since argv holds them in the ANSI code page with every other character lost.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// While it lives, a Windows console shows calstool's UTF-8 output as UTF-8 and gets its own
// code page back after; elsewhere it does nothing.
class Utf8Console {
public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

private:
    unsigned savedCodePage_ = 0;
};

#ifdef _WIN32
// Invalid sequences become U+FFFD, as the system's conversions make them.
std::wstring wideFromUtf8(const std::string& text);
std::string utf8FromWide(const std::wstring& text);
#endif

}  // namespace calstool
