// SPDX-License-Identifier: MIT
// fuzz_support.cpp - the scratch file, the exact-size bitmap and the checks of fuzz_support.h.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "filter/calsfilter.h"
#include "host/kernel.h"
#include "platform/kernel/kernel_testing.h"

namespace calsfuzz {

namespace {

// A folder in memory where there is one, so that the saves of the round trip stay off the disk.
std::filesystem::path scratchFolder() {
    // The error_code overload reports a missing folder as false instead of throwing, so a system
    // without /dev/shm falls through to the temporary folder.
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// A name no other process takes: the scratch folder is shared (every Wine process of a user has
// the same temporary folder), and std::rand() unseeded gives each process the same number, so two
// replays at once saved over each other's file and read the other's pixels back.
std::string uniqueSuffix() {
#if defined(_WIN32)
    unsigned long process = static_cast<unsigned long>(_getpid());
#else
    unsigned long process = static_cast<unsigned long>(::getpid());
#endif
    // The process id separates processes running at once; the random number separates files that
    // one process makes with the same tag.
    std::random_device device;
    return std::to_string(process) + "-" + std::to_string(device());
}

}  // namespace

// Leaves fd_ at -1 for a file in a folder, and the other methods choose their branch by that sign
// alone.
ScratchFile::ScratchFile(const char* tag, bool inFolder) {
#if defined(__linux__)
    if (!inFolder) {
        fd_ = ::memfd_create(tag, MFD_CLOEXEC);
        if (fd_ < 0) fail("memfd_create failed for", tag);
        // Opening this name gives a new open file with its own position, so a reader starts at
        // offset 0 whatever was done through fd_.
        name_ = "/proc/self/fd/" + std::to_string(fd_);
        return;
    }
#else
    (void)inFolder;
#endif
    std::filesystem::path path = scratchFolder() / (std::string("calsfuzz-") + tag + "-" + uniqueSuffix());
    name_ = path.string();
    // Creates the file empty, so that the name can be opened before the first input is stored.
    store(nullptr, 0);
}

// Closing the descriptor is enough to release the memory file, as it has no folder entry. A file
// in a folder is removed by name, with errors dropped because a destructor must not throw.
ScratchFile::~ScratchFile() {
#if defined(__linux__)
    if (fd_ >= 0) {
        ::close(fd_);
        return;
    }
#endif
    std::error_code error;
    std::filesystem::remove(name_, error);
}

void ScratchFile::store(const uint8_t* data, size_t size) {
#if defined(__linux__)
    if (fd_ >= 0) {
        // Without this a short input would keep the tail of a longer one before it: 100 bytes
        // stored over 500 would still read as 500.
        if (::ftruncate(fd_, 0) != 0) fail("cannot empty the scratch file", name_.c_str());
        size_t done = 0;
        // pwrite may take fewer bytes than asked, so the loop goes on from what was written.
        while (done < size) {
            ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) fail("cannot fill the scratch file", name_.c_str());
            done += static_cast<size_t>(n);
        }
        return;
    }
#endif
    std::ofstream out(name_, std::ios::binary | std::ios::trunc);
    if (size) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) fail("cannot fill the scratch file", name_.c_str());
}

// Reads a file in a folder through its name each time, so after a save has renamed a new file
// there, the new content is returned. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ScratchFile::contents() const {
#if defined(__linux__)
    if (fd_ >= 0) {
        std::vector<uint8_t> bytes;
        uint8_t block[65536];
        off_t at = 0;
        for (;;) {
            ssize_t n = ::pread(fd_, block, sizeof block, at);
            if (n <= 0) break;
            bytes.insert(bytes.end(), block, block + n);
            at += n;
        }
        return bytes;
    }
