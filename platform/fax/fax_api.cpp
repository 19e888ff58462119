// SPDX-License-Identifier: MIT
// fax_api.cpp - the library's exported calls. They pass the filter's records on to the work in
// fax_plain.cpp, fax_tile_load.cpp and fax_tile_save.cpp; the passed-through values mean nothing
// to this codec.
#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "host/fax.h"
#include "platform/fax/fax_calls.h"
#include "platform/fax/fax_pool.h"
#include "platform/fax/fax_testing.h"
#include "platform/fax/g4_codec.h"

namespace {

std::atomic<uint32_t> configuredThreads{0};

// The hook of the loads on this thread (faxSetRowsDoneHook).
thread_local FaxRowsDone rowsDoneHook = nullptr;
thread_local void* rowsDoneContext = nullptr;

// Rows are told in groups: a call costs the decode little, and a host's band is many rows.
constexpr uint32_t kRowsBetweenTellings = 64;

uint32_t threadsForCall() {
    uint32_t count = configuredThreads.load();
    if (count == 0) count = faxUsableProcessors();
    return std::min(count, calsfax::kMaxThreads);
}

}  // namespace

extern "C" {

FAX_API int32_t faxLoadPlain(const LoadRequest* /*loadRequest*/, int64_t handle, const FaxHeader* faxHeader,
                             FileInfo* /*fileInfo*/, BitmapDesc* bitmap, uint64_t /*codecValue1*/,
                             uint32_t /*codecParam*/, uint64_t /*codecValue2*/) {
    if (!rowsDoneHook) return calsfax::loadPlain(handle, faxHeader, bitmap, nullptr);
    calsfax::RowProgress progress{rowsDoneHook, rowsDoneContext, kRowsBetweenTellings};
    return calsfax::loadPlain(handle, faxHeader, bitmap, &progress);
}

FAX_API int32_t faxLoadTiled(const LoadRequest* /*loadRequest*/, int64_t handle, const FaxHeader* faxHeader,
                             const TileTable* tileTable, FileInfo* /*fileInfo*/, BitmapDesc* bitmap,
                             uint64_t /*codecValue1*/, uint32_t /*codecParam*/, uint64_t /*codecValue2*/,
                             const uint8_t* tileFlags) {
    int32_t result = calsfax::loadTiled(handle, faxHeader, tileTable, bitmap, tileFlags, threadsForCall());
    // Tiles finish in any order: the rows are told once, all of them.
    if (rowsDoneHook && bitmapIsUsable(bitmap)) rowsDoneHook(rowsDoneContext, static_cast<uint32_t>(bitmap->height));
    return result;
}

FAX_API int32_t faxSavePlain(const SaveRequest* /*saveRequest*/, int64_t handle, const BitmapDesc* bitmap,
                             uint32_t /*bitsPerPixel*/, uint32_t /*formatCode*/, uint32_t /*saveParam*/,
                             uint64_t /*codecValue1*/, uint64_t /*codecValue2*/, uint64_t /*zero1*/,
                             uint32_t /*zero2*/, uint64_t /*zero3*/, uint64_t /*zero4*/) {
    return calsfax::savePlain(handle, bitmap, threadsForCall());
}

FAX_API int32_t faxSaveTiled(const SaveRequest* /*saveRequest*/, int64_t handle, const BitmapDesc* bitmap,
                             TileTable* tileTable, uint8_t* tileFlags, uint32_t tileGap, uint32_t /*bitsPerPixel*/,
                             uint32_t /*formatCode*/, uint32_t /*saveParam*/, uint64_t /*codecValue1*/,
                             uint64_t /*codecValue2*/, uint64_t /*zero1*/, uint32_t /*zero2*/) {
    return calsfax::saveTiled(handle, bitmap, tileTable, tileFlags, tileGap, threadsForCall());
}

FAX_API int32_t faxCheckPlain(int64_t handle, const FaxHeader* faxHeader) {
    return calsfax::checkPlain(handle, faxHeader);
}

FAX_API int32_t faxCheckTiled(int64_t handle, const FaxHeader* faxHeader, const TileTable* tileTable,
                              const uint8_t* tileFlags) {
    return calsfax::checkTiled(handle, faxHeader, tileTable, tileFlags, threadsForCall());
}

FAX_API void faxSetRowsDoneHook(FaxRowsDone rowsDone, void* context) {
    rowsDoneHook = rowsDone;
    rowsDoneContext = context;
}

FAX_API void faxSetThreadCount(uint32_t count) { configuredThreads.store(count); }

FAX_API uint32_t faxThreadCount(void) { return threadsForCall(); }

// hardware_concurrency counts every processor of the machine, also where the process is confined
// to a few (taskset, a container's cpuset), and more threads than processors only wait for each
// other.
FAX_API uint32_t faxUsableProcessors(void) {
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<uint32_t>(CPU_COUNT(&allowed));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

FAX_API void faxRunOnHelpers(uint32_t workers, FaxWorkerBody body, void* context) {
    if (!body) return;
    calsfax::runOnPool(std::min(workers, calsfax::kMaxThreads), body, context);
}

#if defined(CALS_TEST_HOOKS)
FAX_API void faxTestResetPeakBytes(void) { calsfax::resetPeakBytes(); }

FAX_API uint64_t faxTestPeakBytes(void) { return calsfax::peakBytes(); }
#endif

}  // extern "C"
