/* SPDX-License-Identifier: MIT */
// dynlib.h - the little that calstool needs from the platform's dynamic loader: open a library
// by path, find a function in it by name, and find the folder of the running executable.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace calstool {

struct DynamicLibrary {
    void* handle = nullptr;
};

// Opens the library at path (UTF-8). On failure returns false and puts the loader's reason in
// *error.
bool openLibrary(const std::string& path, DynamicLibrary* library, std::string* error);
void closeLibrary(DynamicLibrary* library);

// The address of the exported function name, or null.
void* findFunction(const DynamicLibrary& library, const char* name);

// Opens the candidates in order and keeps the first that opens and that accept takes; accept
// says in *why what a refused library lacks, and the refused library is closed. Returns the index
// of the kept candidate, or -1 with each candidate's reason in *errors: the loader's, or the
// candidate's path and accept's ("; " between them).
using LibraryCheck = std::function<bool(const DynamicLibrary& library, std::string* why)>;
int openFirstAccepted(const std::vector<std::string>& candidates, const LibraryCheck& accept, DynamicLibrary* library,
                      std::string* errors);

// The folder that holds the running executable (UTF-8, no trailing separator), or "" when the
// platform cannot tell.
std::string executableFolder();

}  // namespace calstool
