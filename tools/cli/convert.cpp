// SPDX-License-Identifier: MIT
// convert.cpp - calstool convert: one file, or a batch into a folder (tools/cli/batch.h).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/kernel.h"
#include "tools/cli/batch.h"
#include "tools/cli/cli.h"
#include "tools/cli/documents.h"
#include "tools/cli/option_table.h"
#include "tools/formats/cals/cals_format.h"
#include "tools/formats/image_files.h"
#include "tools/formats/png_while_decoding.h"
#include "tools/formats/tiff/tiff_g4.h"
#include "tools/host/filter_host.h"
#include "tools/host/pipes.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace {

// Runs the convert command, from its parsed options to the exit status. runConvert fills
// ConvertSettings and chooses convertOne or convertBatch; for a single input both reach
// convertFile, which looks at the number of pages and leaves the work to convertPage. convertPage
// takes one of four ways: a document made from the input files, a PNG written while decoding,
// Group 4 data copied into CALS Type 1, or a full read and write. Failures and warnings travel
// back up in ConvertResult, so that convertOne and the batch decide when to print them. The Filter
// is loaded once for each run and passed down by reference.
struct ConvertSettings {
    uint64_t maxPixels = kDefaultMaxPixels;
    int32_t dpi = 0;        // 0: the input's own
    uint32_t page = 0;      // 0: none asked for
    bool allPages = false;  // --page all
    bool pdfa = false;
    std::string title;
    bool noClobber = false;
    bool quiet = false;
    uint32_t threads = 1;  // for the file's own work: the turn upright, a PNG's deflate
};

// An option that is absent leaves its default in place. On false *error holds the message, and
// settings may be filled in part.
bool readSettings(const ParsedOptions& options, ConvertSettings* settings, std::string* error) {
    auto maxPixels = options.values.find("--max-pixels");
    if (maxPixels != options.values.end() && !parseCount(maxPixels->second, &settings->maxPixels)) {
        *error = "--max-pixels takes a count, such as 100M";
        return false;
    }
    auto maxMemory = options.values.find("--max-memory");
    uint64_t byteLimit = 0;
    if (maxMemory != options.values.end()) {
        // parseCount accepts 0, so zero is refused separately here.
        if (!parseCount(maxMemory->second, &byteLimit) || byteLimit == 0) {
            *error = "--max-memory takes a count of bytes, such as 8G";
            return false;
        }
        // The limit has no field in ConvertSettings; it is set once here, before a conversion of
        // either kind begins.
        setReadByteLimit(byteLimit);
    }
    auto dpi = options.values.find("--dpi");
    if (dpi != options.values.end() && !parsePositive(dpi->second, &settings->dpi)) {
        *error = "--dpi takes a positive number of dots per inch";
        return false;
    }
    auto page = options.values.find("--page");
    // "all" has to be caught before readPageOption, which would refuse it as no number. It leaves
    // page at 0, so later code must look at allPages as well.
    if (page != options.values.end() && page->second == "all") {
        settings->allPages = true;
    } else if (!readPageOption(options, &settings->page, error)) {
        *error += ", or all";
        return false;
    }
    settings->pdfa = options.has("--pdfa");
    auto title = options.values.find("--title");
    if (title != options.values.end()) settings->title = title->second;
    settings->noClobber = options.has("--no-clobber");
    settings->quiet = options.has("--quiet");
    // This is the count for a single conversion; in a batch each file's copy of the settings gets
    // the count that runBatch passes.
    settings->threads = oneFileThreads();
    return true;
}

// A file of a conversion: where it lies, and the name that messages give it ("-" is read into
// or written from a temporary file).
struct Endpoint {
    // The path is what gets opened and the name is what gets printed. They are the same text for
    // an ordinary file and differ only for "-", whose path is that of a temporary file.
    std::string path;
    std::string name;
};

// A conversion's failure, with the file that it concerns: the input when reading failed, the
// output when writing did; and what it has to say besides, each line with its file's name.
struct ConvertResult {
    Failure failure;
    std::string file;
    std::vector<std::string> warnings;
};

// Each text gets its file's name in front, as in "plan.tif: warning: ...", because warnings of
// several files can end up in one list.
void addWarnings(const std::string& name, const std::vector<std::string>& texts, ConvertResult* result) {
    for (const std::string& text : texts) result->warnings.push_back(name + ": warning: " + text);
}

void printWarnings(const ConvertSettings& settings, const ConvertResult& result) {
    // --quiet drops the warnings only; failures are printed by failWith, which does not look at
    // it.
    if (settings.quiet) return;
    for (const std::string& line : result.warnings) std::fprintf(stderr, "calstool: %s\n", line.c_str());
}

