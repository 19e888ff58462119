/* SPDX-License-Identifier: MIT */
// fuzz_support.h - what the fuzz targets share: an input turned into a file that the kernel
// library opens by name, a bitmap holding exactly the bytes a host would give, and the checks
// that every input must pass besides "no crash": every block freed, every handle closed, and
// every result either success or a failure code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/records.h"

namespace calsfuzz {

// The largest bitmap a target decodes into: a few megapixels keeps one input well below a second.
inline constexpr uint64_t kMaxPixels = uint64_t{4} << 20;
// The bytes a read of the raster module may take, its bitmap included: a file that declares
// more is refused before the memory is taken.
inline constexpr uint64_t kMaxReadBytes = uint64_t{64} << 20;

// A file whose whole content is replaced for each input. On Linux it is an anonymous file in
// memory, named through /proc/self/fd; elsewhere, or inFolder, a file in a folder (in memory where
// the system has one). A file that fltSave writes must be inFolder: a save puts a new file at the
// name by renaming it there, which a name under /proc/self/fd does not take.
class ScratchFile {
public:
    explicit ScratchFile(const char* tag, bool inFolder = false);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void store(const uint8_t* data, size_t size);
    void store(const std::vector<uint8_t>& bytes) { store(bytes.data(), bytes.size()); }
    std::vector<uint8_t> contents() const;
    const char* name() const { return name_.c_str(); }

private:
    int fd_ = -1;
    std::string name_;
};

// A 1-bit bitmap whose pixel block is exactly height x bytesPerLine bytes, so that a write past
// its end is caught by the address sanitizer. bytesPerLine is the row length plus padding bytes.
struct FuzzBitmap {
    FuzzBitmap(int32_t width, int32_t height, uint32_t padding = 0);
    BitmapDesc desc{};
    std::vector<uint8_t> pixels;
    bool get(int32_t x, int32_t y) const;
};

// True when a bitmap of width x height fits under kMaxPixels (both positive).
bool fitsCap(int64_t width, int64_t height);

// Takes the kernel library's account when made; check() aborts, naming the blocks and handles
// left behind, when the account differs.
class KernelBalance {
public:
    KernelBalance();
    void check(const char* after) const;

private:
    uint64_t blocks_;
    uint64_t handles_;
};

// Aborts unless result is FLT_SUCCESS or negative: every function of the filter answers so, and
// anything else (0, or a positive value other than 1) is a failure that could pass as success.
void checkResultCode(int32_t result, const char* call);

// Aborts with a message: the way a target reports a broken promise to the fuzzing engine.
[[noreturn]] void fail(const char* what, const char* detail = "");

// Reads fields from the front of an input, then hands out the rest.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte();  // 0 once the input is used up
    uint16_t u16();
    const uint8_t* rest() const { return data_ + position_; }
    size_t restSize() const { return size_ - position_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// Runs fltInfo on a fresh read-only kernel handle of the file, which it then closes.
int32_t infoOf(const char* fileName, FileInfo* info);

// fltLoad of the file into a bitmap of the size that fltInfo reported, as a host does; aborts on a
// result that could pass as success, or on blocks or handles left behind.
void loadAsReported(const char* fileName, const FileInfo& info, const KernelBalance& balance);

}  // namespace calsfuzz
