// SPDX-License-Identifier: MIT
// documents.cpp - the inputs of a document read one at a time: a PDF's pages are written as they
// come, so that a document of many pages holds one page's data at a time; a TIFF's pages, whose
// directories libtiff writes at the end, are kept until then.
#include "tools/cli/documents.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "tools/formats/cals/cals_format.h"
#include "tools/formats/cals/cals_notes.h"
#include "tools/formats/image_files.h"
#include "tools/formats/pdf/coded_pages.h"
#include "tools/formats/pdf/pdf_writer.h"
#include "tools/formats/raster_io.h"
#include "tools/host/filter_host.h"
#include "tools/host/output_file.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace {

constexpr size_t kMostTiffPages = 65535;  // the page number tag's 16 bits

// One input, loaded: CALS and CT4 through the filter, which checks the data. Its warnings are
// those of a conversion of the input alone.
Failure loadInput(const Filter& filter, const std::string& input, const DocumentSettings& settings, Image* image,
                  Format* format, std::vector<DocumentWarning>* warnings) {
    ReadNotes notes;
    notes.page = settings.page;
    Failure failure = readImageFile(filter, input, settings.maxPixels, image, format, &notes);
    if (succeeded(failure)) settleResolution(input, *format, settings.dpi, image, &notes.warnings);
    for (std::string& text : notes.warnings) warnings->push_back({input, std::move(text)});
    return failure;
}

// A CALS Type 1 input's own G4 data for a PDF page, without loading it: the facts and warnings
// that its load gives, and its data checked as the load decodes them, painting nothing. False
// where the input is another one, or anything is amiss: its load then tells what.
bool copyWithoutLoading(const Filter& filter, const std::string& input, const DocumentSettings& settings,
                        CodedPage* page, std::vector<DocumentWarning>* warnings) {
    if (settings.page > 1 || isUnfinishedOutput(input)) return false;
    FileFacts facts;
    if (!succeeded(loadableFacts(filter, input, settings.maxPixels, &facts))) return false;
    const FormatRow* row = filterFormatRow(facts.info.formatCode);
    if (!row) return false;
    Image image;
    setImageFacts(facts.info, &image);
    // The warnings of a load, told only where the copy is made (otherwise the load tells them).
    std::vector<std::string> notes;
    noteCalsHeader(input, facts.info, &notes);
    settleResolution(input, row->format, settings.dpi, &image, &notes);
    bool copied = false;
    copyCheckedCodedData(input, row->format, image, page, &copied);
    if (!copied) return false;
    for (std::string& text : notes) warnings->push_back({input, std::move(text)});
    return true;
}

// A PDF page: a CALS Type 1 file's own G4 data, or its pixels coded once, in its view perspective.
Failure readPdfPage(const Filter& filter, const std::string& input, const DocumentSettings& settings, CodedPage* page,
                    std::vector<DocumentWarning>* warnings) {
    if (copyWithoutLoading(filter, input, settings, page, warnings)) return {};
    Image image;
    Format format = Format::None;
    Failure failure = loadInput(filter, input, settings, &image, &format, warnings);
    if (!succeeded(failure)) return failure;
    bool copied = false;
    failure = copyCodedData(input, format, image, page, &copied);
    if (!succeeded(failure) || copied) return failure;
    return codeImage(filter, image, page);
}

// A TIFF page: one upright strip. Only the untiled data of a file already upright can be taken
// as they are.
Failure readTiffPage(const Filter& filter, const std::string& input, const DocumentSettings& settings, CodedPage* page,
                     std::vector<DocumentWarning>* warnings) {
    Image image;
    Format format = Format::None;
    Failure failure = loadInput(filter, input, settings, &image, &format, warnings);
    if (!succeeded(failure)) return failure;
    if (format == Format::Cals1 && image.viewPerspective == 1) {
        bool copied = false;
        failure = copyCodedData(input, format, image, page, &copied);
        if (!succeeded(failure) || copied) return failure;
    }
    Image upright;
    const Image* turned = nullptr;
    failure = pageForOutput(image, formatRow(Format::Tiff).has(FORMAT_KEEPS_PERSPECTIVE), settings.threads, &upright,
                            &turned);
    if (!succeeded(failure)) return failure;
    return codeImage(filter, *turned, page);
}

// A page of a document: which input, and its page (from 1).
struct PageOfInput {
    const std::string* input;
    uint32_t page;
};

