/* SPDX-License-Identifier: MIT */
/* cals_loader.c - loading CALS Type 1, CALS Type 2 and CT4 pages into pixbufs through the filter. */
#define _GNU_SOURCE /* dladdr */
#include "tools/pixbuf/cals_loader.h"

#include <dlfcn.h>
#include <errno.h>
#include <glib/gstdio.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host/kernel.h"
#include "host/records.h"
#include "tools/host/filter_reasons.h"
#include "tools/host/load_checks.h"
#include "tools/host/upright.h"

/* ---- the filter, found in the installation that holds this module ---- */

typedef int32_t (*FltInfoFn)(InfoRequest*);
typedef int32_t (*FltLoadFn)(LoadRequest*);
typedef int64_t (*KernOpenFn)(const char*, uint32_t, uint32_t);
typedef void (*KernCloseFn)(int64_t);

typedef struct Filter {
    void* library;
    FltInfoFn info;
    FltLoadFn load;
    KernOpenFn open; /* the kernel library's, which the filter brings with it */
    KernCloseFn close;
    char* failure; /* why no filter was found, each candidate's reason */
} Filter;

/* The library folder relative to the loader folder: that of the installation, then that of the
 * build tree, where the built libraries all lie in lib/. */
static const char* const kFilterFolders[] = {CALS_PIXBUF_FILTER_FOLDER, CALS_PIXBUF_BUILD_FILTER_FOLDER};

static char* moduleFolder(void) {
    Dl_info self;
    if (!dladdr((void*)&calsFillVtable, &self) || !self.dli_fname) return NULL;
    return g_path_get_dirname(self.dli_fname);
}

static gboolean takeEntryPoints(Filter* filter, void* library) {
    filter->info = (FltInfoFn)dlsym(library, "fltInfo");
    filter->load = (FltLoadFn)dlsym(library, "fltLoad");
    /* The filter links the kernel library, so its handle reaches the kernel's functions too. */
    filter->open = (KernOpenFn)dlsym(library, "kernOpen");
    filter->close = (KernCloseFn)dlsym(library, "kernClose");
    return filter->info && filter->load && filter->open && filter->close;
}

/* Tries the candidates in order and keeps the first that has the entry points: the library
 * folder of this module's own installation, and last the system loader's search. */
static gpointer openFilter(gpointer unused) {
    (void)unused;
    Filter* filter = g_new0(Filter, 1);
    GString* reasons = g_string_new(NULL);
    char* folder = moduleFolder();
    GPtrArray* candidates = g_ptr_array_new_with_free_func(g_free);
    for (size_t i = 0; folder && i < G_N_ELEMENTS(kFilterFolders); i++)
        g_ptr_array_add(candidates, g_build_filename(folder, kFilterFolders[i], CALS_PIXBUF_FILTER_FILE_NAME, NULL));
    g_ptr_array_add(candidates, g_strdup(CALS_PIXBUF_FILTER_FILE_NAME));
    for (guint i = 0; i < candidates->len && !filter->library; i++) {
        const char* path = g_ptr_array_index(candidates, i);
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            g_string_append_printf(reasons, "%s%s", reasons->len ? "; " : "", why ? why : path);
        } else if (!takeEntryPoints(filter, library)) {
            g_string_append_printf(reasons, "%s%s lacks fltInfo, fltLoad or the kernel's files",
                                   reasons->len ? "; " : "", path);
            dlclose(library);
        } else {
            filter->library = library;
        }
    }
    g_ptr_array_unref(candidates);
    g_free(folder);
    filter->failure = g_string_free(reasons, FALSE);
    return filter;
}

/* The filter stays loaded for the life of the process, as the loader module itself does. */
static const Filter* theFilter(void) {
    static GOnce once = G_ONCE_INIT;
    return g_once(&once, openFilter, NULL);
}

/* ---- reading the page ---- */

/* A viewer's limit on the stored bitmap: 4 gigapixels are 500 MB of bits, well beyond any drawing
 * (an A0 sheet at 400 dpi is 248 megapixels); a header that declares more is refused before
 * anything is allocated. */
static const uint64_t kMaxPixels = 4000000000ull;

static void setFilterError(GError** error, int32_t code, const char* what) {
    const char* reason = filterDamageReason(code);
    if (!reason) reason = filterResultReason(code);
    g_set_error(error, GDK_PIXBUF_ERROR,
                code == FLT_ERR_NO_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "%s: %s (code %d)", what, reason ? reason : "unexpected result", (int)code);
}

