/* SPDX-License-Identifier: MIT */
// bitmap_buffer.h - the bytes of a bitmap. A large bitmap comes straight from the system as
// zero-filled pages, in huge pages where the system offers them (Linux), and is not written
// before its owner writes it: a freshly allocated bitmap is then filled at memory speed instead
// of at the speed of one page fault per 4 KiB, and the decoder's write is its only touch.
// A bitmap is never a view of an input's pages: a file cut short under such a view would end the
// process with SIGBUS instead of failing the read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace calstool {

class BitmapBuffer {
public:
    BitmapBuffer() = default;
    ~BitmapBuffer();
    // A copy allocates; it throws std::bad_alloc when the memory cannot be had, as a vector does.
    BitmapBuffer(const BitmapBuffer& other);
    BitmapBuffer& operator=(const BitmapBuffer& other);
    BitmapBuffer(BitmapBuffer&& other) noexcept;
    BitmapBuffer& operator=(BitmapBuffer&& other) noexcept;

    // Replaces the contents by count zero bytes; false (and empty) when the memory cannot be had.
    bool allocateZeroed(size_t count);
    // Has the system back every page of a large fresh buffer now, on up to workers threads (the
    // calling one and the codec's helpers), instead of one page fault at a time on the thread that
    // first writes each page, which for a decode is the one thread doing the work: a fault costs
    // the zeroing of its page, and far more where a virtual machine's host backs the memory only
    // when it is first touched. The bytes stay zero. Nothing for a small buffer, for one worker,
    // or off Linux.
    void faultIn(uint32_t workers);

    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t index) { return bytes_[index]; }
    const uint8_t& operator[](size_t index) const { return bytes_[index]; }

private:
    void release();
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

// Keeps the heap memory of freed bitmaps smaller than the mapped ones for the next file of a
// batch, instead of giving it back to the system after every file and faulting it in again,
// zeroed twice (by the system, then by calloc). Called once, before the first bitmap; does
// nothing outside the GNU C library.
void keepFreedBitmapMemory();

}  // namespace calstool
