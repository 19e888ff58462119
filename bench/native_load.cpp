// SPDX-License-Identifier: MIT
// native_load.cpp - the native side of bench/web_view.mjs: the time of one load of a file
// through the filter (fltInfo, a zeroed bitmap of the size it reports, fltLoad), as the
// viewer's WebAssembly module does it, on one codec thread and on every thread.
//
// usage: native_load FILE [REPEATS]   prints one JSON object: the best time of each
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "filter/calsfilter.h"
#include "host/kernel.h"
#include "platform/fax/fax_testing.h"

namespace {

// One load; -1 when it fails.
double loadMs(const char* path) {
    auto start = std::chrono::steady_clock::now();
    int64_t handle = kernOpen(path, KERN_O_RDONLY, KERN_S_IREAD);
    if (handle == -1) return -1;
    FileInfo info{};
    InfoRequest infoRequest{};
    infoRequest.fileHandle = handle;
    infoRequest.fileInfo = &info;
    int32_t result = fltInfo(&infoRequest);
    kernClose(handle);
    if (result != FLT_SUCCESS) return -1;
    uint32_t stride = (info.width + 31) / 32 * 4;
    uint8_t* bits = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(stride) * info.height, 1));
    if (!bits) return -1;
    BitmapDesc bitmap{};
    bitmap.width = static_cast<int32_t>(info.width);
    bitmap.height = static_cast<int32_t>(info.height);
    bitmap.viewPerspective = info.viewPerspective;
    bitmap.xResolution = static_cast<int32_t>(info.xResolution);
    bitmap.bytesPerLine = stride;
    bitmap.bits = bits;
    LoadRequest request{};
    request.fileName = path;
    request.bitmap = &bitmap;
    request.fileInfo = &info;
    result = fltLoad(&request);
    std::free(bits);
    if (result != FLT_SUCCESS) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double bestOf(const char* path, int repeats) {
    double best = 1e300;
    for (int i = 0; i < repeats; i++) {
        double ms = loadMs(path);
        if (ms < 0) return -1;
        best = std::min(best, ms);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: native_load FILE [REPEATS]\n");
        return 2;
    }
    int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    uint32_t threads = faxThreadCount();
    faxSetThreadCount(1);
    double one = bestOf(argv[1], repeats);
    faxSetThreadCount(0);
    double all = bestOf(argv[1], repeats);
    if (one < 0 || all < 0) {
        std::fprintf(stderr, "native_load: %s does not load\n", argv[1]);
        return 1;
    }
    std::printf("{\"oneThreadMs\":%.2f,\"allThreadsMs\":%.2f,\"threads\":%u}\n", one, all, threads);
    return 0;
}
