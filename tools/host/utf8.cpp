// SPDX-License-Identifier: MIT
// utf8.cpp - UTF-8 names and arguments: the bytes themselves on POSIX, UTF-16 through the
// system's conversions on Windows.
#include "tools/host/utf8.h"

#ifdef _WIN32
// shellapi.h needs the declarations of windows.h before it.
#include <windows.h>

#include <shellapi.h>
#endif

namespace calstool {

#ifdef _WIN32

// The first call, with no buffer, only returns the number of UTF-16 units, and the second fills a
// string of that size. Since the length is passed explicitly, no terminator is counted: the two
// bytes C3 A9 give a count of 1.
std::wstring wideFromUtf8(const std::string& text) {
    // The system call rejects a length of zero, so empty text must not reach it.
    if (text.empty()) return std::wstring();
    int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (count <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), count);
    return wide;
}

std::string utf8FromWide(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    // For CP_UTF8 the last two arguments, the default character and its flag, must be null or the
    // call fails.
    int count =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (count <= 0) return std::string();
    std::string text(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), count, nullptr, nullptr);
    return text;
}

std::filesystem::path pathFromUtf8(const std::string& name) { return std::filesystem::path(wideFromUtf8(name)); }

std::string utf8FromPath(const std::filesystem::path& path) { return utf8FromWide(path.wstring()); }

FILE* openFile(const std::string& name, const char* mode) {
    std::wstring wideMode;
    // Widening one char at a time suffices because mode strings are plain ASCII.
    for (const char* c = mode; *c; c++) wideMode.push_back(static_cast<wchar_t>(*c));
    return _wfopen(wideFromUtf8(name).c_str(), wideMode.c_str());
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    // argv holds the arguments in the ANSI code page, which cannot express every name, so the
    // UTF-16 command line is split again.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; i++) arguments.push_back(utf8FromWide(wide[i]));
    // One block holds the pointers and their strings, so a single call frees it, after the copies
    // are made.
    LocalFree(wide);
    return arguments;
}

Utf8Console::Utf8Console() {
    // 0 when there is no console: output to files and pipes is written as it is.
    savedCodePage_ = GetConsoleOutputCP();
    if (savedCodePage_ != 0) SetConsoleOutputCP(CP_UTF8);
}

Utf8Console::~Utf8Console() {
    // The code page belongs to the console and would otherwise outlast the process.
    if (savedCodePage_ != 0) SetConsoleOutputCP(savedCodePage_);
}

#else

std::filesystem::path pathFromUtf8(const std::string& name) { return std::filesystem::path(name); }

std::string utf8FromPath(const std::filesystem::path& path) { return path.string(); }

FILE* openFile(const std::string& name, const char* mode) { return std::fopen(name.c_str(), mode); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    // Skips the program name: argc 3 gives two arguments, and argc 0 an empty range.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

Utf8Console::Utf8Console() { (void)savedCodePage_; }

Utf8Console::~Utf8Console() {}

#endif

}  // namespace calstool
