// SPDX-License-Identifier: MIT
// dynlib.cpp - the dynamic loader behind dynlib.h: dlopen on POSIX, LoadLibraryW on Windows.
#include "tools/host/dynlib.h"

#include <algorithm>
#include <filesystem>

#include "tools/host/utf8.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>
#endif

namespace calstool {

#ifdef _WIN32

namespace {

std::string lastErrorText() {
    // Read first, because later system calls may replace the thread's error code.
    DWORD code = GetLastError();
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through this
    // argument, hence the cast of a pointer to a pointer. IGNORE_INSERTS is needed as no values
    // are passed for placeholders in the message.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    // message stays null when the system has no text for the code; the number is then reported.
    std::string text = message ? utf8FromWide(message) : "error " + std::to_string(code);
    if (message) LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

bool openLibrary(const std::string& path, DynamicLibrary* library, std::string* error) {
    HMODULE module = LoadLibraryW(wideFromUtf8(path).c_str());
    if (!module) {
        *error = lastErrorText();
        return false;
    }
    library->handle = reinterpret_cast<void*>(module);
    return true;
}

void closeLibrary(DynamicLibrary* library) {
    if (library->handle) FreeLibrary(reinterpret_cast<HMODULE>(library->handle));
    // Clearing the handle makes a second close do nothing and lets findFunction answer null.
    library->handle = nullptr;
}

void* findFunction(const DynamicLibrary& library, const char* name) {
    if (!library.handle) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library.handle), name));
}

std::string executableFolder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        // A path that does not fit is cut, and the returned length then equals the buffer's size.
        // Only a shorter length proves the path complete.
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::string();
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            size_t cut = path.find_last_of(L"\\/");
            return cut == std::wstring::npos ? std::string() : utf8FromWide(path.substr(0, cut));
        }
        // Ends the doubling, which would otherwise go on for as long as the call filled the
        // buffer.
        if (buffer.size() >= 32768) return std::string();  // the longest path Windows knows
        buffer.resize(buffer.size() * 2);
    }
}

#else

bool openLibrary(const std::string& path, DynamicLibrary* library, std::string* error) {
    // RTLD_NOW resolves undefined symbols during the open, so an unmet one fails here and not at a
    // later call. RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded
    // after it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null, from which a std::string must not be built.
        const char* reason = dlerror();
        *error = reason ? reason : "unknown loader error";
        return false;
    }
    library->handle = handle;
    return true;
}

void closeLibrary(DynamicLibrary* library) {
    if (library->handle) dlclose(library->handle);
    library->handle = nullptr;
}

void* findFunction(const DynamicLibrary& library, const char* name) {
    if (!library.handle) return nullptr;
    return dlsym(library.handle, name);
}

std::string executableFolder() {
    std::vector<char> buffer(PATH_MAX);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink neither terminates the text nor reports that it was cut, so a completely filled
    // buffer counts as a failure. Systems without this /proc entry also end here, with -1.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::string();
    std::string path(buffer.data(), static_cast<size_t>(length));
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

#endif

std::vector<std::string> librariesBesideExecutable(const std::string& fileName, const std::string& subfolder) {
    std::vector<std::string> paths;
    std::string folder = executableFolder();
    if (folder.empty()) return paths;
#ifdef _WIN32
    (void)subfolder;
    paths.push_back(folder + "\\" + fileName);
#else
    // The executable's own path has its links resolved, so "bin/.." is its installation.
    std::filesystem::path parent = std::filesystem::path(folder).parent_path();
    // For an executable in /opt/x/bin, "lib" with subfolder "sub" gives /opt/x/lib/sub/ followed
    // by the file name.
    for (const char* libraryFolder : {CALSTOOL_INSTALL_LIBDIR, "lib"}) {
        std::filesystem::path inFolder = parent / libraryFolder;
        if (!subfolder.empty()) inFolder /= subfolder;
        std::string path = (inFolder / fileName).string();
        // Both folder names can be the same; a repeated path would be tried twice and its error
        // reported twice.
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
#endif
    return paths;
}

int openFirstAccepted(const std::vector<std::string>& candidates, const LibraryCheck& accept, DynamicLibrary* library,
                      std::string* errors) {
    // Reasons gather from here on, so after a success *errors still holds those of the candidates
    // refused before it.
    errors->clear();
    for (size_t i = 0; i < candidates.size(); i++) {
        std::string why;
        DynamicLibrary opened;
        if (openLibrary(candidates[i], &opened, &why)) {
            if (accept(opened, &why)) {
                *library = opened;
                // DynamicLibrary has no destructor, so the copy hands the open handle to the
                // caller, who must call closeLibrary.
                return static_cast<int>(i);
            }
            why = candidates[i] + " " + why;
            // For the same reason a refused library must be closed here, or its handle would be
            // lost.
            closeLibrary(&opened);
        }
        if (!errors->empty()) *errors += "; ";
        *errors += why;
    }
    // *library has not been written on this path.
    return -1;
}

}  // namespace calstool