// PDF and TIFF take their pages from the input files themselves: G4 data that need no change go
// in as they are. Several inputs make one document of a page each.
bool makesDocument(Format format) { return formatRow(format).has(FORMAT_DOCUMENT); }

// The name that messages give a file of a document: "-" is read from a temporary file.
std::string messageName(const std::vector<Endpoint>& inputs, const Endpoint& output, const std::string& file) {
    // The match is by path, since the document writers are given paths alone. A file that is
    // neither an input nor the output keeps the name it came with.
    for (const Endpoint& input : inputs)
        if (input.path == file) return input.name;
    return file == output.path ? output.name : file;
}

ConvertResult convertToDocument(const Filter& filter, const std::vector<Endpoint>& inputs, const Endpoint& output,
                                Format format, const ConvertSettings& settings) {
    // Only the page number is passed on, not allPages, so for a document --page all is the same as
    // giving no --page.
    DocumentSettings documentSettings{settings.maxPixels, settings.dpi,   settings.page,
                                      settings.pdfa,      settings.title, settings.threads};
    std::vector<std::string> paths;
    for (const Endpoint& input : inputs) paths.push_back(input.path);
    // Whatever is not PDF goes to the TIFF writer, so callers must have asked makesDocument first.
    DocumentFailure made = format == Format::Pdf ? writePdfDocument(filter, paths, output.path, documentSettings)
                                                 : writeTiffDocument(filter, paths, output.path, documentSettings);
    ConvertResult result;
    for (const DocumentWarning& warning : made.warnings)
        addWarnings(messageName(inputs, output, warning.file), {warning.text}, &result);
    result.failure = made.failure;
    result.file = messageName(inputs, output, made.file);
    return result;
}

// True means that the conversion must not go on, and *result then already holds the failure to
// return.
bool refusedByNoClobber(const Endpoint& output, const ConvertSettings& settings, ConvertResult* result) {
    std::error_code ignored;
    // The error_code overload does not throw: when the path cannot be examined, exists gives false
    // and the conversion goes on.
    if (!settings.noClobber || !std::filesystem::exists(pathFromUtf8(output.path), ignored)) return false;
    result->failure = {TOOL_ERR_EXISTS, {}};
    result->file = output.name;
    return true;
}

ConvertResult convertPage(const Filter& filter, const Endpoint& input, const Endpoint& output, Format format,
                          const ConvertSettings& settings);

// NAME-N.EXT of the output NAME.EXT (NAME-N without an extension): where --page all writes page N.
std::string withPageNumber(const std::string& name, uint32_t page) {
    size_t slash = name.find_last_of("/\\");
    size_t dot = name.rfind('.');
    // The dot must lie in the last part of the path and not open it. "out/plan.png" with page 3
    // gives "out/plan-3.png"; "a.b/plan" gives "a.b/plan-3", and "out/.png" gives "out/.png-3".
    bool extension = dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    // Appended, not "-" + the number: GCC 12 warns falsely (-Wrestrict) on that addition here.
    std::string suffix(1, '-');
    suffix += std::to_string(page);
    return extension ? name.substr(0, dot) + suffix + name.substr(dot) : name + suffix;
}

// Path and name get the same number, so a message about a page names the file that was written.
Endpoint pageOutput(const Endpoint& output, uint32_t page) {
    return {withPageNumber(output.path, page), withPageNumber(output.name, page)};
}

// The pages that convertFile writes a file each for: 0 when it writes output alone.
uint32_t pagesApart(const Filter& filter, const Endpoint& input, Format format, const ConvertSettings& settings) {
    // These tests and the page count below must agree with those in convertFile, or the list from
    // filesWritten would differ from the files really written.
    if (makesDocument(format) || settings.page || !settings.allPages) return 0;
    ImageFacts facts;
    uint32_t pages = succeeded(describeImageFile(filter, input.path, 1, &facts)) ? facts.pages : 1;
    return pages < 2 ? 0 : pages;
}

// The files that convertFile writes: output, or with --page all a file for each page.
std::vector<std::string> filesWritten(const Filter& filter, const Endpoint& input, const Endpoint& output,
                                      Format format, const ConvertSettings& settings) {
    uint32_t pages = pagesApart(filter, input, format, settings);
    // 0 stands for the plain output name; a file of one page is not numbered even with --page all.
    if (pages == 0) return {output.path};
    std::vector<std::string> files;
    for (uint32_t page = 1; page <= pages; page++) files.push_back(pageOutput(output, page).path);
    return files;
}

