// pdf_format.cpp - PDF, which calstool writes only: a document of a page an input, made from the
// inputs themselves (tools/cli/documents.h), never from one decoded image. A page keeps its
// view perspective: the page's matrix turns it, not its pixels.
//
// SPDX-License-Identifier: MIT
#include "tools/formats/pdf/pdf_format.h"

namespace calstool {

// A row laid out by kind of field: names, code and flags, then the steps.
// clang-format off
const FormatRow kPdfFormat = {
    Format::Pdf, "pdf", "", ".pdf", "PDF", 0, FORMAT_DOCUMENT | FORMAT_KEEPS_PERSPECTIVE, true,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
// clang-format on

}  // namespace calstool