static gboolean describeFile(const Filter* filter, const char* path, FileInfo* info, GError** error) {
    int64_t handle = filter->open(path, KERN_O_RDONLY, KERN_S_IREAD);
    if (handle == -1) {
        setFilterError(error, FLT_ERR_FILE_OPEN, "Cannot open the file");
        return FALSE;
    }
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = path;
    request.fileHandle = handle;
    request.fileInfo = info;
    int32_t result = filter->info(&request);
    filter->close(handle);
    if (result != FLT_SUCCESS) {
        setFilterError(error, result, "Not a readable CALS or CT4 file");
        return FALSE;
    }
    return TRUE;
}

/* The stored rows, padded to 32 bits as the filter reports the decoded size. */
static gboolean loadStoredRows(const Filter* filter, const char* path, const FileInfo* info, UprightBitmap* stored,
                               GError** error) {
    stored->width = (int32_t)info->width;
    stored->height = (int32_t)info->height;
    stored->stride = (uint32_t)(((uint64_t)info->width + 31) / 32 * 4);
    uint64_t bytes = (uint64_t)stored->stride * info->height;
    stored->bits = bytes <= SIZE_MAX ? calloc((size_t)bytes, 1) : NULL;
    if (!stored->bits) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "Not enough memory for the %u x %u bitonal page", info->width, info->height);
        return FALSE;
    }
    BitmapDesc bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = stored->width;
    bitmap.height = stored->height;
    bitmap.viewPerspective = info->viewPerspective;
    bitmap.xResolution = (int32_t)info->xResolution;
    bitmap.yResolution = (int32_t)info->yResolution;
    bitmap.bytesPerLine = stored->stride;
    bitmap.bits = stored->bits;
    FileInfo loadInfo = *info;
    LoadRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = path;
    request.bitmap = &bitmap;
    request.fileInfo = &loadInfo;
    int32_t result = filter->load(&request);
    if (result != FLT_SUCCESS) {
        free(stored->bits);
        stored->bits = NULL;
        setFilterError(error, result, "The file is damaged");
        return FALSE;
    }
    return TRUE;
}

/* The page as the view perspective describes it; the stored rows are given up to it. */
static gboolean makeUprightPage(UprightBitmap* stored, int32_t viewPerspective, UprightBitmap* page, GError** error) {
    if (viewPerspective == 1) {
        *page = *stored;
        stored->bits = NULL;
        return TRUE;
    }
    if (!uprightSize(viewPerspective, stored->width, stored->height, &page->width, &page->height)) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "View perspective %d is outside 1 to 8",
                    (int)viewPerspective);
        return FALSE;
    }
    page->stride = (uint32_t)(((uint64_t)page->width + 7) / 8);
    page->bits = calloc((size_t)page->stride * (size_t)page->height, 1);
    if (!page->bits || !uprightTransform(stored, viewPerspective, page)) {
        free(page->bits);
        page->bits = NULL;
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "Not enough memory to turn the %d x %d page upright", (int)stored->width, (int)stored->height);
        return FALSE;
    }
    free(stored->bits);
    stored->bits = NULL;
    return TRUE;
}

/* The black pixels of row among pixels first to end - 1. */
static uint64_t blackInSpan(const uint8_t* row, uint64_t first, uint64_t end) {
    uint64_t black = 0;
    uint64_t x = first;
    for (; x < end && (x & 7) != 0; x++) black += (row[x >> 3] >> (7 - (x & 7))) & 1;
    for (; x + 8 <= end; x += 8) black += (uint64_t)__builtin_popcount(row[x >> 3]);
    for (; x < end; x++) black += (row[x >> 3] >> (7 - (x & 7))) & 1;
    return black;
}

/* Target pixel i covers source pixels i * source / target up to (i + 1) * source / target: every
 * source pixel counts in exactly one target pixel. */
static uint64_t spanStart(uint64_t i, uint64_t source, uint64_t target) { return i * source / target; }

/* At the page's own size: black or white, a byte of eight pixels at a time. */
static void expandPage(const UprightBitmap* page, GdkPixbuf* pixbuf) {
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    size_t rowstride = (size_t)gdk_pixbuf_get_rowstride(pixbuf);
    size_t channels = (size_t)gdk_pixbuf_get_n_channels(pixbuf);
    size_t width = (size_t)page->width;
    for (size_t y = 0; y < (size_t)page->height; y++) {
        const uint8_t* row = page->bits + y * page->stride;
        guchar* out = pixels + y * rowstride;
        for (size_t x0 = 0; x0 < width; x0 += 8) {
            uint8_t byte = row[x0 >> 3];
            size_t count = width - x0 < 8 ? width - x0 : 8;
            if (byte == 0) {
                memset(out + x0 * channels, 255, count * channels);
                continue;
            }
            for (size_t k = 0; k < count; k++) {
                guchar grey = (byte & (0x80 >> k)) ? 0 : 255;
                memset(out + (x0 + k) * channels, grey, channels);
            }
        }
    }
}

/* The page into the pixbuf, each pixel the share of white in the part of the page that it covers
 * (a box filter): a one-pixel line in a tenfold reduction is a tenth black, a light grey line, not
 * a line lost between samples. */