// A file of several pages goes into a format of one image page by page, and only when --page says
// which: N, or all.
ConvertResult convertFile(const Filter& filter, const Endpoint& input, const Endpoint& output, Format format,
                          const ConvertSettings& settings) {
    // A document can take several pages itself, and a page already chosen needs no count, so
    // neither has to have the input described first.
    if (makesDocument(format) || settings.page) return convertPage(filter, input, output, format, settings);
    ImageFacts facts;
    // A file that cannot be described counts as one page: convertPage then tries to read it and
    // gives the reason if that fails.
    uint32_t pages = succeeded(describeImageFile(filter, input.path, 1, &facts)) ? facts.pages : 1;
    if (pages < 2) return convertPage(filter, input, output, format, settings);
    ConvertResult result;
    if (!settings.allPages) {
        // The message shows the names that --page all would use: for plan.png and 3 pages,
        // plan-1.png to plan-3.png.
        result.failure = {TOOL_ERR_PAGE_NEEDED, "the file has " + std::to_string(pages) +
                                                    " pages; --page N converts page N, --page all each page into " +
                                                    pageOutput(output, 1).name + " to " +
                                                    pageOutput(output, pages).name};
        result.file = input.name;
        return result;
    }
    // --no-clobber leaves every page's file as it was, or writes them all.
    for (uint32_t page = 1; page <= pages; page++)
        if (refusedByNoClobber(pageOutput(output, page), settings, &result)) return result;
    for (uint32_t page = 1; page <= pages; page++) {
        // A copy with its own page number makes convertPage read just that page; the caller's
        // settings keep page 0.
        ConvertSettings one = settings;
        one.page = page;
        ConvertResult done = convertPage(filter, input, pageOutput(output, page), format, one);
        // Warnings are collected before the failure is looked at, so those of a failed page and of
        // the pages before it are kept.
        result.warnings.insert(result.warnings.end(), done.warnings.begin(), done.warnings.end());
        // The first page that fails ends the loop. The files of the pages before it are not
        // removed here.
        if (!succeeded(done.failure)) {
            result.failure = done.failure;
            result.file = done.file;
            return result;
        }
    }
    return result;
}

ConvertResult convertPage(const Filter& filter, const Endpoint& input, const Endpoint& output, Format format,
                          const ConvertSettings& settings) {
    ConvertResult result;
    // This comes before every way of writing, so a refused output costs no decoding.
    if (refusedByNoClobber(output, settings, &result)) return result;
    if (makesDocument(format)) return convertToDocument(filter, {input}, output, format, settings);
    // Page 0 (none asked for) and page 1 both mean the first page; a later page takes the ordinary
    // way below.
    if (format == Format::Png && settings.page <= 1) {
        std::vector<std::string> noted;
        PngWhileDecoding overlapped{settings.maxPixels, settings.dpi, settings.threads};
        // False means that this way was not completed, and the ordinary read and write below does
        // the work and reports what goes wrong. The notes gathered here are then dropped.
        if (writePngWhileDecoding(filter, input.path, output.path, overlapped, &noted)) {
            addWarnings(input.name, noted, &result);
            return result;
        }
    }
    Image image;
    Format inputFormat = Format::None;
    ReadNotes notes;
    notes.page = settings.page;
    result.failure = readImageFile(filter, input.path, settings.maxPixels, &image, &inputFormat, &notes);
    // Added before the test for failure, so that a read that fails still passes on what it noted.
    addWarnings(input.name, notes.warnings, &result);
    if (!succeeded(result.failure)) {
        result.file = input.name;
        return result;
    }
    std::vector<std::string> settled;
    // The resolution must be settled before either way of writing below, since both take it from
    // the image.
    settleResolution(input.path, inputFormat, settings.dpi, &image, &settled);
    addWarnings(input.name, settled, &result);
    // A Group 4 TIFF that needs no change gives a CALS Type 1 file its data as they are.
    if (format == Format::Cals1 && inputFormat == Format::Tiff) {
        // Success with copied still false means that the data could not go in as they are, and the
        // image is then written by writeImageFile. The page index counts from 0 here: --page 3
        // passes 2, and no --page passes 0.
        bool copied = false;
        result.failure =
            copyTiffToType1(input.path, settings.page ? settings.page - 1 : 0, output.path, image, &copied);
        if (!succeeded(result.failure)) result.file = output.name;
        // Both a failure and a finished copy end here; going on would write the output a second
        // time.
        if (!succeeded(result.failure) || copied) {
            std::vector<std::string> lost;
            if (copied) noteType1Written(filter, output.path, image, &lost);
            addWarnings(output.name, lost, &result);
            return result;
        }
    }
    std::vector<std::string> written;
    result.failure = writeImageFile(filter, output.path, format, image, settings.threads, &written);
    addWarnings(output.name, written, &result);
    // The input was read by now, so the failure concerns the output and carries its name.
    if (!succeeded(result.failure)) result.file = output.name;
    return result;
}

