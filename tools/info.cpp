// info.cpp - calstool info: what each file is, in whichever of calstool's formats.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/filter_host.h"
#include "tools/image.h"
#include "tools/image_files.h"
#include "tools/option_table.h"
#include "tools/pipes.h"
#include "tools/utf8.h"

namespace calstool {

namespace {

// The length of the UTF-8 sequence at text[i], 0 when none starts there: overlong forms,
// surrogates and code points beyond U+10FFFF are no sequence.
size_t utf8SequenceAt(const std::string& text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    // Leads 0x80 to 0xC1 get length 0: up to 0xBF they are continuation bytes, and 0xC0 and 0xC1
    // could only begin overlong two-byte forms.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // The length is checked against the text before any later byte is read, so a sequence cut off
    // by the end of the text, such as E2 82 alone, counts as none.
    if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; k++)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // The remaining bad forms show in the second byte alone: E0 80 80 is overlong and ED A0 80 is
    // the surrogate U+D800, though both have the right shape.
    unsigned char second = byte(i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;   // overlong
    if (lead == 0xED && second >= 0xA0) return 0;  // surrogate
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second >= 0x90) return 0;  // beyond U+10FFFF
    return length;
}

// Steps from sequence to sequence and stops at the first byte that starts none; empty text passes.
bool isUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8SequenceAt(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// A JSON string of UTF-8 text; a byte that starts no UTF-8 sequence becomes U+FFFD.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8SequenceAt(text, i);
        if (length == 0) {
            out += "\\ufffd";
            i++;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // Only ASCII gets this far, since longer sequences were copied whole above.
        unsigned char c = static_cast<unsigned char>(text[i++]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

// The name as a JSON string, and when it is not UTF-8 its bytes as well ("fileBytes", with
// \xHH for every byte outside printable ASCII), so that the file can still be found.
std::string jsonFileFields(const std::string& path) {
    std::string fields = "\"file\":" + jsonString(path);
    if (isUtf8(path)) return fields;
    std::string bytes;
    for (unsigned char c : path) {
        // The backslash is written as \x5C too, so that every backslash in the result begins an
        // escape and the bytes can be recovered without ambiguity.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            bytes.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            bytes += escaped;
        }
    }
    // jsonString doubles the backslashes: byte FF is \xFF in bytes, \\xFF in the printed JSON, and
    // \xFF again once parsed.
    return fields + ",\"fileBytes\":" + jsonString(bytes);
}

// A horizontal resolution of 0 alone selects the unknown text; the vertical one is not looked at.
std::string resolutionText(const std::string& path, const ImageFacts& facts) {
    if (facts.xResolution == 0) return unknownResolution(path, facts.format);
    return std::to_string(facts.xResolution) + " x " + std::to_string(facts.yResolution) + " dpi";
}

std::string formatText(const ImageFacts& facts) {
    if (facts.formatCode == 0) return facts.formatName;
    return facts.formatName + " (" + std::to_string(facts.formatCode) + ")";
}

// name is what the user sees and path the file that was read; they differ for standard input,
// which is read from a temporary copy.
void printText(const std::string& name, const std::string& path, const ImageFacts& facts) {
    std::printf("%s\n", name.c_str());
    std::printf("  format            %s\n", formatText(facts).c_str());
    std::printf("  size              %u x %u pixels, %u bit%s per pixel\n", facts.width, facts.height,
                facts.bitsPerPixel, facts.bitsPerPixel == 1 ? "" : "s");
    std::printf("  resolution        %s\n", resolutionText(path, facts).c_str());
    std::printf("  view perspective  %d (%s)\n", facts.viewPerspective, perspectiveMeaning(facts.viewPerspective));
    std::printf("  compression       %s\n", facts.compression.c_str());
    if (facts.format == Format::Tiff) std::printf("  pages             %u\n", facts.pages);
    std::printf("  decoded size      %llu bytes\n", static_cast<unsigned long long>(facts.imageSize));
}

void printJson(const std::string& name, const std::string& path, const ImageFacts& facts) {
    std::string warnings;
    // jsonString returns at least its two quotes, so warnings is empty only before the first entry
    // and the commas fall between entries.
    for (const std::string& warning : facts.warnings) warnings += (warnings.empty() ? "" : ",") + jsonString(warning);
    // One object on one line. The first %s has no key because jsonFileFields brings its own, one
    // or two of them. The temporary strings behind the c_str() calls live until printf returns.
    std::printf(
        "{%s,\"format\":%s,\"formatCode\":%u,\"width\":%u,\"height\":%u,\"bitsPerPixel\":%u,"
        "\"xResolution\":%u,\"yResolution\":%u,\"resolution\":%s,\"viewPerspective\":%d,\"orientation\":%s,"
        "\"compression\":%s,\"pages\":%u,\"imageSize\":%llu,\"warnings\":[%s]}\n",
        jsonFileFields(name).c_str(), jsonString(facts.formatName).c_str(), facts.formatCode, facts.width,
        facts.height, facts.bitsPerPixel, facts.xResolution, facts.yResolution,
        jsonString(resolutionText(path, facts)).c_str(), facts.viewPerspective,
        jsonString(perspectiveMeaning(facts.viewPerspective)).c_str(), jsonString(facts.compression).c_str(),
        facts.pages, static_cast<unsigned long long>(facts.imageSize), warnings.c_str());
}

// Carries the same file fields as printJson, and an "error" key that printJson never writes, by
// which a reader can tell the two apart.
void printJsonFailure(const std::string& name, const Failure& failure) {
    std::printf("{%s,\"error\":%s,\"detail\":%s,\"code\":%d}\n", jsonFileFields(name).c_str(),
                jsonString(describeResult(failure.code)).c_str(), jsonString(failure.detail).c_str(), failure.code);
}

}  // namespace

// Options are checked before the filter is loaded, and the filter is loaded once for all files. A
// file that fails does not stop the rest, but makes the final status EXIT_FAILED.
int runInfo(const std::vector<std::string>& arguments) {
    OptionTable optionTable = optionTableFor("info");
    ParsedOptions options;
    std::string error;
    if (!parseOptions(arguments, optionTable, &options, &error)) return usageError("info", error);
    if (options.positional.empty()) return usageError("info", "no file given");
    bool json = options.has("--json");
    int32_t page = 1;
    auto pageOption = options.values.find("--page");
    if (pageOption != options.values.end() && !parsePositive(pageOption->second, &page))
        return usageError("info", "--page takes a page number from 1");

    Filter filter;
    Failure loaded = loadFilter(&filter);
    if (!succeeded(loaded)) {
        std::fprintf(stderr, "calstool: %s\n", failureLine("calsfilter", loaded).c_str());
        return EXIT_FAILED;
    }
    int status = EXIT_OK;
    bool first = true;
    for (const std::string& argument : options.positional) {
        std::string name = argument;
        std::string path = argument;
        // Declared inside the loop, so each argument has its own copy, which lasts until the
        // printing below has finished with path.
        TemporaryFile copy;
        ImageFacts facts;
        Failure failure;
        if (isStandardStream(argument)) {
            name = "(standard input)";
            failure = copyStandardInput(&copy);
            path = copy.path();
        }
        // A default Failure means success, so named files go straight to the description, while a
        // failed copy of standard input skips it and keeps its own failure.
        if (succeeded(failure)) failure = describeImageFile(filter, path, static_cast<uint32_t>(page), &facts);
        // Pushes out the results of earlier files first, so that messages on stderr appear after
        // them when both streams go to the same place.
        std::fflush(stdout);
        for (const std::string& warning : facts.warnings)
            std::fprintf(stderr, "calstool: %s: warning: %s\n", name.c_str(), warning.c_str());
        if (!succeeded(failure)) {
            std::fprintf(stderr, "calstool: %s\n", failureLine(name, failure).c_str());
            // With --json the failure also goes to stdout, so every argument yields one line
            // there.
            if (json) printJsonFailure(name, failure);
            status = EXIT_FAILED;
            // Leaves first as it is: the blank line separates printed descriptions only, and none
            // precedes the first one even when earlier files failed.
            continue;
        }
        if (json) {
            printJson(name, path, facts);
        } else {
            if (!first) std::printf("\n");
            printText(name, path, facts);
        }
        first = false;
    }
    // No path leaves the loop by return, so the loaded filter is always released here.
    unloadFilter(&filter);
    return status;
}

}  // namespace calstool