static gboolean boxFilterPage(const UprightBitmap* page, GdkPixbuf* pixbuf, GError** error) {
    uint64_t targetWidth = (uint64_t)gdk_pixbuf_get_width(pixbuf);
    uint64_t targetHeight = (uint64_t)gdk_pixbuf_get_height(pixbuf);
    if (targetWidth == (uint64_t)page->width && targetHeight == (uint64_t)page->height) {
        expandPage(page, pixbuf);
        return TRUE;
    }
    uint64_t* black = g_try_new(uint64_t, targetWidth);
    /* The columns' spans, worked out once for every row of the page. */
    uint64_t* columnStart = g_try_new(uint64_t, targetWidth + 1);
    if (!black || !columnStart) {
        g_free(black);
        g_free(columnStart);
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "Not enough memory to scale the page");
        return FALSE;
    }
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    size_t rowstride = (size_t)gdk_pixbuf_get_rowstride(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    uint64_t width = (uint64_t)page->width;
    uint64_t height = (uint64_t)page->height;
    for (uint64_t i = 0; i <= targetWidth; i++) columnStart[i] = spanStart(i, width, targetWidth);
    for (uint64_t j = 0; j < targetHeight; j++) {
        uint64_t top = spanStart(j, height, targetHeight);
        uint64_t bottom = spanStart(j + 1, height, targetHeight);
        memset(black, 0, targetWidth * sizeof *black);
        for (uint64_t y = top; y < bottom; y++) {
            const uint8_t* row = page->bits + (size_t)y * page->stride;
            for (uint64_t i = 0; i < targetWidth; i++) black[i] += blackInSpan(row, columnStart[i], columnStart[i + 1]);
        }
        guchar* out = pixels + (size_t)j * rowstride;
        for (uint64_t i = 0; i < targetWidth; i++) {
            uint64_t area = (columnStart[i + 1] - columnStart[i]) * (bottom - top);
            guchar grey = (guchar)(255 - (255 * black[i] + area / 2) / area);
            for (int c = 0; c < channels; c++) out[(size_t)i * (size_t)channels + (size_t)c] = grey;
        }
    }
    g_free(columnStart);
    g_free(black);
    return TRUE;
}

static void setResolutionOption(GdkPixbuf* pixbuf, const char* key, uint32_t dpi) {
    if (dpi == 0) return;
    char text[16];
    g_snprintf(text, sizeof text, "%u", dpi);
    gdk_pixbuf_set_option(pixbuf, key, text);
}

/* ---- the incremental load ---- */

typedef struct LoadContext {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer userData;
    char* path; /* the private copy of the file's bytes */
    int descriptor;
    uint64_t size;
} LoadContext;

static void freeContext(LoadContext* context) {
    if (context->descriptor >= 0) close(context->descriptor);
    if (context->path) {
        g_unlink(context->path);
        g_free(context->path);
    }
    g_free(context);
}

static gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                          GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
    LoadContext* context = g_new0(LoadContext, 1);
    context->sizeFunc = sizeFunc;
    context->preparedFunc = preparedFunc;
    context->updatedFunc = updatedFunc;
    context->userData = userData;
    /* Made with mode 0600 in the user's temporary folder, under a fresh name. */
    context->descriptor = g_file_open_tmp("calsfilter-pixbuf-XXXXXX", &context->path, error);
    if (context->descriptor < 0) {
        freeContext(context);
        return NULL;
    }
    return context;
}

static gboolean loadIncrement(gpointer data, const guchar* bytes, guint size, GError** error) {
    LoadContext* context = data;
    while (size > 0) {
        ssize_t written = write(context->descriptor, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "Cannot keep the file's bytes: %s",
                        g_strerror(errno));
            return FALSE;
        }
        bytes += written;
        size -= (guint)written;
        context->size += (uint64_t)written;
    }
    return TRUE;
}

/* fltInfo, the checks on the size it reports, the size the viewer wants, fltLoad, upright, the
 * pixbuf. */
