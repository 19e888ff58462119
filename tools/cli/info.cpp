// SPDX-License-Identifier: MIT
// info.cpp - calstool info: what each file is, in whichever of calstool's formats.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/cli/option_table.h"
#include "tools/formats/image_files.h"
#include "host/records.h"
#include "tools/host/filter_host.h"
#include "tools/host/filter_reasons.h"
#include "tools/host/image.h"
#include "tools/host/json_text.h"
#include "tools/host/pipes.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace {

std::string resolutionText(const std::string& path, const ImageFacts& facts) {
    if (facts.xResolution == 0) return unknownResolution(path, facts.format);
    return std::to_string(facts.xResolution) + " x " + std::to_string(facts.yResolution) + " dpi";
}

std::string formatText(const ImageFacts& facts) {
    if (facts.formatCode == 0) return facts.formatName;
    return facts.formatName + " (" + std::to_string(facts.formatCode) + ")";
}

// The fields of one page, under the file's or the page's heading.
void printTextFields(const std::string& path, const ImageFacts& facts) {
    std::printf("  format            %s\n", formatText(facts).c_str());
    std::printf("  size              %u x %u pixels, %u bit%s per pixel\n", facts.width, facts.height,
                facts.bitsPerPixel, facts.bitsPerPixel == 1 ? "" : "s");
    std::printf("  resolution        %s\n", resolutionText(path, facts).c_str());
    std::printf("  view perspective  %d (%s)\n", facts.viewPerspective, perspectiveMeaning(facts.viewPerspective));
    std::printf("  compression       %s\n", facts.compression.c_str());
    if (formatRow(facts.format).has(FORMAT_MULTI_PAGE)) std::printf("  pages             %u\n", facts.pages);
    std::printf("  decoded size      %llu bytes\n", static_cast<unsigned long long>(facts.imageSize));
}

// A file, and each further page of a multi-page file under a heading of its own.
void printText(const std::string& name, const std::string& path, const ImageFacts& facts,
               const std::vector<ImageFacts>& pages) {
    std::printf("%s\n", name.c_str());
    printTextFields(path, facts);
    for (size_t i = 1; i < pages.size(); i++) {
        std::printf("%s, page %zu of %zu\n", name.c_str(), i + 1, pages.size());
        printTextFields(path, pages[i]);
    }
}

// One page's fields as a JSON object.
std::string jsonPage(uint32_t page, const ImageFacts& facts) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "{\"page\":%u,\"width\":%u,\"height\":%u,\"bitsPerPixel\":%u,\"xResolution\":%u,\"yResolution\":%u,"
                  "\"viewPerspective\":%d,\"compression\":%s,\"imageSize\":%llu}",
                  page, facts.width, facts.height, facts.bitsPerPixel, facts.xResolution, facts.yResolution,
                  facts.viewPerspective, jsonString(facts.compression).c_str(),
                  static_cast<unsigned long long>(facts.imageSize));
    return text;
}

// The file's object: its first (or chosen) page's fields, and for a multi-page file described
// whole the array of every page.
void printJson(const std::string& name, const std::string& path, const ImageFacts& facts,
               const std::vector<ImageFacts>& pages) {
    std::string pageList;
    for (size_t i = 0; pages.size() > 1 && i < pages.size(); i++)
        pageList += (i ? "," : ",\"pageList\":[") + jsonPage(static_cast<uint32_t>(i + 1), pages[i]);
    if (!pageList.empty()) pageList += "]";
    std::string warnings;
    for (const std::string& warning : facts.warnings) {
        if (!warnings.empty()) warnings += ',';
        warnings += jsonString(warning);
    }
    std::printf(
        "{%s,\"format\":%s,\"formatCode\":%u,\"width\":%u,\"height\":%u,\"bitsPerPixel\":%u,"
        "\"xResolution\":%u,\"yResolution\":%u,\"resolution\":%s,\"viewPerspective\":%d,\"orientation\":%s,"
        "\"compression\":%s,\"pages\":%u%s,\"imageSize\":%llu,\"warnings\":[%s]}\n",
        jsonNameFields("file", name).c_str(), jsonString(facts.formatName).c_str(), facts.formatCode, facts.width,
        facts.height, facts.bitsPerPixel, facts.xResolution, facts.yResolution,
        jsonString(resolutionText(path, facts)).c_str(), facts.viewPerspective,
        jsonString(perspectiveMeaning(facts.viewPerspective)).c_str(), jsonString(facts.compression).c_str(),
        facts.pages, pageList.c_str(), static_cast<unsigned long long>(facts.imageSize), warnings.c_str());
}

