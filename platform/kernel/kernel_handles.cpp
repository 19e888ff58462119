// kernel_handles.cpp - the handle table and the file calls that every system shares.
#include "kernel_handles.h"

#include <mutex>
#include <vector>

#include "host/kernel.h"
#include "kernel_faults.h"

namespace kernhandles {

namespace {

struct Slot {
    bool open = false;
    SystemFile file{};
    int64_t position = 0;
    int64_t writeEnd = 0;
    bool wrote = false;
    bool append = false;  // every write goes to the end of the file
};

struct HandleTable {
    std::mutex lock;
    std::vector<Slot> slots;
};

HandleTable& table() {
    static HandleTable* instance = new HandleTable();
    return *instance;
}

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

void storePosition(int64_t handle, int64_t position, bool wrote) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Slot* s = slotOf(t, handle);
    if (!s) return;
    s->position = position;
    if (wrote) {
        s->wrote = true;
        if (position > s->writeEnd) s->writeEnd = position;
    }
}

int64_t addSlot(SystemFile file, bool append) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    for (size_t i = 0; i < t.slots.size(); i++) {
        if (!t.slots[i].open) {
            t.slots[i] = Slot{true, file, 0, 0, false, append};
            return static_cast<int64_t>(i) + 1;
        }
    }
    t.slots.push_back(Slot{true, file, 0, 0, false, append});
    return static_cast<int64_t>(t.slots.size());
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
bool seekTarget(int64_t base, int64_t offset, int64_t* target) {
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return false;
    *target = base + offset;
    return true;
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

}  // namespace kernhandles

using kernhandles::Slot;

extern "C" {

KERN_API void kernClose(int64_t handle) {
    Slot slot;
    if (!kernhandles::takeSlot(handle, &slot)) return;
    if (slot.wrote) kernhandles::cutAfter(slot.file, slot.writeEnd);
    kernhandles::closeFile(slot.file);
    kernfaults::handleClosed();
}

KERN_API uint32_t kernRead(int64_t handle, void* buffer, uint32_t count) {
    Slot slot;
    if (!kernhandles::lookUp(handle, &slot) || (!buffer && count)) return 0;
    uint32_t asked = kernfaults::nextReadIsShort() ? count / 2 : count;
    uint32_t done = kernhandles::transfer(slot.file, buffer, asked, slot.position, false);
    kernhandles::storePosition(handle, slot.position + done, false);
    return done;
}

KERN_API uint32_t kernWrite(int64_t handle, const void* buffer, uint32_t count) {
    Slot slot;
    if (!kernhandles::lookUp(handle, &slot) || (!buffer && count)) return 0;
    uint32_t asked = kernfaults::nextWriteIsShort() ? count / 2 : count;
    if (slot.append && !kernhandles::fileSize(slot.file, &slot.position)) return 0;
    uint32_t done = kernhandles::transfer(slot.file, const_cast<void*>(buffer), asked, slot.position, true);
    kernhandles::storePosition(handle, slot.position + done, done > 0);
    return done;
}

KERN_API int64_t kernSeek(int64_t handle, int64_t offset, int32_t origin) {
    kernfaults::countSeek();
    Slot slot;
    if (!kernhandles::lookUp(handle, &slot)) return -1;
    int64_t base;
    switch (origin) {
        case KERN_SEEK_SET: base = 0; break;
        case KERN_SEEK_CUR: base = slot.position; break;
        case KERN_SEEK_END:
            if (!kernhandles::fileSize(slot.file, &base)) return -1;
            break;
        default: return -1;
    }
    int64_t target;
    if (!kernhandles::seekTarget(base, offset, &target)) return -1;
    kernhandles::storePosition(handle, target, false);
    return target;
}

}  // extern "C"
