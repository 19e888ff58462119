// info.cpp - calstool info: what fltInfo reports about each file.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/filter_host.h"
#include "tools/image.h"

namespace calstool {

namespace {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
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

void printText(const std::string& path, const FileFacts& facts) {
    const FileInfo& info = facts.info;
    std::printf("%s\n", path.c_str());
    std::printf("  format            %s (%u)\n", filterFormatName(info.formatCode), info.formatCode);
    std::printf("  size              %u x %u pixels, %u bit%s per pixel\n", info.width, info.height,
                info.bitsPerPixel, info.bitsPerPixel == 1 ? "" : "s");
    std::printf("  resolution        %u x %u dpi\n", info.xResolution, info.yResolution);
    std::printf("  view perspective  %d (%s)\n", info.viewPerspective, perspectiveMeaning(info.viewPerspective));
    std::printf("  compression       %s\n", facts.compression.c_str());
    std::printf("  decoded size      %llu bytes\n", static_cast<unsigned long long>(info.imageSize));
}

void printJson(const std::string& path, const FileFacts& facts) {
    const FileInfo& info = facts.info;
    std::printf(
        "{\"file\":%s,\"format\":%s,\"formatCode\":%u,\"width\":%u,\"height\":%u,\"bitsPerPixel\":%u,"
        "\"xResolution\":%u,\"yResolution\":%u,\"viewPerspective\":%d,\"orientation\":%s,\"compression\":%s,"
        "\"imageSize\":%llu}\n",
        jsonString(path).c_str(), jsonString(filterFormatName(info.formatCode)).c_str(), info.formatCode, info.width,
        info.height, info.bitsPerPixel, info.xResolution, info.yResolution, info.viewPerspective,
        jsonString(perspectiveMeaning(info.viewPerspective)).c_str(), jsonString(facts.compression).c_str(),
        static_cast<unsigned long long>(info.imageSize));
}

void printJsonFailure(const std::string& path, const Failure& failure) {
    std::printf("{\"file\":%s,\"error\":%s,\"code\":%d}\n", jsonString(path).c_str(),
                jsonString(describeResult(failure.code)).c_str(), failure.code);
}

}  // namespace

int runInfo(const std::vector<std::string>& arguments) {
    OptionTable optionTable{{}, {"--json"}};
    ParsedOptions options;
    std::string error;
    if (!parseOptions(arguments, optionTable, &options, &error)) return usageError("info", error);
    if (options.positional.empty()) return usageError("info", "no file given");
    bool json = options.has("--json");

    Filter filter;
    Failure loaded = loadFilter(&filter);
    if (!succeeded(loaded)) {
        std::fprintf(stderr, "calstool: %s\n", failureLine("calsfilter", loaded).c_str());
        return EXIT_FAILED;
    }
    int status = EXIT_OK;
    bool first = true;
    for (const std::string& path : options.positional) {
        FileFacts facts;
        Failure failure = describeFile(filter, path, &facts);
        if (!succeeded(failure)) {
            std::fflush(stdout);
            std::fprintf(stderr, "calstool: %s\n", failureLine(path, failure).c_str());
            if (json) printJsonFailure(path, failure);
            status = EXIT_FAILED;
            continue;
        }
        if (json) {
            printJson(path, facts);
        } else {
            if (!first) std::printf("\n");
            printText(path, facts);
        }
        first = false;
    }
    unloadFilter(&filter);
    return status;
}

}  // namespace calstool
