/* SPDX-License-Identifier: MIT */
// kernel_replace.h - the new files that handles opened for replacing write beside their names:
// how such a file is named, and the list of those not yet committed or discarded, which a signal
// handler may walk to remove them before the process ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kernreplace {

// The new file beside target: ".NAME.XXXXXX.tmp" in target's folder, XXXXXX six letters and
// digits drawn afresh for each call. A long NAME is shortened so that the whole stays a valid
// file name.
std::string pendingNameFor(const std::string& target);

// True when the last part of name has the form pendingNameFor gives.
bool isPendingName(const std::string& name);

// Lists a pending file; returns its place, or -1 when the list is full or the name too long for
// it (the file is then not removed by removeListed).
int32_t list(const std::string& pending);
void unlist(int32_t place);

// What came of one exclusive create of a pending name.
enum class Created { Made, NameTaken, Failed };

// Makes the new file beside target under a name no other file has: draws a name, lists it, and
// has `create` make that file exclusively (and keep what it opened); a name taken by chance is
// unlisted and drawn again, any other failure ends the tries. The name is listed before the file is
// made, so that a signal (POSIX) or Ctrl-C (Windows) at any moment finds every file made. False
// when no file was made, with *listed -1.
bool createPending(const std::string& target, const std::function<Created(const std::string& pending)>& create,
                   std::string* pending, int32_t* listed);

// Removes every listed file. Only async-signal-safe calls: a signal handler's to make.
void removeListed();

// What commits flush (kernSetFlushOnCommit): the new file, by default; its folder after the
// rename, by default, where the system flushes folders at all.
bool flushesFile();
bool flushesFolder();
void setFlushes(int32_t what);

// ---- supplied by each system ----

// Removes a file by name, from a signal handler (POSIX) or a console control handler (Windows).
void removeFromHandler(const char* name);

}  // namespace kernreplace
