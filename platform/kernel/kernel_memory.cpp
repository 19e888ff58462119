// SPDX-License-Identifier: MIT
// kernel_memory.cpp - the tagged allocator and the memory helpers.
//
// Each block carries a small header in front of it with its size and its (module, line) tag.
// The account of live blocks is kept per tag, so a test that finds a leak can say where the
// block was taken.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "host/kernel.h"
#include "kernel_faults.h"
#include "kernel_fork.h"
#include "platform/kernel/kernel_testing.h"

namespace {

// Block header, in front of the caller's bytes. Its size keeps the caller's block aligned to 16.
struct alignas(16) BlockHeader {
    uint64_t size;
    int32_t line;
    uint32_t magic;
    // Only the pointer is kept, and it is read again when the block is freed, so the module's text
    // must outlive the block.
    const char16_t* module;
};
// The fields take 24 bytes with 8-byte pointers; alignas(16) pads them to 32, so the caller's
// bytes start on a 16-byte boundary whenever the header does.
static_assert(sizeof(BlockHeader) == 32, "block header keeps 16-byte alignment");

constexpr uint32_t kLiveMagic = 0x4B424C4Bu;  // "KBLK"
constexpr uint32_t kFreedMagic = 0x46524545u; // "FREE"

using Tag = std::pair<std::u16string, int32_t>;

struct Account {
    std::mutex lock;
    std::map<Tag, uint64_t> blocksByTag;
    uint64_t liveBlocks = 0;
    // Counts the bytes callers asked for, without headers: three blocks of 10 bytes add 30, not
    // 126.
    uint64_t liveBytes = 0;
};

// Declared ahead because account() passes it as a template argument while its own body calls
// account(). Building the account only registers it; calling it there would re-enter the
// unfinished static initialisation.
std::mutex& accountLock();

Account& account() {
    static Account* instance = [] {  // never destroyed: frees may run during exit
        Account* built = new Account();
        kernfork::keepUsableAcrossFork<accountLock>();
        return built;
    }();
    return *instance;
}

std::mutex& accountLock() { return account().lock; }

// A null module is counted under the empty name. Tags hold a copy of the text, so equal names at
// different addresses share one entry.
std::u16string moduleName(const char16_t* module) { return module ? std::u16string(module) : std::u16string(); }

void recordAllocation(const BlockHeader* header) {
    Account& a = account();
    std::lock_guard<std::mutex> guard(a.lock);
    a.blocksByTag[Tag(moduleName(header->module), header->line)]++;
    a.liveBlocks++;
    a.liveBytes += header->size;
}

void recordRelease(const BlockHeader* header) {
    Account& a = account();
    std::lock_guard<std::mutex> guard(a.lock);
    auto it = a.blocksByTag.find(Tag(moduleName(header->module), header->line));
    // A tag leaves the map with its last block, so the map's size is the number of tags that still
    // have live blocks.
    if (it != a.blocksByTag.end() && --it->second == 0) a.blocksByTag.erase(it);
    a.liveBlocks--;
    a.liveBytes -= header->size;
}

bool totalSize(uint64_t count, uint64_t size, uint64_t* total) {
    // Dividing avoids the overflow that multiplying first could cause, and leaves room for the
    // header. For size 16 the largest count is 2^60 - 3: one more gives 2^64 - 32 bytes, and
    // adding the 32-byte header would wrap to 0. A size of 0 skips the division.
    if (size != 0 && count > (UINT64_MAX - sizeof(BlockHeader)) / size) return false;
    *total = count * size;
    return true;
}

void* allocateTagged(uint64_t count, uint64_t size, int32_t line, const char16_t* module, bool zeroed) {
    if (kernfaults::nextAllocationFails()) return nullptr;
    uint64_t bytes = 0;
    if (!totalSize(count, size, &bytes)) return nullptr;
    // Matters where size_t is narrower than 64 bits: the cast below would otherwise cut the size
    // short.
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    // A request for zero bytes still allocates the header, so success never returns null.
    size_t whole = sizeof(BlockHeader) + static_cast<size_t>(bytes);
    void* raw = zeroed ? std::calloc(1, whole) : std::malloc(whole);
    if (!raw) return nullptr;
    BlockHeader* header = static_cast<BlockHeader*>(raw);
    header->size = bytes;
    header->line = line;
    header->magic = kLiveMagic;
    header->module = module;
    recordAllocation(header);
    return header + 1;
}

}  // namespace

extern "C" {

KERN_API void* kernAlloc(uint64_t count, uint64_t size, int32_t line, const char16_t* module) {
    return allocateTagged(count, size, line, module, false);
}

KERN_API void* kernAllocZeroed(uint64_t count, uint64_t size, int32_t line, const char16_t* module) {
    return allocateTagged(count, size, line, module, true);
}

KERN_API void kernFree(void* block, int32_t /*line*/, const char16_t* /*module*/) {
    if (!block) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->magic != kLiveMagic) std::abort();  // a double free or a foreign block
    header->magic = kFreedMagic;
    // Must come before the free, since it reads the tag and size from the header.
    recordRelease(header);
    std::free(header);
}

KERN_API int32_t kernMemCompare(const void* a, const void* b, uint64_t count) {
    // memcmp needs valid pointers even for no bytes, so an empty range is answered here and may be
    // null.
    if (count == 0) return 0;
    return std::memcmp(a, b, static_cast<size_t>(count));
}

KERN_API void kernMemCopy(void* destination, const void* source, uint64_t count) {
    // memmove lets the two ranges overlap.
    if (count) std::memmove(destination, source, static_cast<size_t>(count));
}

KERN_API void kernMemSet(void* destination, int32_t value, uint64_t count) {
    if (count) std::memset(destination, value, static_cast<size_t>(count));
}

#if defined(CALS_TEST_HOOKS)
KERN_API uint64_t kernTestLiveBlocks(void) {
    Account& a = account();
    std::lock_guard<std::mutex> guard(a.lock);
    return a.liveBlocks;
}

KERN_API uint64_t kernTestLiveBytes(void) {
    Account& a = account();
    std::lock_guard<std::mutex> guard(a.lock);
    return a.liveBytes;
}

KERN_API uint32_t kernTestDescribeLiveBlocks(char* buffer, uint32_t capacity) {
    Account& a = account();
    std::lock_guard<std::mutex> guard(a.lock);
    std::string text;
    for (const auto& [tag, blocks] : a.blocksByTag) {
        for (char16_t c : tag.first) text.push_back(c < 128 ? static_cast<char>(c) : '?');
        text += ':';
        text += std::to_string(tag.second);
        text += " x";
        text += std::to_string(blocks);
        text += '\n';
    }
    if (buffer && capacity) {
        // Cuts the text to leave room for the terminator: with capacity 8, at most 7 characters
        // are copied.
        size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<uint32_t>(a.blocksByTag.size());
}
#endif  // CALS_TEST_HOOKS

}  // extern "C"