#endif
    std::ifstream in(name_, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

FuzzBitmap::FuzzBitmap(int32_t width, int32_t height, uint32_t padding) {
    // Rounds the row up to whole bytes, then adds the padding: width 10 with padding 3 gives 2 + 3
    // = 5. The 64-bit sum keeps a width near the int32_t limit from overflowing.
    uint32_t stride = static_cast<uint32_t>((static_cast<int64_t>(width) + 7) / 8) + padding;
    pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    desc.width = width;
    desc.height = height;
    desc.viewPerspective = 1;
    desc.xResolution = 300;
    desc.yResolution = 300;
    desc.bytesPerLine = stride;
    // Points into this object's own vector: resizing pixels would leave it dangling, and a copied
    // FuzzBitmap would still point at the original's block.
    desc.bits = pixels.data();
}

// The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1. x may run past the width
// into the padding, up to bytesPerLine * 8, but neither coordinate is checked.
bool FuzzBitmap::get(int32_t x, int32_t y) const {
    size_t at = static_cast<size_t>(y) * desc.bytesPerLine + static_cast<size_t>(x >> 3);
    return (pixels[at] >> (7 - (x & 7))) & 1;
}

bool fitsCap(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return false;
    // Bounding each side first keeps the product below from overflowing: at most 2^22 * 2^22 =
    // 2^44.
    if (width > static_cast<int64_t>(kMaxPixels) || height > static_cast<int64_t>(kMaxPixels)) return false;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxPixels;
}

KernelBalance::KernelBalance() : blocks_(kernTestLiveBlocks()), handles_(kernTestOpenHandles()) {}

void KernelBalance::check(const char* after) const {
    uint64_t blocks = kernTestLiveBlocks();
    uint64_t handles = kernTestOpenHandles();
    // Compares for equality, so a block or handle that was live at construction and has since been
    // released fails too.
    if (blocks == blocks_ && handles == handles_) return;
    char live[4096];
    kernTestDescribeLiveBlocks(live, sizeof live);
    std::fprintf(stderr, "after %s: live blocks %llu (before %llu), open handles %llu (before %llu)\n%s", after,
                 static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(blocks_),
                 static_cast<unsigned long long>(handles), static_cast<unsigned long long>(handles_), live);
    std::abort();
}

void checkResultCode(int32_t result, const char* call) {
    if (result == FLT_SUCCESS || result < 0) return;
    std::fprintf(stderr, "%s returned %d, neither success nor a failure code\n", call, result);
    std::abort();
}

void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "%s %s\n", what, detail);
    std::abort();
}

// position_ never passes size_, which keeps rest() and restSize() valid after the input runs out.
uint8_t InputReader::byte() { return position_ < size_ ? data_[position_++] : 0; }

// High byte first: 0x01 0x2C gives 300. The high byte is read in its own statement because the
// operands of | have no fixed order of evaluation.
uint16_t InputReader::u16() {
    uint16_t high = byte();
    return static_cast<uint16_t>((high << 8) | byte());
}

int32_t infoOf(const char* fileName, FileInfo* info) {
    int64_t handle = kernOpen(fileName, KERN_O_RDONLY, KERN_S_IREAD);
    if (handle == -1) fail("cannot open the scratch file", fileName);
    InfoRequest request{nullptr, handle, info};
    int32_t result = fltInfo(&request);
    // fltInfo leaves the handle it is given open, so it is closed here, before a caller's balance
    // check counts it.
    kernClose(handle);
    return result;
}

void loadAsReported(const char* fileName, const FileInfo& info, const KernelBalance& balance) {
    FuzzBitmap bitmap(static_cast<int32_t>(info.width), static_cast<int32_t>(info.height));
    // The request takes a writable FileInfo, so the load gets a copy and the caller's reported
    // values stay as they were.
    FileInfo loadInfo = info;
    LoadRequest request{fileName, &bitmap.desc, 0, 0, &loadInfo};
    checkResultCode(fltLoad(&request), "fltLoad");
    balance.check("fltLoad");
}

}  // namespace calsfuzz
