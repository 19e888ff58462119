/* SPDX-License-Identifier: MIT */
// bitmap_buffer.h - the bytes of a bitmap. A large bitmap comes straight from the system as
// zero-filled pages, in huge pages where the system offers them (Linux), and is not written
// before its owner writes it: a freshly allocated bitmap is then filled at memory speed instead
// of at the speed of one page fault per 4 KiB, and the decoder's write is its only touch. A
// bitmap that a file holds row for row can instead be a private view of the file's own pages.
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

    // Replaces the contents by the count bytes at offset of the open file: a private view of the
    // file's cached pages, which are read where they lie and copied only where this process
    // writes (the file never changes). False (and empty) where the system maps no files or the
    // mapping fails: the caller then reads the bytes. The file must not shrink while it is mapped.
    bool mapFile(int descriptor, uint64_t offset, size_t count);
    // True when the buffer is a view of the file at path: writing that file would change the
    // bytes under the writer, so the writer copies them first.
    bool isViewOf(const std::string& path) const;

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
    void* mapping_ = nullptr;  // the view of a file: its first page, its length, the file
    size_t mappingLength_ = 0;
    uint64_t fileDevice_ = 0;
    uint64_t fileNumber_ = 0;
};

// Keeps the heap memory of freed bitmaps smaller than the mapped ones for the next file of a
// batch, instead of giving it back to the system after every file and faulting it in again,
// zeroed twice (by the system, then by calloc). Called once, before the first bitmap; does
// nothing outside the GNU C library.
void keepFreedBitmapMemory();

}  // namespace calstool
