// SPDX-License-Identifier: MIT
// pipes.cpp - standard input and output through temporary files.
#include "tools/host/pipes.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "tools/host/utf8.h"

namespace calstool {

namespace {

// The temporary files that exist, for a signal handler to remove: blocks of places chained with
// atomic pointers, a block more whenever every place is taken, never freed, so that the handler
// walks them without a lock and without allocating.
constexpr int32_t kListedPlaces = 16;
constexpr size_t kListedNameBytes = 4096;
enum : int32_t { kFree = 0, kTaken = 1, kListed = 2 };

struct ListedName {
    std::atomic<int32_t> state{kFree};
    char name[kListedNameBytes];
};

struct ListedBlock {
    ListedName places[kListedPlaces];
    std::atomic<ListedBlock*> next{nullptr};
};
static_assert(std::atomic<ListedBlock*>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free);

ListedBlock firstBlock;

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

int32_t listName(const std::string& name) {
    if (name.size() >= kListedNameBytes) return -1;
    int32_t first = 0;
    for (ListedBlock* block = &firstBlock; block && first <= INT32_MAX - kListedPlaces;
         block = blockAfter(block), first += kListedPlaces) {
        for (int32_t i = 0; i < kListedPlaces; i++) {
            ListedName& place = block->places[i];
            int32_t expected = kFree;
            if (!place.state.compare_exchange_strong(expected, kTaken)) continue;
            name.copy(place.name, name.size());
            place.name[name.size()] = '\0';
            place.state.store(kListed);
            return first + i;
        }
    }
    return -1;
}

void unlistName(int32_t place) {
    if (place < 0) return;
    ListedBlock* block = &firstBlock;
    for (int32_t skipped = place / kListedPlaces; block && skipped > 0; skipped--) block = block->next.load();
    if (block) block->places[place % kListedPlaces].state.store(kFree);
}

constexpr size_t kCopyBytes = size_t{1} << 20;
constexpr int kNameAttempts = 16;

void binaryMode(FILE* stream) {
#if defined(_WIN32)
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

Failure copyStream(FILE* from, FILE* to, int32_t readCode, int32_t writeCode) {
    std::vector<char> buffer(kCopyBytes);
    for (;;) {
        size_t count = std::fread(buffer.data(), 1, buffer.size(), from);
        if (count > 0 && std::fwrite(buffer.data(), 1, count, to) != count) return {writeCode, std::strerror(errno)};
        if (count < buffer.size()) break;
    }
    if (std::ferror(from)) return {readCode, std::strerror(errno)};
    return {};
}

}  // namespace

void removeTemporaryFiles() {
    for (ListedBlock* block = &firstBlock; block; block = block->next.load())
        for (ListedName& place : block->places) {
            if (place.state.load() != kListed) continue;
#if defined(_WIN32)
            // A console control handler runs on a thread of its own, not in a signal handler.
            std::error_code ignored;
            std::filesystem::remove(pathFromUtf8(place.name), ignored);
#else
            ::unlink(place.name);
#endif
        }
}

TemporaryFile::~TemporaryFile() {
    unlistName(place_);
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(pathFromUtf8(path_), ignored);
}

Failure TemporaryFile::create() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return {TOOL_ERR_WRITE, "no temporary folder: " + error.message()};
#if defined(_WIN32)
    // A name nobody else can guess, made with exclusive creation; tried again when taken.
    std::random_device random;
    for (int attempt = 0; attempt < kNameAttempts; attempt++) {
        std::string name = "calstool-" + std::to_string(_getpid()) + "-" + std::to_string(random()) +
                           std::to_string(random()) + ".tmp";
        std::string candidate = utf8FromPath(folder / name);
        int descriptor =
            _wopen(wideFromUtf8(candidate).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (descriptor < 0) continue;
        _close(descriptor);
        path_ = candidate;
        place_ = listName(path_);
        return {};
    }
    return {TOOL_ERR_WRITE, "cannot make a temporary file in " + utf8FromPath(folder)};
#else
    (void)kNameAttempts;
    // The process id in the name tells the file of a calstool that was killed from one at work.
    std::string pattern = (folder / ("calstool-" + std::to_string(getpid()) + "-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // No signal comes between the file's making and its listing.
    sigset_t ending;
    sigset_t before;
    sigemptyset(&ending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    int descriptor = mkstemp(name.data());
    if (descriptor >= 0) place_ = listName(name.data());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (descriptor < 0)
        return {TOOL_ERR_WRITE, "cannot make a temporary file in " + folder.string() + ": " + std::strerror(errno)};
    close(descriptor);
    path_ = name.data();
    return {};
#endif
}

Failure copyStandardInput(TemporaryFile* file) {
    Failure created = file->create();
    if (!succeeded(created)) return created;
    FILE* out = openFile(file->path(), "wb");
    if (!out) return {TOOL_ERR_WRITE, std::strerror(errno)};
    binaryMode(stdin);
    Failure copied = copyStream(stdin, out, TOOL_ERR_OPEN, TOOL_ERR_WRITE);
    if (std::fclose(out) != 0 && succeeded(copied)) copied = {TOOL_ERR_WRITE, std::strerror(errno)};
    return copied;
}

Failure copyToStandardOutput(const std::string& path) {
    FILE* in = openFile(path, "rb");
    if (!in) return {TOOL_ERR_OPEN, std::strerror(errno)};
    // What was printed before goes out in text mode; a failure there is the copy's too.
    if (std::fflush(stdout) != 0) {
        Failure failed{TOOL_ERR_WRITE, std::strerror(errno)};
        closeReadStream(in);
        return failed;
    }
    binaryMode(stdout);
    Failure copied = copyStream(in, stdout, TOOL_ERR_OPEN, TOOL_ERR_WRITE);
    closeReadStream(in);
    if (std::fflush(stdout) != 0 && succeeded(copied)) copied = {TOOL_ERR_WRITE, std::strerror(errno)};
    return copied;
}

std::string whyNoInputFile(const std::string& path) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(pathFromUtf8(path), error);
    if (error) return {};
    if (status.type() == std::filesystem::file_type::fifo)
        return "it is a FIFO, which calstool does not wait on; give - to read standard input";
    if (status.type() == std::filesystem::file_type::socket) return "it is a socket, no file";
    return {};
}

}  // namespace calstool