// On false the reason is already printed, and the caller has only to return its exit status.
bool loadFilterOrSay(Filter* filter) {
    Failure loaded = loadFilter(filter);
    if (succeeded(loaded)) return true;
    std::fprintf(stderr, "calstool: %s\n", failureLine("calsfilter", loaded).c_str());
    return false;
}

const char* const kStandardInputName = "(standard input)";
const char* const kStandardOutputName = "(standard output)";

int failWith(const std::string& name, const Failure& failure) {
    std::fprintf(stderr, "calstool: %s\n", failureLine(name, failure).c_str());
    return EXIT_FAILED;
}

int convertOne(const ParsedOptions& options, const ConvertSettings& settings) {
    if (options.positional.size() < 2) return usageError("convert", "give IN and OUT, or --to FORMAT -o DIR FILE...");
    std::vector<Endpoint> inputs;
    // The last positional is the output, so the loop stops one short of it.
    for (size_t i = 0; i + 1 < options.positional.size(); i++)
        inputs.push_back({options.positional[i], options.positional[i]});
    Endpoint output{options.positional.back(), options.positional.back()};
    // Asked now, because output.name is replaced by a printable text further down and would no
    // longer be "-".
    bool toStandardOutput = isStandardStream(output.name);
    Format format = Format::None;
    auto named = options.values.find("--format");
    if (named != options.values.end()) {
        format = formatFromName(named->second);
        if (format == Format::None)
            return usageError("convert", "unknown format '" + named->second + "'; use " + formatNameList());
        // The format that was asked for wins over the extension; a name with an extension that
        // stands for no format gives no warning.
        Format byExtension = formatFromExtension(output.name);
        if (!toStandardOutput && byExtension != Format::None && byExtension != format && !settings.quiet)
            std::fprintf(stderr, "calstool: %s: warning: --format %s writes %s, although the name says %s\n",
                         output.name.c_str(), named->second.c_str(), formatRow(format).title,
                         formatRow(byExtension).title);
    } else if (toStandardOutput) {
        return usageError("convert", "standard output (-) has no extension: give --format");
    } else {
        format = formatFromExtension(output.name);
        if (format == Format::None) {
            // The formats, as --to and --format give them.
            Failure unknown{TOOL_ERR_UNKNOWN_FORMAT, "the formats are " + formatChoiceList()};
            std::fprintf(stderr, "calstool: %s\n", failureLine(output.name, unknown).c_str());
            return EXIT_USAGE;
        }
    }
    // A format that this calstool lacks is refused before the input is read.
    Failure supported = formatSupport(format);
    if (!succeeded(supported)) return failWith(output.name, supported);
    // Both options belong to PDF alone, so another format with them is refused instead of ignoring
    // them.
    if ((settings.pdfa || !settings.title.empty()) && format != Format::Pdf)
        return usageError("convert", "--pdfa and --title are for a PDF");

    if (inputs.size() > 1 && !makesDocument(format))
        return usageError("convert", "several inputs make one PDF or TIFF; give one input for " +
                                         std::string(formatRow(format).title));
    // There is one inputCopy and one standard input to fill it from, so a second "-" among the
    // inputs is refused before anything is read.
    size_t fromStandardInput = 0;
    for (const Endpoint& input : inputs) fromStandardInput += isStandardStream(input.name) ? 1 : 0;
    if (fromStandardInput > 1) return usageError("convert", "standard input (-) can be read once");
    // Declared outside the loop, because the path taken from it is used until the conversion is
    // over.
    TemporaryFile inputCopy;
    for (Endpoint& input : inputs) {
        if (!isStandardStream(input.name)) continue;
        // The name changes before the copy is made, so that a failed copy is reported as
        // "(standard input)" and not as "-".
        input.name = kStandardInputName;
        Failure copied = copyStandardInput(&inputCopy);
        if (!succeeded(copied)) return failWith(input.name, copied);
        input.path = inputCopy.path();
    }
    TemporaryFile outputCopy;
    if (toStandardOutput) {
        output.name = kStandardOutputName;
        // The output is gathered in a file first, and standard output gets its bytes only after
        // the conversion has succeeded.
        Failure created = outputCopy.create();
        if (!succeeded(created)) return failWith(output.name, created);
        output.path = outputCopy.path();
    }
    Filter filter;
    if (!loadFilterOrSay(&filter)) return EXIT_FAILED;
    ConvertSettings one = settings;
    if (toStandardOutput) one.noClobber = false;  // the temporary file is calstool's own
    ConvertResult result;
    // A single input goes through convertFile, which sees to pages and --no-clobber. Several
    // inputs go straight to convertToDocument, which does not look at existing files, so the check
    // is made here.
    if (inputs.size() == 1) {
        result = convertFile(filter, inputs[0], output, format, one);
    } else if (!refusedByNoClobber(output, one, &result)) {
        result = convertToDocument(filter, inputs, output, format, one);
    }
    // The filter is unloaded before the result is examined, so success and failure share this one
    // call.
    unloadFilter(&filter);
    // Warnings come before the failure, and are printed for a failed conversion too.
    printWarnings(settings, result);
    if (!succeeded(result.failure)) return failWith(result.file, result.failure);
    if (toStandardOutput) {
        Failure copied = copyToStandardOutput(output.path);
        if (!succeeded(copied)) return failWith(output.name, copied);
    }
    return EXIT_OK;
}

