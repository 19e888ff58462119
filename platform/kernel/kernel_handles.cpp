// SPDX-License-Identifier: MIT
// kernel_handles.cpp - the handle table and the file calls that every system shares.
#include "kernel_handles.h"

#include <mutex>
#include <string>
#include <vector>

#include "host/kernel.h"
#include "kernel_faults.h"
#include "kernel_fork.h"
#include "kernel_replace.h"

namespace kernhandles {

namespace {

struct Slot {
    bool open = false;
    SystemFile file{};
    int64_t position = 0;
    bool wrote = false;
    bool append = false;  // every write goes to the end of the file
    bool failed = false;  // a write through the handle came back short
    Replacement* replacement = nullptr;  // owned by the slot: a handle that does not write in place
};

struct HandleTable {
    std::mutex lock;
    std::vector<Slot> slots;
};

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

// failed: a write that came back short. A short read or a refused seek fails only that call;
// what the handle wrote is not the worse for it.
void storePosition(int64_t handle, int64_t position, bool wrote, bool failed) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Slot* s = slotOf(t, handle);
    if (!s) return;
    s->position = position;
    if (failed) s->failed = true;
    if (wrote) s->wrote = true;
}

// The new file's name of a live handle that writes one; copied with the table locked, since a
// close on another thread frees it.
bool pendingNameOf(int64_t handle, std::string* name) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    const Slot* s = slotOf(t, handle);
    if (!s || !s->open || !s->replacement) return false;
    *name = s->replacement->pending;
    return true;
}

// Marks a live handle as having seen a failure.
void markFailed(int64_t handle) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Slot* s = slotOf(t, handle);
    if (s && s->open) s->failed = true;
}

int64_t addSlot(SystemFile file, bool append, Replacement* replacement) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Slot slot{};
    slot.open = true;
    slot.file = file;
    slot.append = append;
    slot.replacement = replacement;
    for (size_t i = 0; i < t.slots.size(); i++) {
        if (!t.slots[i].open) {
            t.slots[i] = slot;
            return static_cast<int64_t>(i) + 1;
        }
    }
    t.slots.push_back(slot);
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

// Closes the file of a slot taken from the table and removes what it wrote.
void discardSlot(Slot& slot) {
    closeFile(slot.file);
    if (Replacement* r = slot.replacement) {
        // The new file goes; for an exclusive create that is the file the open made, so where
        // there was no file, none is left.
        removeFile(r->pending);
        kernreplace::unlist(r->listed);
        delete r;
    }
    kernfaults::handleClosed();
}

// Closes the file of a slot taken from the table and puts it at its name: true when the name now
// holds the file the handle wrote.
bool commitSlot(Slot& slot) {
    bool flushing = kernreplace::flushesFile() && (slot.wrote || slot.replacement);
    bool flushed = !flushing || flushFile(slot.file);
    // A new file replaced at its name (a symlink to a file elsewhere, say) is never renamed over
    // the target: the target would become what was planted.
    Replacement* replacing = slot.replacement;
    bool stillThere = !replacing || replacing->inPlace || isStillAtName(slot.file, replacing->pending);
    closeFile(slot.file);
    bool placed = flushed && stillThere;
    if (Replacement* r = slot.replacement) {
        if (placed && !r->inPlace) placed = renameOver(r->pending, r->target, kernreplace::flushesFolder());
        if (!placed) removeFile(r->pending);
        kernreplace::unlist(r->listed);
        delete r;
    }
    kernfaults::handleClosed();
    return placed;
}

}  // namespace

bool knownOpenFlags(uint32_t flags) {
    if (flags & ~kKnownFlags) return false;
    return (flags & (KERN_O_WRONLY | KERN_O_RDWR)) != (KERN_O_WRONLY | KERN_O_RDWR);
}

bool opensForReplacing(uint32_t flags) {
    return (flags & (KERN_O_WRONLY | KERN_O_RDWR)) != 0 && !(flags & KERN_O_APPEND);
}

int64_t adoptFile(SystemFile file, bool append, Replacement* replacement) {
    kernfaults::handleOpened();
    return addSlot(file, append, replacement);
}

}  // namespace kernhandles

using kernhandles::Slot;

extern "C" {

KERN_API void kernClose(int64_t handle) {
    Slot slot;
    if (!kernhandles::takeSlot(handle, &slot)) return;
    // A handle that wrote nothing leaves a file that was there as it was, and creates one that
    // was not, as an open that creates would.
    // A handle that writes in place (appending, or reading) is closed as it is; one that writes a
    // new file puts it at the name, as a close of a file written in place would leave it.
    const kernhandles::Replacement* r = slot.replacement;
    bool keepsOld = r && !slot.wrote && r->targetExisted && !r->truncates;
    if (!r || keepsOld) kernhandles::discardSlot(slot);
    else (void)kernhandles::commitSlot(slot);
}

KERN_API int32_t kernCommit(int64_t handle) {
    Slot slot;
    if (!kernhandles::takeSlot(handle, &slot)) return 0;
    // A file with a write missing is never put at the name, whatever the caller made of it.
    if (slot.failed) {
        kernhandles::discardSlot(slot);
        return 0;
    }
    return kernhandles::commitSlot(slot) ? 1 : 0;
}

KERN_API void kernDiscard(int64_t handle) {
    Slot slot;
    if (kernhandles::takeSlot(handle, &slot)) kernhandles::discardSlot(slot);
}

KERN_API uint32_t kernPendingName(int64_t handle, char* buffer, uint32_t capacity) {
    std::string name;
    if (!kernhandles::pendingNameOf(handle, &name)) return 0;
    if (!buffer || capacity <= name.size()) return static_cast<uint32_t>(name.size() + 1);
    name.copy(buffer, name.size());
    buffer[name.size()] = '\0';
    return static_cast<uint32_t>(name.size() + 1);
}

KERN_API uint32_t kernRead(int64_t handle, void* buffer, uint32_t count) {
    Slot slot;
    if (!kernhandles::lookUp(handle, &slot) || (!buffer && count)) return 0;
    uint32_t asked = kernfaults::nextReadIsShort() ? count / 2 : count;
    uint32_t done = kernhandles::transfer(slot.file, buffer, asked, slot.position, false);
    kernhandles::storePosition(handle, slot.position + done, false, false);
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
    asked = kernfaults::bytesBelowSizeLimit(slot.position, asked);
    uint32_t done = kernhandles::transfer(slot.file, const_cast<void*>(buffer), asked, slot.position, true);
    kernhandles::storePosition(handle, slot.position + done, done > 0, done != count);
    return done;
}

KERN_API int64_t kernSeek(int64_t handle, int64_t offset, int32_t origin) {
    kernfaults::countSeek();
    Slot slot;
    if (!kernhandles::lookUp(handle, &slot)) return -1;
    int64_t target;
    if (!kernhandles::seekTarget(slot, offset, origin, &target)) return -1;
    kernhandles::storePosition(handle, target, false, false);
    return target;
}

}  // extern "C"
