// dynlib.h - the little that calstool needs from the platform's dynamic loader: open a library
// by path, find a function in it by name, and find the folder of the running executable.
#pragma once

#include <string>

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

// The folder that holds the running executable (UTF-8, no trailing separator), or "" when the
// platform cannot tell.
std::string executableFolder();

}  // namespace calstool