// The header of a CT4 file or an ODA document says nothing of whether its G4 data are all there:
// one cut short, or whose data do not decode, is damaged only its load can tell. Its page is
// loaded, then, and a load that finds the file damaged is info's failure, in convert's words. A
// load refused for its size or memory says nothing against the file: the description stands.
Failure damageOfTiledPage(const Filter& filter, const std::string& path, uint32_t page, const ImageFacts& facts) {
    if (facts.formatCode != FMT_CT4 && facts.formatCode != FMT_CALS_TYPE2) return {};
    Image image;
    Format format = Format::None;
    ReadNotes notes;
    notes.page = page;
    Failure loaded = readImageFile(filter, path, kDefaultMaxPixels, &image, &format, &notes);
    if (succeeded(loaded) || !filterDamageReason(loaded.code)) return {};
    return loaded;
}

void printJsonFailure(const std::string& name, const Failure& failure) {
    std::printf("{%s,\"error\":%s,\"detail\":%s,\"code\":%d}\n", jsonNameFields("file", name).c_str(),
                jsonString(describeResult(failure.code)).c_str(), jsonString(failure.detail).c_str(), failure.code);
}

}  // namespace

int runInfo(const std::vector<std::string>& arguments) {
    OptionTable optionTable = optionTableFor("info");
    ParsedOptions options;
    std::string error;
    if (!parseOptions(arguments, optionTable, &options, &error)) return usageError("info", error);
    if (options.positional.empty()) return usageError("info", "no file given");
    bool json = options.has("--json");
    uint32_t page = 0;  // describeImageFile takes none for the first
    if (!readPageOption(options, &page, &error)) return usageError("info", error);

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
        TemporaryFile copy;
        ImageFacts facts;
        Failure failure;
        if (isStandardStream(argument)) {
            name = "(standard input)";
            failure = copyStandardInput(&copy);
            path = copy.path();
        }
        if (succeeded(failure)) failure = describeImageFile(filter, path, page, &facts);
        if (succeeded(failure)) failure = damageOfTiledPage(filter, path, page, facts);
        // For the order of the lines only: main finds a standard output that failed.
        (void)std::fflush(stdout);
        for (const std::string& warning : facts.warnings)
            std::fprintf(stderr, "calstool: %s: warning: %s\n", name.c_str(), warning.c_str());
        if (!succeeded(failure)) {
            std::fprintf(stderr, "calstool: %s\n", failureLine(name, failure).c_str());
            if (json) printJsonFailure(name, failure);
            status = EXIT_FAILED;
            continue;
        }
        // Without --page, every page of a multi-page file.
        std::vector<ImageFacts> pages;
        for (uint32_t k = 1; page == 0 && facts.pages > 1 && k <= facts.pages; k++) {
            ImageFacts pageFacts;
            if (k == 1) {
                pageFacts = facts;
            } else if (!succeeded(describeImageFile(filter, path, k, &pageFacts))) {
                break;
            }
            pages.push_back(pageFacts);
        }
        if (json) {
            printJson(name, path, facts, pages);
        } else {
            if (!first) std::printf("\n");
            printText(name, path, facts, pages);
        }
        first = false;
    }
    unloadFilter(&filter);
    return status;
}

}  // namespace calstool
