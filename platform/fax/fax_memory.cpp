// SPDX-License-Identifier: MIT
// fax_memory.cpp - the codec's blocks, from the kernel library's allocator.
//
// A small header in front of each block keeps its size, so that the codec can tell the most it
// held at once (the benchmarks report it next to the image and data sizes).
#include <atomic>

#include "platform/fax/g4_codec.h"

namespace calsfax {

namespace {

struct alignas(16) BlockHeader {
    uint64_t bytes;
    uint64_t reserved;
};

std::atomic<uint64_t> liveBytes{0};
std::atomic<uint64_t> mostBytes{0};

}  // namespace

void* allocateBlock(uint64_t bytes, int32_t line) {
    if (bytes > UINT64_MAX - sizeof(BlockHeader)) return nullptr;
    void* raw = kernAlloc(bytes + sizeof(BlockHeader), 1, line, kModule);
    if (!raw) return nullptr;
    BlockHeader* header = static_cast<BlockHeader*>(raw);
    header->bytes = bytes;
    uint64_t now = liveBytes.fetch_add(bytes) + bytes;
    uint64_t most = mostBytes.load();
    while (now > most && !mostBytes.compare_exchange_weak(most, now)) {
    }
    return header + 1;
}

void freeBlock(void* block, int32_t line) {
    if (!block) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    liveBytes.fetch_sub(header->bytes);
    kernFree(header, line, kModule);
}

void resetPeakBytes() { mostBytes.store(liveBytes.load()); }

uint64_t peakBytes() { return mostBytes.load(); }

}  // namespace calsfax
