// SPDX-License-Identifier: MIT
// bitmap_buffer.cpp - zero-filled bitmap memory: mapped pages with a huge-page hint on Linux for
// large bitmaps, calloc otherwise.
#include "tools/host/bitmap_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#endif
#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "host/fax.h"

namespace calstool {

namespace {

#if defined(__linux__)
// Bitmaps of at least one huge page are mapped; smaller ones come from calloc, whose fresh
// blocks of that size are mapped zero pages too.
constexpr size_t kHugePageBytes = size_t{2} << 20;

size_t mappedLength(size_t count) { return (count + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes; }

bool isMapped(size_t count) { return count >= kHugePageBytes; }

// Below this, the helpers' wake-up costs about what the faults do.
constexpr size_t kFaultInBytes = size_t{8} << 20;

// The huge pages of a buffer, claimed one after another by the workers of faultIn.
struct FaultIn {
    uint8_t* bytes;
    size_t count;
    std::atomic<size_t> nextPage{0};
};

void faultInPages(void* context, uint32_t) {
    FaultIn* job = static_cast<FaultIn*>(context);
    for (;;) {
        size_t start = job->nextPage.fetch_add(1) * kHugePageBytes;
        if (start >= job->count) return;
        size_t length = std::min(kHugePageBytes, job->count - start);
#if defined(MADV_POPULATE_WRITE)
        if (madvise(job->bytes + start, length, MADV_POPULATE_WRITE) == 0) continue;
#endif
        // A kernel without MADV_POPULATE_WRITE: a zero written into each page, which holds zeros.
        volatile uint8_t* page = job->bytes + start;
        for (size_t at = 0; at < length; at += 4096) page[at] = 0;
    }
}

// Maps one huge page more than asked and unmaps the slack around a huge-page boundary, so that
// every 2 MiB of the block can be one huge page.
uint8_t* mapZeroed(size_t count) {
    size_t length = mappedLength(count);
    if (length < count || length > SIZE_MAX - kHugePageBytes) return nullptr;
    void* mapped = mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    uintptr_t first = reinterpret_cast<uintptr_t>(mapped);
    uintptr_t start = (first + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    size_t head = start - first;
    if (head > 0) munmap(mapped, head);
    munmap(reinterpret_cast<void*>(start + length), kHugePageBytes - head);
    // Only a hint: where the system gives no huge pages, the block is made of small ones.
    madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    return reinterpret_cast<uint8_t*>(start);
}
#endif

uint8_t* allocateZeroedBytes(size_t count) {
#if defined(__linux__)
    if (isMapped(count)) return mapZeroed(count);
#endif
    return static_cast<uint8_t*>(std::calloc(count, 1));
}

void freeBytes(uint8_t* bytes, size_t count) {
    if (!bytes) return;
#if defined(__linux__)
    if (isMapped(count)) {
        munmap(bytes, mappedLength(count));
        return;
    }
#endif
    (void)count;
    std::free(bytes);
}

}  // namespace

void keepFreedBitmapMemory() {
#if defined(__linux__) && defined(__GLIBC__)
    // What calloc gives bitmaps below a huge page comes from the heap, and a heap top of up to
    // 64 MiB stays in place when they are freed.
    constexpr int kKeptHeapTop = 64 << 20;
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHugePageBytes));
    mallopt(M_TRIM_THRESHOLD, kKeptHeapTop);
#endif
}

BitmapBuffer::~BitmapBuffer() { release(); }

BitmapBuffer::BitmapBuffer(const BitmapBuffer& other) {
    if (other.size_ == 0) return;
    if (!allocateZeroed(other.size_)) throw std::bad_alloc();
    std::memcpy(bytes_, other.bytes_, size_);
}

BitmapBuffer& BitmapBuffer::operator=(const BitmapBuffer& other) {
    if (this != &other) {
        BitmapBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

BitmapBuffer::BitmapBuffer(BitmapBuffer&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

BitmapBuffer& BitmapBuffer::operator=(BitmapBuffer&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool BitmapBuffer::allocateZeroed(size_t count) {
    release();
    if (count == 0) return true;
    bytes_ = allocateZeroedBytes(count);
    if (!bytes_) return false;
    size_ = count;
    return true;
}

void BitmapBuffer::faultIn(uint32_t workers) {
#if defined(__linux__)
    if (!isMapped(size_) || size_ < kFaultInBytes || workers < 2) return;
    FaultIn job{bytes_, size_};
    faxRunOnHelpers(workers, faultInPages, &job);
#else
    (void)workers;
#endif
}

void BitmapBuffer::release() {
    freeBytes(bytes_, size_);
    bytes_ = nullptr;
    size_ = 0;
}

}  // namespace calstool
