// pdf_format.cpp - PDF, which calstool writes only: a document of a page an input, made from the
// inputs themselves (tools/cli/documents.h), never from one decoded image.
//
// SPDX-License-Identifier: MIT
#include "tools/formats/pdf/pdf_format.h"

namespace calstool {

const FormatRow kPdfFormat = {
    Format::Pdf, "pdf", "", ".pdf", "PDF", 0, FORMAT_DOCUMENT, true,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace calstool
