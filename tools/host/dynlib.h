/* SPDX-License-Identifier: MIT */
// dynlib.h - the little that calstool needs from the platform's dynamic loader: open a library
// by path, find a function in it by name, and find the folder of the running executable and the
// libraries of its installation.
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

// Where the library fileName of the running executable's own installation lies, in the order to
// try: on Windows beside the executable (the DLLs lie in bin\ with it); elsewhere in the library
// folder beside the executable's, in subfolder of it when one is given: <libdir>/ of the
// installation, then lib/ of the build tree where the two differ. Never the working folder nor a
// search path that the environment sets, from which any library could be slipped in under the
// name. Empty when the executable's folder is unknown.
std::vector<std::string> librariesBesideExecutable(const std::string& fileName, const std::string& subfolder = {});

}  // namespace calstool