int convertBatch(const ParsedOptions& options, const ConvertSettings& settings) {
    auto to = options.values.find("--to");
    auto folder = options.values.find("-o");
    // runConvert comes here when either option is given, so the missing one is found here.
    if (to == options.values.end() || folder == options.values.end())
        return usageError("convert", "a batch needs both --to FORMAT and -o DIR");
    if (options.has("--format")) return usageError("convert", "--format is for one file; a batch takes --to");
    Format format = formatFromName(to->second);
    if (format == Format::None)
        return usageError("convert", "unknown format '" + to->second + "'; use " + formatNameList());
    if (options.positional.empty()) return usageError("convert", "no input files given");
    if ((settings.pdfa || !settings.title.empty()) && format != Format::Pdf)
        return usageError("convert", "--pdfa and --title are for a PDF");
    // The whole list is checked before the folder is made, so a wrong command line leaves nothing
    // on the disk.
    for (const std::string& input : options.positional)
        if (isStandardStream(input)) return usageError("convert", "standard input (-) is for one file, not a batch");
    BatchSettings batch;
    batch.inputs = options.positional;
    batch.folder = folder->second;
    batch.format = format;
    batch.quiet = settings.quiet;
    std::string error;
    if (!readBatchOptions(options, &batch, &error)) return usageError("convert", error);
    Failure supported = formatSupport(format);
    if (!succeeded(supported)) {
        std::fprintf(stderr, "calstool: %s\n", failureLine("--to " + to->second, supported).c_str());
        return EXIT_FAILED;
    }

    std::error_code made;
    // Parents are made as needed, and a folder that is already there sets no error.
    std::filesystem::create_directories(pathFromUtf8(folder->second), made);
    if (made) {
        std::fprintf(stderr, "calstool: %s: cannot make the folder: %s\n", folder->second.c_str(),
                     made.message().c_str());
        return EXIT_FAILED;
    }
    Filter filter;
    if (!loadFilterOrSay(&filter)) return EXIT_FAILED;

    // Both functions capture by reference, so settings, filter and format must live until runBatch
    // returns, as they do here.
    int status = runBatch(
        filter, batch,
        [&](const std::string& input, const std::string& output, uint32_t threads) {
            // Each file works on its own copy, so setting the thread count for one does not touch
            // the settings of another.
            ConvertSettings share = settings;
            share.threads = threads;
            ConvertResult result = convertFile(filter, {input, input}, {output, output}, format, share);
            return FileOutcome{result.failure, result.file, std::move(result.warnings)};
        },
        [&](const std::string& input, const std::string& output) {
            // Tells the batch which names a conversion will use: with --page all, an input of 3
            // pages gives three numbered files and not the output name itself.
            return filesWritten(filter, {input, input}, {output, output}, format, settings);
        });
    unloadFilter(&filter);
    return status;
}

}  // namespace

int runConvert(const std::vector<std::string>& arguments) {
    OptionTable optionTable = optionTableFor("convert");
    ParsedOptions options;
    std::string error;
    if (!parseOptions(arguments, optionTable, &options, &error)) return usageError("convert", error);
    ConvertSettings settings;
    if (!readSettings(options, &settings, &error)) return usageError("convert", error);
    // Set before the choice below, so that it holds for a single conversion and for a batch.
    if (options.has("--no-sync")) kernSetFlushOnCommit(0);
    // Either option alone is enough to mean a batch, so that "-o DIR" without --to gets the
    // batch's message and is not taken for IN and OUT.
    if (options.has("--to") || options.has("-o")) return convertBatch(options, settings);
    return convertOne(options, settings);
}

}  // namespace calstool
