// SPDX-License-Identifier: MIT
// kernel_replace.cpp - the names of the new files written beside their names, and the list of
// those still open, for kernRemoveUnfinished.
#include "kernel_replace.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <new>
#include <random>

#include "host/kernel.h"

namespace kernreplace {

namespace {

constexpr char kSuffix[] = ".tmp";
constexpr size_t kSuffixLength = sizeof kSuffix - 1;
constexpr size_t kRandomLength = 6;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kAlphabetLength = sizeof kAlphabet - 1;
// The writer's part, "PID@HOST": the process id in decimal (at most ten digits), eight hex digits
// of the machine's name.
constexpr size_t kLongestProcessId = 10;
constexpr size_t kMachineLength = 8;
constexpr size_t kLongestWriter = kLongestProcessId + 1 + kMachineLength;
// ".", the name, ".", the writer, ".", six characters and ".tmp" must stay within a file name's 255
// bytes (UTF-16 units on Windows, never more than the UTF-8 bytes).
constexpr size_t kLongestName = 255 - 1 - 1 - kLongestWriter - 1 - kRandomLength - kSuffixLength;

// The new files of the handles writing at once, for a signal handler to find: blocks of
// kListedFiles places, a block more whenever every place is taken (a batch of -j 200 writes 200
// at once). Blocks are chained with atomic pointers and never freed, so that the handler walks
// them without a lock and without allocating.
constexpr int32_t kListedFiles = 64;
constexpr size_t kListedNameBytes = 4096;

struct ListedFile {
    std::atomic<int32_t> state{0};  // kFree, kTaken while the name is copied in, kListed
    char name[kListedNameBytes];
};
enum : int32_t { kFree = 0, kTaken = 1, kListed = 2 };

struct ListedBlock {
    ListedFile files[kListedFiles];
    std::atomic<ListedBlock*> next{nullptr};
};

static_assert(std::atomic<ListedBlock*>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free,
              "the signal handler reads the list through lock-free atomics only");

ListedBlock firstBlock;

// The block after block, made when there is none; null when no memory is left for it.
ListedBlock* blockAfter(ListedBlock* block) {
    ListedBlock* next = block->next.load();
    if (next) return next;
    auto* made = new (std::nothrow) ListedBlock();
    if (!made) return nullptr;
    ListedBlock* expected = nullptr;
    if (block->next.compare_exchange_strong(expected, made)) return made;
    delete made;  // another thread chained one first
    return expected;
}
std::atomic<int32_t> flushing{KERN_FLUSH_ALL};

bool isFolderSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Where the last part of name starts.
size_t lastPartStart(const std::string& name) {
    size_t at = name.size();
    while (at > 0 && !isFolderSeparator(name[at - 1])) at--;
    return at;
}

// A name cut to at most limit bytes without splitting a UTF-8 sequence.
std::string shortened(const std::string& part, size_t limit) {
    if (part.size() <= limit) return part;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(part[end]) & 0xC0) == 0x80) end--;
    return part.substr(0, end);
}

// Six characters that no other call of this process gives, and that another process is unlikely
// to give: a counter mixed with a seed drawn once.
std::string randomCharacters() {
    static const uint64_t seed = [] {
        std::random_device device;
        uint64_t clock = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return (static_cast<uint64_t>(device()) << 32) ^ device() ^ clock;
    }();
    static std::atomic<uint64_t> counter{0};
    // splitmix64's finaliser
    uint64_t z = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::string text;
    for (size_t i = 0; i < kRandomLength; i++, z /= kAlphabetLength) text += kAlphabet[z % kAlphabetLength];
    return text;
}

// Eight hex digits of the machine's name (FNV-1a): enough to tell the machines that share a
// folder apart, and of one length whatever the name.
std::string machineTag() {
    static const std::string tag = [] {
        uint32_t hash = 2166136261u;
        for (unsigned char c : machineName()) hash = (hash ^ c) * 16777619u;
        char text[kMachineLength + 1];
        for (size_t i = 0; i < kMachineLength; i++) text[i] = "0123456789abcdef"[(hash >> (28 - 4 * i)) & 0xF];
        text[kMachineLength] = '\0';
        return std::string(text);
    }();
    return tag;
}

std::string writerPart() { return std::to_string(processId()) + "@" + machineTag(); }

bool isAlphabetCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string pendingNameFor(const std::string& target) {
    size_t start = lastPartStart(target);
    return target.substr(0, start) + "." + shortened(target.substr(start), kLongestName) + "." + writerPart() + "." +
           randomCharacters() + kSuffix;
}

