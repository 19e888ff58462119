// kernel_handles.cpp - the handle table and the file calls that every system shares.
#include "kernel_handles.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "host/kernel.h"
#include "kernel_faults.h"
#include "kernel_fork.h"

namespace kernhandles {

namespace {

struct Slot {
    bool open = false;
    SystemFile file{};
    int64_t position = 0;
    int64_t writeEnd = 0;
    bool wrote = false;
    bool append = false;  // every write goes to the end of the file
    bool failed = false;  // a read, write or seek through the handle came back short or refused
    uint64_t refusalsAtOpen = 0;
};

struct HandleTable {
    std::mutex lock;
    std::vector<Slot> slots;
};

// Allocations refused since the library was loaded; a handle compares the count at its close with
// the count at its open.
std::atomic<uint64_t> refusedAllocations{0};

std::mutex& tableLock();

HandleTable& table() {
    static HandleTable* instance = [] {
        HandleTable* built = new HandleTable();
        kernfork::keepUsableAcrossFork<tableLock>();
        return built;
    }();
    return *instance;
}

std::mutex& tableLock() { return table().lock; }

constexpr uint32_t kKnownFlags = KERN_O_WRONLY | KERN_O_RDWR | KERN_O_APPEND | KERN_O_CREAT | KERN_O_TRUNC |
                                 KERN_O_EXCL | KERN_O_TEXT | KERN_O_BINARY;

// The slot of a handle in range, open or not; null for a handle that never was. Called with the
// table locked.
Slot* slotOf(HandleTable& t, int64_t handle) {
    if (handle < 1 || static_cast<uint64_t>(handle) > t.slots.size()) return nullptr;
    return &t.slots[static_cast<size_t>(handle - 1)];
}

// Copies the slot of a live handle; false for a handle that is not open.
bool lookUp(int64_t handle, Slot* slot) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    const Slot* s = slotOf(t, handle);
    if (!s || !s->open) return false;
    *slot = *s;
    return true;
}

void storePosition(int64_t handle, int64_t position, bool wrote, bool complete) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Slot* s = slotOf(t, handle);
    if (!s) return;
    s->position = position;
    if (!complete) s->failed = true;
    if (wrote) {
        s->wrote = true;
        if (position > s->writeEnd) s->writeEnd = position;
    }
}

// Marks a live handle as having seen a failure.
void markFailed(int64_t handle) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Slot* s = slotOf(t, handle);
    if (s && s->open) s->failed = true;
}

int64_t addSlot(SystemFile file, bool append) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Slot slot{};
    slot.open = true;
    slot.file = file;
    slot.append = append;
    slot.refusalsAtOpen = refusedAllocations.load();
    for (size_t i = 0; i < t.slots.size(); i++) {
        if (!t.slots[i].open) {
            t.slots[i] = slot;
            return static_cast<int64_t>(i) + 1;
        }
    }
    t.slots.push_back(slot);
    return static_cast<int64_t>(t.slots.size());
}

// True when the file of a handle being closed is to be cut at the end of what it wrote.
bool cutsAtClose(const Slot& slot) {
    return slot.wrote && !slot.failed && refusedAllocations.load() == slot.refusalsAtOpen;
}

// Empties the slot of a live handle and hands back what it held.
bool takeSlot(int64_t handle, Slot* slot) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Slot* s = slotOf(t, handle);
    if (!s || !s->open) return false;
    *slot = *s;
    *s = Slot{};
    return true;
}

// base + offset, or false when it would lie before the start of the file or past INT64_MAX. base
// is never negative, so base + offset cannot overflow for a negative offset; negating the offset
// instead would, for INT64_MIN.
bool offsetFrom(int64_t base, int64_t offset, int64_t* target) {
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return false;
    *target = base + offset;
    return true;
}

// Where a seek by offset from origin lands; false for an unknown origin or a target out of range.
bool seekTarget(const Slot& slot, int64_t offset, int32_t origin, int64_t* target) {
    int64_t base;
    switch (origin) {
        case KERN_SEEK_SET: base = 0; break;
        case KERN_SEEK_CUR: base = slot.position; break;
        case KERN_SEEK_END:
            if (!fileSize(slot.file, &base)) return false;
            break;
        default: return false;
    }
    return offsetFrom(base, offset, target);
}

}  // namespace

bool knownOpenFlags(uint32_t flags) {
    if (flags & ~kKnownFlags) return false;
    return (flags & (KERN_O_WRONLY | KERN_O_RDWR)) != (KERN_O_WRONLY | KERN_O_RDWR);
}

int64_t adoptFile(SystemFile file, bool append) {
    kernfaults::handleOpened();
    return addSlot(file, append);
}

void allocationRefused() { refusedAllocations.fetch_add(1); }

}  // namespace kernhandles

using kernhandles::Slot;

extern "C" {

KERN_API void kernClose(int64_t handle) {
    Slot slot;
    if (!kernhandles::takeSlot(handle, &slot)) return;
    if (kernhandles::cutsAtClose(slot)) kernhandles::cutAfter(slot.file, slot.writeEnd);
    kernhandles::closeFile(slot.file);
    kernfaults::handleClosed();
}

KERN_API uint32_t kernRead(int64_t handle, void* buffer, uint32_t count) {
    Slot slot;
    if (!kernhandles::lookUp(handle, &slot) || (!buffer && count)) return 0;
    uint32_t asked = kernfaults::nextReadIsShort() ? count / 2 : count;
    uint32_t done = kernhandles::transfer(slot.file, buffer, asked, slot.position, false);
    kernhandles::storePosition(handle, slot.position + done, false, done == count);
    return done;
}

KERN_API uint32_t kernWrite(int64_t handle, const void* buffer, uint32_t count) {
    Slot slot;
    if (!kernhandles::lookUp(handle, &slot) || (!buffer && count)) return 0;
    uint32_t asked = kernfaults::nextWriteIsShort() ? count / 2 : count;
    if (slot.append && !kernhandles::fileSize(slot.file, &slot.position)) {
        kernhandles::markFailed(handle);
        return 0;
    }
    uint32_t done = kernhandles::transfer(slot.file, const_cast<void*>(buffer), asked, slot.position, true);
    kernhandles::storePosition(handle, slot.position + done, done > 0, done == count);
    return done;
}

KERN_API int64_t kernSeek(int64_t handle, int64_t offset, int32_t origin) {
    kernfaults::countSeek();
    Slot slot;
    if (!kernhandles::lookUp(handle, &slot)) return -1;
    int64_t target;
    if (!kernhandles::seekTarget(slot, offset, origin, &target)) {
        kernhandles::markFailed(handle);
        return -1;
    }
    kernhandles::storePosition(handle, target, false, true);
    return target;
}

}  // extern "C"
