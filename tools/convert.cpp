// convert.cpp - calstool convert: one file, or a batch into a folder with a progress line.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "host/kernel.h"
#include "tools/cli.h"
#include "tools/documents.h"
#include "tools/filter_host.h"
#include "tools/image_files.h"
#include "tools/tiff_g4.h"
#include "tools/utf8.h"

namespace calstool {

namespace {

// Converts one set of inputs into one output, or many files into a folder. runConvert parses the
// options into a ConvertSettings and hands them to convertBatch when --to or -o is given, else to
// convertOne. Both settle the output format and check that it is supported before they load the
// filter, keep that one filter for the whole run and unload it at the end. Single files pass
// through convertFile, which sends PDF and TIFF on to the document writers and reads and writes an
// Image for the rest. Failures come back as a ConvertFailure, which the two callers print and turn
// into an exit status.
bool stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

struct ConvertSettings {
    uint64_t maxPixels = kDefaultMaxPixels;
    int32_t dpi = 0;  // 0: the input's own
};

// An option that was not given leaves its default in place. On false the settings may be half
// filled, for instance with a good --max-pixels beside a bad --dpi, so the caller must stop there.
bool readSettings(const ParsedOptions& options, ConvertSettings* settings, std::string* error) {
    auto maxPixels = options.values.find("--max-pixels");
    if (maxPixels != options.values.end() && !parseCount(maxPixels->second, &settings->maxPixels)) {
        *error = "--max-pixels takes a count, such as 100M";
        return false;
    }
    auto dpi = options.values.find("--dpi");
    if (dpi != options.values.end() && !parsePositive(dpi->second, &settings->dpi)) {
        *error = "--dpi takes a positive number of dots per inch";
        return false;
    }
    return true;
}

// A conversion's failure, with the file that it concerns: the input when reading failed, the
// output when writing did.
struct ConvertFailure {
    // A ConvertFailure made with empty braces counts as success; file matters only when failure is
    // a real one.
    Failure failure;
    std::string file;
};

// PDF and TIFF take their pages from the input files themselves: G4 data that need no change go
// in as they are. Several inputs make one document of a page each.
bool makesDocument(Format format) { return format == Format::Pdf || format == Format::Tiff; }

ConvertFailure convertToDocument(const Filter& filter, const std::vector<std::string>& inputs,
                                 const std::string& output, Format format, const ConvertSettings& settings) {
    DocumentSettings documentSettings{settings.maxPixels, settings.dpi};
    DocumentFailure result = format == Format::Pdf ? writePdfDocument(filter, inputs, output, documentSettings)
                                                   : writeTiffDocument(filter, inputs, output, documentSettings);
    // The document writer names the file at fault itself, because with several inputs only it
    // knows which one it was working on.
    return {result.failure, result.file};
}

ConvertFailure convertFile(const Filter& filter, const std::string& input, const std::string& output, Format format,
                           const ConvertSettings& settings) {
    // Leaves before the read below: the document writers open the inputs themselves, and get a
    // list of one here.
    if (makesDocument(format)) return convertToDocument(filter, {input}, output, format, settings);
    Image image;
    Format inputFormat = Format::None;
    Failure failure = readImageFile(filter, input, settings.maxPixels, &image, &inputFormat);
    if (!succeeded(failure)) return {failure, input};
    // Only the stated resolution changes, on both axes; the pixels are not resampled. With --dpi
    // 300, an image of 200 x 100 dpi becomes 300 x 300 dpi with the same width and height.
    if (settings.dpi > 0) {
        image.xResolution = settings.dpi;
        image.yResolution = settings.dpi;
    }
    // A Group 4 TIFF that needs no change gives a CALS Type 1 file its data as they are.
    if (format == Format::Cals1 && inputFormat == Format::Tiff) {
        // Three outcomes follow: a failure ends the conversion, copied set means that the output
        // is done, and success without copied falls through to the ordinary write.
        bool copied = false;
        failure = copyTiffToType1(input, output, image, &copied);
        if (!succeeded(failure) || copied) return {failure, output};
    }
    failure = writeImageFile(filter, output, format, image);
    if (!succeeded(failure)) return {failure, output};
    return {};
}

bool loadFilterOrSay(Filter* filter) {
    Failure loaded = loadFilter(filter);
    if (succeeded(loaded)) return true;
    std::fprintf(stderr, "calstool: %s\n", failureLine("calsfilter", loaded).c_str());
    return false;
}

int convertOne(const ParsedOptions& options, const ConvertSettings& settings) {
    // The check also guards the next lines: end() - 1 and back() need a positional argument to be
    // there.
    if (options.positional.size() < 2) return usageError("convert", "give IN and OUT, or --to FORMAT -o DIR FILE...");
    // The last argument is the output and those before it are inputs: a.tif b.tif c.pdf gives two
    // inputs and c.pdf.
    std::vector<std::string> inputs(options.positional.begin(), options.positional.end() - 1);
    const std::string& output = options.positional.back();
    Format format = Format::None;
    // A format given by name wins over the extension of OUT, which is then not looked at.
    auto named = options.values.find("--format");
    if (named != options.values.end()) {
        format = formatFromName(named->second);
        if (format == Format::None) return usageError("convert", "unknown format '" + named->second + "'; use " + formatNameList());
    } else {
        format = formatFromExtension(output);
        if (format == Format::None) {
            Failure unknown{TOOL_ERR_UNKNOWN_FORMAT, {}};
            std::fprintf(stderr, "calstool: %s\n", failureLine(output, unknown).c_str());
            return EXIT_USAGE;
        }
    }
    // A format that this calstool lacks is refused before the input is read.
    Failure supported = formatSupport(format);
    if (!succeeded(supported)) {
        std::fprintf(stderr, "calstool: %s\n", failureLine(output, supported).c_str());
        return EXIT_FAILED;
    }
    // Has to stand before the conversion: convertFile gets only inputs[0], so further inputs would
    // be dropped without a word.
    if (inputs.size() > 1 && !makesDocument(format))
        return usageError("convert", "several inputs make one PDF or TIFF; give one input for " +
                                         std::string(formatEntry(format).title));
    Filter filter;
    if (!loadFilterOrSay(&filter)) return EXIT_FAILED;
    ConvertFailure result = inputs.size() > 1 ? convertToDocument(filter, inputs, output, format, settings)
                                              : convertFile(filter, inputs[0], output, format, settings);
    // No return stands between the load and this line, so the filter is released whether the
    // conversion succeeded or failed.
    unloadFilter(&filter);
    if (!succeeded(result.failure)) {
        std::fprintf(stderr, "calstool: %s\n", failureLine(result.file, result.failure).c_str());
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

// The "done of total, rate" line, redrawn in place on a terminal.
struct Progress {
    bool shown = false;
    // The length of the line now on the terminal; 0 when there is none to pad over, clear or end.
    size_t width = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // Negative until the first draw, which therefore never waits for the interval.
    double lastDrawn = -1;

    // Redrawn at most ten times a second, and always for the last file.
    void draw(size_t done, size_t total) {
        if (!shown) return;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // After a draw at 2.00 s, a call at 2.05 s is skipped and one at 2.15 s draws. done equal
        // to total passes at once, so the final count is shown.
        if (done < total && lastDrawn >= 0 && seconds - lastDrawn < 0.1) return;
        lastDrawn = seconds;
        char line[128];
        int length = std::snprintf(line, sizeof line, "converted %zu of %zu files, %.1f files/s", done, total,
                                   seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
        std::fprintf(stderr, "\r%s", line);
        // The carriage return does not erase, so a shorter line must cover the old one's tail:
        // when the rate falls from 10.0 to 9.9, one space is added.
        if (static_cast<size_t>(length) < width) std::fprintf(stderr, "%*s", static_cast<int>(width - length), "");
        width = static_cast<size_t>(length);
        std::fflush(stderr);
    }
    // Blanks the line so that an error message starts in an empty row. Resetting width keeps the
    // next draw from padding and finish from ending a line that is gone.
    void clear() {
        if (!shown || width == 0) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(width), "");
        width = 0;
    }
    void finish() {
        if (shown && width > 0) std::fprintf(stderr, "\n");
    }
};

// Only the input's file name is kept, so a/plan.tif and b/plan.tif map to the same output. Just
// the last extension is replaced: plan.v2.png keeps plan.v2.
std::string outputPath(const std::string& folder, const std::string& input, Format format) {
    std::filesystem::path name = pathFromUtf8(input).filename();
    name.replace_extension(formatEntry(format).extension);
    return utf8FromPath(pathFromUtf8(folder) / name);
}

// Arguments and format are checked before the folder is made, so a usage error leaves nothing on
// disk. After that, a file that fails is reported and counted, and the batch goes on.
int convertBatch(const ParsedOptions& options, const ConvertSettings& settings) {
    auto to = options.values.find("--to");
    auto folder = options.values.find("-o");
    if (to == options.values.end() || folder == options.values.end())
        return usageError("convert", "a batch needs both --to FORMAT and -o DIR");
    if (options.has("--format")) return usageError("convert", "--format is for one file; a batch takes --to");
    Format format = formatFromName(to->second);
    if (format == Format::None) return usageError("convert", "unknown format '" + to->second + "'; use " + formatNameList());
    if (options.positional.empty()) return usageError("convert", "no input files given");
    Failure supported = formatSupport(format);
    if (!succeeded(supported)) {
        std::fprintf(stderr, "calstool: %s\n", failureLine("--to " + to->second, supported).c_str());
        return EXIT_FAILED;
    }

    // With an error code, create_directories reports failure here instead of throwing; a folder
    // that already exists is no error.
    std::error_code made;
    std::filesystem::create_directories(pathFromUtf8(folder->second), made);
    if (made) {
        std::fprintf(stderr, "calstool: %s: cannot make the folder: %s\n", folder->second.c_str(),
                     made.message().c_str());
        return EXIT_FAILED;
    }
    Filter filter;
    if (!loadFilterOrSay(&filter)) return EXIT_FAILED;

    Progress progress;
    // When standard error goes to a file or a pipe, it gets the error messages without the redrawn
    // lines.
    progress.shown = stderrIsTerminal();
    std::set<std::string> written;
    size_t total = options.positional.size();
    size_t done = 0;
    size_t failed = 0;
    for (const std::string& input : options.positional) {
        std::string output = outputPath(folder->second, input, format);
        ConvertFailure result;
        // The output path is claimed before the conversion, so a second input with the same path
        // is refused even if the first one failed. The failure names the input, since the path
        // belongs to the earlier file.
        if (!written.insert(output).second) {
            result = {{TOOL_ERR_WRITE, "an earlier file of the batch was written as " + output}, input};
        } else {
            result = convertFile(filter, input, output, format, settings);
        }
        done++;
        if (!succeeded(result.failure)) {
            failed++;
            progress.clear();
            std::fprintf(stderr, "calstool: %s\n", failureLine(result.file, result.failure).c_str());
        }
        // Runs after failures too, to bring back the line that clear removed; within the interval
        // it may stay away until a later file.
        progress.draw(done, total);
    }
    progress.finish();
    unloadFilter(&filter);
    // The result goes to standard output, apart from progress and errors. Each file adds at most
    // one to failed, so the subtraction cannot wrap.
    std::printf("converted %zu of %zu files to %s in %s\n", total - failed, total, formatEntry(format).title,
                folder->second.c_str());
    return failed == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

int runConvert(const std::vector<std::string>& arguments) {
    OptionTable optionTable{{"--format", "--dpi", "--max-pixels", "--to", "-o"}, {"--no-sync"}};
    ParsedOptions options;
    std::string error;
    if (!parseOptions(arguments, optionTable, &options, &error)) return usageError("convert", error);
    ConvertSettings settings;
    if (!readSettings(options, &settings, &error)) return usageError("convert", error);
    // Set before either path starts, so that it holds for every output of the run.
    if (options.has("--no-sync")) kernSetFlushOnCommit(0);
    // Either option alone selects the batch, so giving just one is answered with what a batch
    // needs instead of the last input being taken for OUT.
    if (options.has("--to") || options.has("-o")) return convertBatch(options, settings);
    return convertOne(options, settings);
}

}  // namespace calstool