bool isPendingName(const std::string& name) {
    std::string part = name.substr(lastPartStart(name));
    // "." at least one character of the name "." six characters ".tmp"
    if (part.size() < 1 + 1 + 1 + kRandomLength + kSuffixLength || part[0] != '.') return false;
    if (part.compare(part.size() - kSuffixLength, kSuffixLength, kSuffix) != 0) return false;
    size_t randomStart = part.size() - kSuffixLength - kRandomLength;
    if (part[randomStart - 1] != '.') return false;
    for (size_t i = randomStart; i < randomStart + kRandomLength; i++)
        if (!isAlphabetCharacter(part[i])) return false;
    return true;
}

bool isAbandonedPendingOf(const std::string& name, const std::string& target) {
    if (!isPendingName(name)) return false;
    size_t nameStart = lastPartStart(name);
    size_t targetStart = lastPartStart(target);
    // In target's folder, as target names it.
    if (name.compare(0, nameStart, target, 0, targetStart) != 0) return false;
    std::string part = name.substr(nameStart);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "." + a temporary string.
    std::string lead(1, '.');
    lead += shortened(target.substr(targetStart), kLongestName);
    lead += '.';
    if (part.compare(0, lead.size(), lead) != 0) return false;
    // What lies between the lead and ".XXXXXX.tmp" is the writer, "PID@HOST", and nothing else.
    size_t writerEnd = part.size() - kSuffixLength - kRandomLength - 1;
    if (writerEnd <= lead.size()) return false;
    std::string writer = part.substr(lead.size(), writerEnd - lead.size());
    size_t at = writer.find('@');
    if (at == std::string::npos || at == 0 || at > kLongestProcessId || writer[0] == '0') return false;
    if (writer.compare(at + 1, std::string::npos, machineTag()) != 0) return false;
    uint64_t pid = 0;
    for (size_t i = 0; i < at; i++) {
        if (writer[i] < '0' || writer[i] > '9') return false;
        pid = pid * 10 + static_cast<uint64_t>(writer[i] - '0');
    }
    if (pid > INT32_MAX || pid == processId()) return false;
    return isProcessGone(static_cast<uint32_t>(pid));
}

int32_t list(const std::string& pending) {
    if (pending.size() >= kListedNameBytes) return -1;
    int32_t first = 0;
    for (ListedBlock* block = &firstBlock; block && first <= INT32_MAX - kListedFiles;
         block = blockAfter(block), first += kListedFiles) {
        for (int32_t i = 0; i < kListedFiles; i++) {
            ListedFile& file = block->files[i];
            int32_t expected = kFree;
            if (!file.state.compare_exchange_strong(expected, kTaken)) continue;
            pending.copy(file.name, pending.size());
            file.name[pending.size()] = '\0';
            file.state.store(kListed);
            return first + i;
        }
    }
    return -1;
}

bool createPending(const std::string& target, const std::function<Created(const std::string& pending)>& create,
                   std::string* pending, int32_t* listed) {
    constexpr int kAttempts = 100;  // a name taken by chance is drawn again
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        *pending = pendingNameFor(target);
        *listed = list(*pending);
        Created created = create(*pending);
        if (created == Created::Made) return true;
        unlist(*listed);
        *listed = -1;
        if (created == Created::Failed) return false;
    }
    return false;
}

void unlist(int32_t place) {
    if (place < 0) return;
    ListedBlock* block = &firstBlock;
    for (int32_t skipped = place / kListedFiles; block && skipped > 0; skipped--) block = block->next.load();
    if (block) block->files[place % kListedFiles].state.store(kFree);
}

void removeListed() {
    for (ListedBlock* block = &firstBlock; block; block = block->next.load())
        for (ListedFile& file : block->files)
            if (file.state.load() == kListed) removeFromHandler(file.name);
}

bool flushesFile() { return flushing.load(std::memory_order_relaxed) != KERN_FLUSH_NONE; }

bool flushesFolder() {
    int32_t what = flushing.load(std::memory_order_relaxed);
#ifdef _WIN32
    // The rename itself is written through: there is no folder to flush later.
    return what != KERN_FLUSH_NONE;
#else
    return what == KERN_FLUSH_ALL;
#endif
}

void setFlushes(int32_t what) {
    if (what != KERN_FLUSH_NONE && what != KERN_FLUSH_FILE) what = KERN_FLUSH_ALL;
    flushing.store(what);
}

}  // namespace kernreplace

extern "C" {

KERN_API void kernRemoveUnfinished(void) { kernreplace::removeListed(); }

KERN_API void kernSetFlushOnCommit(int32_t on) { kernreplace::setFlushes(on); }

KERN_API int32_t kernIsPendingName(const char* name) { return name && kernreplace::isPendingName(name) ? 1 : 0; }

KERN_API int32_t kernIsAbandonedPending(const char* name, const char* target) {
    return name && target && kernreplace::isAbandonedPendingOf(name, target) ? 1 : 0;
}

}  // extern "C"
