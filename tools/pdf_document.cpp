// pdf_document.cpp - the inputs of a PDF read one at a time and written as pages as they come,
// so that a document of many pages holds one page's data at a time.
#include "tools/pdf_document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/coded_pages.h"
#include "tools/image_files.h"
#include "tools/pdf_writer.h"
#include "tools/utf8.h"

namespace calstool {

namespace {

constexpr size_t kFileBuffer = size_t{1} << 20;

bool writeToFile(void* context, const uint8_t* bytes, size_t count) {
    return std::fwrite(bytes, 1, count, static_cast<FILE*>(context)) == count;
}

// One input as a page: loaded (for CALS and CT4 through the filter, which checks the data), then
// its own G4 data taken, or its pixels coded.
Failure readPage(const Filter& filter, const std::string& input, const PdfSettings& settings, CodedPage* page) {
    Image image;
    Format format = Format::None;
    Failure failure = readImageFile(filter, input, settings.maxPixels, &image, &format);
    if (!succeeded(failure)) return failure;
    if (settings.dpi > 0) {
        image.xResolution = settings.dpi;
        image.yResolution = settings.dpi;
    }
    bool copied = false;
    failure = copyCodedData(input, format, image, page, &copied);
    if (!succeeded(failure) || copied) return failure;
    return codeImage(filter, image, page);
}

std::string producer() { return std::string("calstool ") + CALSTOOL_VERSION; }

}  // namespace

DocumentFailure writePdfDocument(const Filter& filter, const std::vector<std::string>& inputs,
                                 const std::string& output, const PdfSettings& settings) {
    std::error_code ignored;
    bool existedBefore = std::filesystem::exists(pathFromUtf8(output), ignored);
    FILE* file = openFile(output, "wb");
    if (!file) return {{TOOL_ERR_WRITE, std::strerror(errno)}, output};
    std::vector<char> buffer(kFileBuffer);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());

    DocumentFailure result;
    PdfWriter writer;
    bool written = pdfBegin(&writer, ByteSink{file, writeToFile});
    for (size_t i = 0; written && i < inputs.size(); i++) {
        CodedPage page;
        Failure failure = readPage(filter, inputs[i], settings, &page);
        if (!succeeded(failure)) {
            result = {failure, inputs[i]};
            break;
        }
        if (!pdfAddPage(&writer, pdfPageOf(page))) {
            // A page that the writer refuses, rather than a sink that refused the bytes.
            if (!writer.failed) result = {{TOOL_ERR_BAD_SIZE, "the page cannot be drawn in a PDF"}, inputs[i]};
            written = false;
        }
    }
    if (succeeded(result.failure) && written) written = pdfFinish(&writer, producer(), "");
    bool closed = std::fclose(file) == 0;
    if (succeeded(result.failure) && (!written || !closed)) result = {{TOOL_ERR_WRITE, "cannot write the file"}, output};
    if (!succeeded(result.failure) && !existedBefore) std::filesystem::remove(pathFromUtf8(output), ignored);
    return result;
}

}  // namespace calstool