static gboolean loadPage(LoadContext* context, GError** error) {
    const Filter* filter = theFilter();
    if (!filter->library) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "Cannot load the calsfilter library: %s",
                    filter->failure);
        return FALSE;
    }
    FileInfo info;
    memset(&info, 0, sizeof info);
    /* The bytes are read back through the descriptor that wrote them where the system names it:
     * a file put at the temporary name in between is never the one read, and the description
     * and the load read the one file. */
    char held[64];
    const char* path = context->path;
    if (snprintf(held, sizeof held, "/proc/self/fd/%d", context->descriptor) < (int)sizeof held &&
        access(held, R_OK) == 0)
        path = held;
    if (!describeFile(filter, path, &info, error)) return FALSE;
    if (info.width == 0 || info.height == 0 || info.width > INT32_MAX || info.height > INT32_MAX ||
        (uint64_t)info.width * info.height > kMaxPixels) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "The file declares a page of %u x %u pixels, which is empty or beyond %" G_GUINT64_FORMAT " pixels",
                    info.width, info.height, kMaxPixels);
        return FALSE;
    }
    if (info.formatCode == FMT_CALS_TYPE1 && !type1DataHoldsRows(context->size, info.height)) {
        setFilterError(error, FLT_ERR_FILE_READ, "The file is damaged");
        return FALSE;
    }
    const UprightPlacement* placement = uprightPlacement(info.viewPerspective);
    if (!placement) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "View perspective %d is outside 1 to 8",
                    (int)info.viewPerspective);
        return FALSE;
    }
    int32_t pageWidth = 0;
    int32_t pageHeight = 0;
    uprightSize(info.viewPerspective, (int32_t)info.width, (int32_t)info.height, &pageWidth, &pageHeight);

    /* The viewer may ask for another size, or, with 0 x 0, for the size alone. A larger size is
     * left to gdk-pixbuf's own scaling: box filtering only ever reduces. */
    int wantedWidth = pageWidth;
    int wantedHeight = pageHeight;
    if (context->sizeFunc) {
        context->sizeFunc(&wantedWidth, &wantedHeight, context->userData);
        if (wantedWidth == 0 || wantedHeight == 0) return TRUE;
    }
    int targetWidth = pageWidth;
    int targetHeight = pageHeight;
    if (wantedWidth > 0 && wantedHeight > 0 && wantedWidth <= pageWidth && wantedHeight <= pageHeight) {
        targetWidth = wantedWidth;
        targetHeight = wantedHeight;
    }

    /* The pixbuf first: a size that cannot be had fails before the page is decoded. */
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, targetWidth, targetHeight);
    if (!pixbuf) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "Not enough memory for a %d x %d image", targetWidth, targetHeight);
        return FALSE;
    }
    UprightBitmap stored = {0, 0, 0, NULL};
    UprightBitmap page = {0, 0, 0, NULL};
    gboolean made = loadStoredRows(filter, path, &info, &stored, error) &&
                    makeUprightPage(&stored, info.viewPerspective, &page, error) && boxFilterPage(&page, pixbuf, error);
    free(stored.bits);
    free(page.bits);
    if (!made) {
        g_object_unref(pixbuf);
        return FALSE;
    }
    /* The page's own resolution, across and down the upright page. */
    setResolutionOption(pixbuf, "x-dpi", placement->transposed ? info.yResolution : info.xResolution);
    setResolutionOption(pixbuf, "y-dpi", placement->transposed ? info.xResolution : info.yResolution);
    if (context->preparedFunc) context->preparedFunc(pixbuf, NULL, context->userData);
    if (context->updatedFunc) context->updatedFunc(pixbuf, 0, 0, targetWidth, targetHeight, context->userData);
    g_object_unref(pixbuf);
    return TRUE;
}

static gboolean stopLoad(gpointer data, GError** error) {
    LoadContext* context = data;
    gboolean loaded = loadPage(context, error);
    freeContext(context);
    return loaded;
}

void calsFillVtable(GdkPixbufModule* module) {
    module->begin_load = beginLoad;
    module->stop_load = stopLoad;
    module->load_increment = loadIncrement;
}

void calsFillCommonInfo(GdkPixbufFormat* info) {
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = (gchar*)"Other"; /* the project's own terms */
    info->domain = NULL;
}

void calsTextSignature(const char* rtype, char* prefix, char* mask) {
    static const char kFirstRecordName[] = "srcdocid:";
    enum { RECORD_LENGTH = 128, RTYPE_OFFSET = 768 };
    /* Any byte ('x') where nothing is required: a prefix byte of the signature must not be zero. */
    memset(prefix, 'x', CALS_TEXT_SIGNATURE_LENGTH);
    memset(mask, 'x', CALS_TEXT_SIGNATURE_LENGTH);
    size_t nameLength = sizeof kFirstRecordName - 1;
    memcpy(prefix, kFirstRecordName, nameLength);
    memset(mask, ' ', nameLength);
    /* The rest of the first record: no line feed ('!' means "not this byte"). */
    memset(prefix + nameLength, '\n', RECORD_LENGTH - nameLength);
    memset(mask + nameLength, '!', RECORD_LENGTH - nameLength);
    if (rtype) {
        size_t length = strlen(rtype);
        memcpy(prefix + RTYPE_OFFSET, rtype, length);
        memset(mask + RTYPE_OFFSET, ' ', length);
    }
    prefix[CALS_TEXT_SIGNATURE_LENGTH] = 0;
    mask[CALS_TEXT_SIGNATURE_LENGTH] = 0;
}
