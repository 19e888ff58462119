// SPDX-License-Identifier: MIT
// calstool_runs.cpp - starting the built calstool and reading what it wrote.
#include "support/calstool_runs.h"

#include "filter/calsfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace calstest::tool {

namespace fs = std::filesystem;

// Runs the built calstool as a child process with its standard streams tied to files, and hands
// tests its exit status and text. runTool quotes the arguments for the platform, waits for the
// tool to end and only then reads the files back; builtInFormats uses it to ask the tool once
// which formats it has. Names travel as UTF-8 strings and become paths through u8path when a file
// is opened. The other helpers make input images, save them through the filter, and pick apart PBM
// files and JSON text.
fs::path u8path(const std::string& name) {
#if defined(_WIN32)
    // Windows reads a plain char string in the active code page; only char8_t text is taken as
    // UTF-8, so the bytes are carried over one by one.
    std::u8string text;
    for (char c : name) text.push_back(static_cast<char8_t>(c));
    return fs::path(text);
#else
    return fs::path(name);
#endif
}

std::string utf8Name(const fs::path& path) {
#if defined(_WIN32)
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

std::string toolPath() {
#if defined(_WIN32)
    return utf8Name(fs::absolute(u8path(std::string(CALS_BINARY_DIR) + "/bin/calstool.exe")));
#else
    return std::string(CALS_BINARY_DIR) + "/bin/calstool";
#endif
}

std::vector<uint8_t> readBytes(const std::string& path) {
    // A file that cannot be opened reads as no bytes, so callers cannot tell it from an empty one.
    std::ifstream in(u8path(path), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(u8path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string slurp(const std::string& path) {
    std::vector<uint8_t> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string shellQuoted(const std::string& argument) {
    std::string text = "'";
    // Nothing is special to the shell inside single quotes but the quote itself, which has to
    // close the string, stand escaped and open it again: it's becomes 'it'\''s'. An empty argument
    // becomes '' and still counts as one.
    for (char c : argument) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

#if defined(_WIN32)

namespace {

std::wstring wide(const std::string& text) {
    // MultiByteToWideChar fails on a length of 0, so empty text is answered here. The first call
    // below only measures; as the length is passed explicitly, the count has no terminator in it.
    if (text.empty()) return std::wstring();
    int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), count);
    return result;
}

// One argument as the C runtime and CommandLineToArgvW read it back: in quotes, with the
// backslashes before a quote (or before the closing quote) doubled and the quote escaped.
std::wstring commandLineQuoted(const std::wstring& argument) {
    // An empty argument must go on to be quoted, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        // One backslash and a quote come out as three backslashes and the quote (1 * 2 + 1);
        // before any other character the backslashes held back are written as they were.
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text.push_back(c);
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

HANDLE inheritableFile(const std::string& path, bool forWriting) {
    // The TRUE makes the handle inheritable; without it the child could not use the handle as a
    // standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(wide(path).c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One attempt to start calstool; false, with the system's error, when it did not start.
bool tryStartTool(std::wstring commandLine, const std::string& inPath, const std::string& outPath,
                  const std::string& errPath, PROCESS_INFORMATION* process, DWORD* error) {
    std::wstring program = wide(toolPath());
    HANDLE input = inheritableFile(inPath.empty() ? "NUL" : inPath, false);
    HANDLE output = inheritableFile(outPath, true);
    HANDLE errors = inheritableFile(errPath, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    // The && chain starts the process only when all three files are open.
    bool started = input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE && errors != INVALID_HANDLE_VALUE &&
                   CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, process);
    *error = started ? 0 : GetLastError();
    // The child holds its own inherited handles, so the parent's are closed whether or not it
    // started. The error is taken before this, as CloseHandle may change it.
    for (HANDLE handle : {input, output, errors})
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return started;
}

// Starts calstool with the arguments in UTF-16, its output and errors into the two files and
// nothing on its input; returns its exit status, or -1 when it could not be started (the reason
// then in the errors file). Under Wine, with many tests at once, a start now and then fails
// before the program runs: it is tried three times.
int startTool(const std::vector<std::string>& arguments, const std::string& inPath, const std::string& outPath,
              const std::string& errPath) {
    std::wstring commandLine = commandLineQuoted(wide(toolPath()));
    for (const std::string& argument : arguments) commandLine += L" " + commandLineQuoted(wide(argument));
    PROCESS_INFORMATION process{};
    DWORD error = 0;
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; attempt++) {
        if (attempt) Sleep(100);
        // The command line is passed by value because CreateProcessW may write into its buffer;
        // each attempt gets a fresh copy.
        started = tryStartTool(commandLine, inPath, outPath, errPath, &process, &error);
    }
    if (!started) {
        std::string why = "calstool could not be started: system error " + std::to_string(error) + "\n";
        // Replaces whatever the failed attempts left in the errors file; runTool reads it back as
        // err, so the reason shows up in the test.
        calstest::writeFile(errPath, std::vector<uint8_t>(why.begin(), why.end()));
        return -1;
    }
    // The exit code is final only once the process has ended; asked earlier, it would be
    // STILL_ACTIVE.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(process.hProcess, &status)) status = static_cast<DWORD>(-1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

// The C runtime writes a carriage return before every line feed of standard output and errors.
std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

}  // namespace

#endif

ToolRun runTool(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& errPath,
                const std::string& inPath) {
    ToolRun result;
#if defined(_WIN32)
    result.status = startTool(arguments, inPath, outPath, errPath);
    result.out = withoutCarriageReturns(slurp(outPath));
    result.err = withoutCarriageReturns(slurp(errPath));
#else
    std::string command = shellQuoted(toolPath());
    for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
    // Without an input file the tool reads /dev/null, so it meets the end of input at once instead
    // of waiting on the terminal.
    command += " >" + shellQuoted(outPath) + " 2>" + shellQuoted(errPath) + " <" +
               shellQuoted(inPath.empty() ? "/dev/null" : inPath);
    int raw = std::system(command.c_str());
    // std::system returns a wait status, not an exit code. An exit with 3 gives 3; death by signal
    // 11 gives 139, the number a shell would report for it too.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    result.out = slurp(outPath);
    result.err = slurp(errPath);
#endif
    return result;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    // Empty lines are dropped, so indexes into the result count only lines with text: "a\n\nb\n"
    // gives two.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) result.push_back(line);
    return result;
}

const std::set<std::string>& builtInFormats() {
    // Filled on the first call and kept for the life of the test process. If the tool does not run
    // or prints no formats line, the set stays empty and builtIn answers false for every name.
    static const std::set<std::string> formats = [] {
        std::set<std::string> names;
        TempDir scratch;
        ToolRun version = runTool({"--version"}, scratch.path("version.out"), scratch.path("version.err"));
        for (const std::string& line : lines(version.out)) {
            // rfind from position 0 can match only at the start of the line; the 9 below is the
            // length of "formats: ".
            if (line.rfind("formats: ", 0) != 0) continue;
            std::istringstream in(line.substr(9));
            for (std::string name; in >> name;) names.insert(name);
        }
        return names;
    }();
    return formats;
}

bool builtIn(const std::string& format) { return builtInFormats().count(format) != 0; }

std::vector<std::string> withFiles(std::vector<std::string> arguments, const std::vector<std::string>& files) {
    arguments.insert(arguments.end(), files.begin(), files.end());
    return arguments;
}

// ---- the test's own PBM (P4) files ----

void writePbm(const std::string& path, const Bitmap& bitmap) {
    std::string header = "P4\n" + std::to_string(bitmap.desc.width) + " " + std::to_string(bitmap.desc.height) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    uint32_t rowBytes = static_cast<uint32_t>((bitmap.desc.width + 7) / 8);
    for (int32_t y = 0; y < bitmap.desc.height; y++) {
        // Rows are copied one at a time because bytesPerLine may exceed the packed PBM row: at
        // width 10 a row is (10 + 7) / 8 = 2 bytes, and anything after that in the line is left
        // out.
        const uint8_t* row = bitmap.pixels.data() + static_cast<size_t>(y) * bitmap.desc.bytesPerLine;
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    writeBytes(path, bytes);
}

bool readPbm(const std::string& path, Bitmap* bitmap) {
    std::vector<uint8_t> bytes = readBytes(path);
    std::string text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    std::string magic;
    int32_t width = 0;
    int32_t height = 0;
    if (!(in >> magic >> width >> height) || magic != "P4" || width <= 0 || height <= 0) return false;
    // A single whitespace byte parts the height from the pixels. Skipping whitespace in general
    // could swallow pixel bytes that happen to have such values.
    size_t offset = static_cast<size_t>(in.tellg()) + 1;
    uint32_t rowBytes = static_cast<uint32_t>((width + 7) / 8);
    // Checked before the copy so that it never reads past the file's bytes; on false the caller's
    // bitmap is untouched. Bytes after the last row are ignored.
    if (bytes.size() < offset + static_cast<size_t>(rowBytes) * static_cast<size_t>(height)) return false;
    *bitmap = Bitmap(width, height);
    // One copy for all rows relies on the new Bitmap spacing its lines exactly rowBytes apart.
    std::memcpy(bitmap->pixels.data(), bytes.data() + offset, static_cast<size_t>(rowBytes) * height);
    return true;
}

Bitmap drawingBitmap(int32_t width, int32_t height, uint32_t seed) {
    Bitmap bitmap(width, height);
    calstest::fill(bitmap, Pattern::Drawing, seed);
    // Marks that no flip or turn maps onto themselves.
    for (int32_t y = 2; y < height / 3; y++) bitmap.set(width / 5, y);
    // At 100 x 90 the marks are column 20 from row 2 to 29 and row 85 from column 2 to 49. The
    // height must be at least 5 for this row to lie in the bitmap.
    for (int32_t x = 2; x < width / 2; x++) bitmap.set(x, height - 5);
    return bitmap;
}

std::string saveThroughFilter(const TempDir& dir, const std::string& name, uint32_t formatCode, Bitmap bitmap,
                              int32_t perspective, int32_t dpi) {
    std::string file = dir.path(name);
    // The bitmap is a by-value parameter, so the perspective and resolution set here do not reach
    // the caller's desc.
    bitmap.desc.viewPerspective = perspective;
    bitmap.desc.xResolution = bitmap.desc.yResolution = static_cast<uint32_t>(dpi);
    SaveRequest request{};
    request.fileName = file.c_str();
    request.bitmap = &bitmap.desc;
    request.bitsPerPixel = 1;
    request.formatCode = formatCode;
    // A failed save marks the test as failed but does not stop it; the path is returned either
    // way.
    EXPECT_EQ(fltSave(&request), FLT_SUCCESS) << file;
    return file;
}

std::string jsonField(const std::string& object, const std::string& key) {
    std::string marker = "\"" + key + "\":";
    // A plain text search, not a parser: it finds the first such key at any depth and expects no
    // space after the colon.
    size_t at = object.find(marker);
    if (at == std::string::npos) return "(missing " + key + ")";
    at += marker.size();
    if (object[at] == '"') {
        // calstool escapes quotes and backslashes (which Windows paths have) with a backslash.
        std::string text;
        for (size_t i = at + 1; i < object.size() && object[i] != '"'; i++) {
            // Drops the backslash and takes the next character literally, so an escaped quote does
            // not end the loop.
            if (object[i] == '\\' && i + 1 < object.size()) i++;
            text.push_back(object[i]);
        }
        return text;
    }
    // Other values come back as raw text up to the next comma or brace: "width":1700, gives 1700.
    // An array would be cut at its first comma.
    size_t end = object.find_first_of(",}", at);
    return object.substr(at, end - at);
}

}  // namespace calstest::tool