// Every page of every input in order, or the one page that settings ask for of each.
Failure pagesOf(const Filter& filter, const std::vector<std::string>& inputs, const DocumentSettings& settings,
                std::vector<PageOfInput>* pages, std::string* failedFile) {
    for (const std::string& input : inputs) {
        uint32_t count = 1;
        if (settings.page == 0) {
            ImageFacts facts;
            if (succeeded(describeImageFile(filter, input, 1, &facts))) count = facts.pages;
        }
        if (count > kMostTiffPages) {
            *failedFile = input;
            return {TOOL_ERR_CANNOT_HOLD, "more pages than a document holds"};
        }
        for (uint32_t page = 1; page <= count; page++) pages->push_back({&input, settings.page ? settings.page : page});
    }

    return {};
}

// The name of a file without its folder and its extension: the title of an archival document.
std::string nameOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

PdfOptions pdfOptions(const std::vector<std::string>& inputs, const DocumentSettings& settings) {
    PdfOptions options;
    options.archival = settings.pdfa;
    options.producer = pdfProducer();
    options.title = settings.title;
    if (options.title.empty() && settings.pdfa && !inputs.empty() && inputs.front() != "-")
        options.title = nameOf(inputs.front());
    options.created = static_cast<int64_t>(std::time(nullptr));
    return options;
}

// The PDF of the inputs, written to the new file; a failure of the file itself names no file.
DocumentFailure writePdfTo(const Filter& filter, const std::vector<std::string>& inputs, const FileSink& file,
                           const DocumentSettings& settings) {
    DocumentFailure result;
    PdfWriter writer;
    bool written = pdfBegin(&writer, byteSinkOf(file), pdfOptions(inputs, settings));
    std::vector<PageOfInput> pages;
    result.failure = pagesOf(filter, inputs, settings, &pages, &result.file);
    for (size_t i = 0; written && succeeded(result.failure) && i < pages.size(); i++) {
        CodedPage page;
        DocumentSettings one = settings;
        one.page = pages[i].page;
        const std::string* input = pages[i].input;
        Failure failure = readPdfPage(filter, *input, one, &page, &result.warnings);
        if (!succeeded(failure)) {
            result.failure = failure;
            result.file = *input;
            break;
        }
        PdfPage pdfPage = pdfPageOf(page);
        std::string refusal = pdfPageRefusal(pdfPage);
        if (!refusal.empty()) {
            result.failure = {TOOL_ERR_CANNOT_HOLD, refusal};
            result.file = *input;
            written = false;
        } else if (!pdfAddPage(&writer, pdfPage)) {
            written = false;
        }
    }
    if (succeeded(result.failure) && written) written = pdfFinish(&writer);
    if (succeeded(result.failure) && !written) result.failure = {TOOL_ERR_WRITE, "cannot write the file"};
    return result;
}

}  // namespace

// The document replaces the file at output whole or not at all (tools/host/output_file.h).
DocumentFailure writePdfDocument(const Filter& filter, const std::vector<std::string>& inputs,
                                 const std::string& output, const DocumentSettings& settings) {
    DocumentFailure result;
    Failure written = writeOutputFile(output, [&](const FileSink& file) {
        result = writePdfTo(filter, inputs, file, settings);
        return result.failure;
    });
    if (succeeded(result.failure)) result.failure = written;
    if (!succeeded(result.failure) && result.file.empty()) result.file = output;
    return result;
}

DocumentFailure writeTiffDocument(const Filter& filter, const std::vector<std::string>& inputs,
                                  const std::string& output, const DocumentSettings& settings) {
    DocumentFailure result;
    if (inputs.size() > kMostTiffPages) {
        result.failure = {TOOL_ERR_WRITE, "a TIFF holds at most 65535 pages"};
        result.file = output;
        return result;
    }
    std::vector<PageOfInput> wanted;
    result.failure = pagesOf(filter, inputs, settings, &wanted, &result.file);
    if (!succeeded(result.failure)) return result;
    if (wanted.size() > kMostTiffPages) {
        result.failure = {TOOL_ERR_WRITE, "a TIFF holds at most 65535 pages"};
        result.file = output;
        return result;
    }
    std::vector<CodedPage> pages(wanted.size());
    std::vector<RasterG4Page> strips;
    for (size_t i = 0; i < wanted.size(); i++) {
        DocumentSettings one = settings;
        one.page = wanted[i].page;
        Failure failure = readTiffPage(filter, *wanted[i].input, one, &pages[i], &result.warnings);
        if (!succeeded(failure)) {
            result.failure = failure;
            result.file = *wanted[i].input;
            return result;
        }
        const CodedPage& page = pages[i];
        const CodedPiece& piece = page.pieces.front();
        strips.push_back(
            {page.width, page.height, page.xResolution, page.yResolution, page.data.data() + piece.offset, piece.size});
    }
    result.failure = writeOutputFile(output, [&](const FileSink& file) { return writeG4Tiff(file, strips); });
    if (!succeeded(result.failure)) result.file = output;
    return result;
}

}  // namespace calstool
