// SPDX-License-Identifier: MIT
// png_reference.cpp - the PNGs that bench/compare measures calstool's against, written by libpng
// with its defaults (zlib's default level, and for 1-bit grey no filter), row by row.
//
// usage: png_reference copy IN.pbm OUT.png   the raw PBM's pixels as a 1-bit grey PNG
//        png_reference page WIDTH HEIGHT OUT.png
//                                             a white page with a black frame 8 pixels wide and
//                                             a diagonal line, never held whole: the large page
//                                             of the memory measurements
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives row y of the image in PNG's grey, 1 = white.
using RowSource = bool (*)(void* context, uint32_t y, uint8_t* row);

void onError(png_structp png, png_const_charp text) {
    std::fprintf(stderr, "png_reference: libpng: %s\n", text);
    png_longjmp(png, 1);
}

bool runWrite(png_structp png, png_infop info, FILE* file, uint32_t width, uint32_t height, RowSource source,
              void* context, std::vector<uint8_t>* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; y++) {
        if (!source(context, y, row->data())) return false;
        png_write_row(png, row->data());
    }
    png_write_end(png, info);
    return true;
}

bool writePng(const char* path, uint32_t width, uint32_t height, RowSource source, void* context) {
    std::vector<uint8_t> row((static_cast<size_t>(width) + 7) / 8);
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = runWrite(png, info, file, width, height, source, context, &row);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

struct Pbm {
    FILE* file = nullptr;
    size_t rowBytes = 0;
};

bool pbmRow(void* context, uint32_t, uint8_t* row) {
    auto* pbm = static_cast<Pbm*>(context);
    if (std::fread(row, 1, pbm->rowBytes, pbm->file) != pbm->rowBytes) return false;
    for (size_t i = 0; i < pbm->rowBytes; i++) row[i] = static_cast<uint8_t>(~row[i]);
    return true;
}

struct Page {
    uint32_t width = 0;
    uint32_t height = 0;
};

bool pageRow(void* context, uint32_t y, uint8_t* row) {
    const auto* page = static_cast<Page*>(context);
    constexpr uint32_t kFrame = 8;
    size_t bytes = (static_cast<size_t>(page->width) + 7) / 8;
    bool edge = y < kFrame || y >= page->height - kFrame;
    std::memset(row, edge ? 0x00 : 0xFF, bytes);
    auto black = [&](uint64_t x) { row[x / 8] = static_cast<uint8_t>(row[x / 8] & ~(0x80u >> (x % 8))); };
    for (uint32_t x = 0; x < kFrame && !edge; x++) {
        black(x);
        black(page->width - 1 - x);
    }
    black(static_cast<uint64_t>(y) * page->width / page->height);
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: png_reference copy IN.pbm OUT.png | png_reference page WIDTH HEIGHT OUT.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "copy") == 0) {
        Pbm pbm;
        pbm.file = std::fopen(argv[2], "rb");
        unsigned width = 0;
        unsigned height = 0;
        if (!pbm.file || std::fscanf(pbm.file, "P4 %u %u", &width, &height) != 2 || std::fgetc(pbm.file) == EOF ||
            width == 0 || height == 0) {
            std::fprintf(stderr, "png_reference: %s is no raw PBM\n", argv[2]);
            return 1;
        }
        pbm.rowBytes = (static_cast<size_t>(width) + 7) / 8;
        bool ok = writePng(argv[3], width, height, pbmRow, &pbm);
        std::fclose(pbm.file);
        return ok ? 0 : 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "page") == 0) {
        Page page{static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                  static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10))};
        if (page.width < 16 || page.height < 16) return usage();
        return writePng(argv[4], page.width, page.height, pageRow, &page) ? 0 : 1;
    }
    return usage();
}
