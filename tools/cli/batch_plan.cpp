// SPDX-License-Identifier: MIT
// batch_plan.cpp - walking the input folders and naming the outputs.
#include "tools/cli/batch_plan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>

#include "tools/formats/image_files.h"
#include "tools/host/output_file.h"
#include "tools/host/pipes.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace fs = std::filesystem;

namespace {

// The signatures that sniffFormat knows are all in the first bytes.
constexpr size_t kSignatureBytes = 16;

fs::path withOutputExtension(fs::path name, Format format) {
    name.replace_extension(formatExtension(format));
    return name;
}

// The key under which two output names are the same file: on Windows names differ in more
// than case.
std::string outputKey(const std::string& output) {
#ifdef _WIN32
    std::string key = output;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
#else
    return output;
#endif
}

bool samePlace(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

// Every regular file below folder, sorted, with its output below the output folder; symlinks to
// files are followed, those to folders are not (a link back up would never end).
void walkFolder(const std::string& folder, const BatchSettings& settings, std::vector<BatchItem>* items) {
    fs::path root = pathFromUtf8(folder);
    fs::path outputRoot = pathFromUtf8(settings.folder);
    std::vector<fs::path> found;
    std::error_code error;
    fs::recursive_directory_iterator walk(root, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        std::error_code kind;
        if (entry.is_directory(kind) && !entry.is_symlink(kind)) {
            if (samePlace(entry.path(), outputRoot)) walk.disable_recursion_pending();
            continue;
        }
        // What a save killed midway left beside its name is no file of the archive.
        if (entry.is_regular_file(kind) && !isUnfinishedOutput(utf8FromPath(entry.path())))
            found.push_back(entry.path());
    }
    if (error) {
        BatchItem refused;
        refused.input = folder;
        refused.refused = {TOOL_ERR_OPEN, "the folder cannot be walked to its end: " + error.message()};
        items->push_back(refused);
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& file : found) {
        BatchItem item;
        item.input = utf8FromPath(file);
        item.output = utf8FromPath(outputRoot / withOutputExtension(file.lexically_relative(root), settings.format));
        item.walked = true;
        items->push_back(item);
    }
}

// The first file of a group that takes one output name keeps it; files found in folders that
// are no image take none.
void refuseSharedOutputs(const Filter& filter, std::vector<BatchItem>* items) {
    std::map<std::string, std::vector<size_t>> byOutput;
    for (size_t i = 0; i < items->size(); i++)
        if (succeeded((*items)[i].refused)) byOutput[outputKey((*items)[i].output)].push_back(i);
    for (auto& [key, group] : byOutput) {
        if (group.size() < 2) continue;
        bool taken = false;
        for (size_t index : group) {
            BatchItem& item = (*items)[index];
            if (item.walked) {
                item.format = identifyImage(filter, item.input);
                item.identified = true;
                if (item.format == Format::None) continue;
            }
            if (taken) item.refused = {TOOL_ERR_WRITE, "an earlier file of the batch was written as " + item.output};
            taken = true;
        }
    }
}

}  // namespace

Format identifyImage(const Filter& filter, const std::string& path) {
    uint8_t lead[kSignatureBytes];
    size_t count = 0;
    if (!whyNoInputFile(path).empty()) return Format::None;
    if (FILE* file = openFile(path, "rb")) {
        count = std::fread(lead, 1, sizeof lead, file);
        closeReadStream(file);
    }
    Format bySignature = sniffFormat(lead, count);
    if (bySignature != Format::None) return bySignature;
    FileFacts facts;
    if (!succeeded(describeFile(filter, path, &facts))) return Format::None;
    return formatFromFilterCode(facts.info.formatCode);
}

std::vector<BatchItem> planBatch(const Filter& filter, const BatchSettings& settings) {
    std::vector<BatchItem> items;
    fs::path outputRoot = pathFromUtf8(settings.folder);
    for (const std::string& input : settings.inputs) {
        std::error_code error;
        if (fs::is_directory(pathFromUtf8(input), error)) {
            if (settings.recursive) {
                walkFolder(input, settings, &items);
                continue;
            }
            BatchItem refused;
            refused.input = input;
            refused.refused = {TOOL_ERR_OPEN, "it is a folder; -r converts the files in it"};
            items.push_back(refused);
            continue;
        }
        BatchItem item;
        item.input = input;
        item.output = utf8FromPath(outputRoot / withOutputExtension(pathFromUtf8(input).filename(), settings.format));
        items.push_back(item);
    }
    refuseSharedOutputs(filter, &items);
    return items;
}

}  // namespace calstool
