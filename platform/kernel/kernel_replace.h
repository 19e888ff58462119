/* SPDX-License-Identifier: MIT */
// kernel_replace.h - the new files that handles opened for replacing write beside their names:
// how such a file is named, and the list of those not yet committed or discarded, which a signal
// handler may walk to remove them before the process ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kernreplace {

// The new file beside target: ".NAME.PID@HOST.XXXXXX.tmp" in target's folder: PID the writing
// process's id, HOST eight hex digits drawn from this machine's name, XXXXXX six letters and
// digits drawn afresh for each call. A long NAME is shortened so that the whole stays a valid
// file name. The writer's id and machine let a later run tell the file of a killed writer from
// the file of one still writing.
std::string pendingNameFor(const std::string& target);

// True when the last part of name has the form ".NAME.XXXXXX.tmp" (which pendingNameFor's names
// keep, PID@HOST ending their NAME).
bool isPendingName(const std::string& name);

// True when name is a new file that pendingNameFor(target) could have given (in target's
// folder), written on this machine by a process that no longer runs: what a killed writer left,
// that no one will commit or discard. Never true for a file of a process still running, or of
// another machine, or on a system that cannot tell.
bool isAbandonedPendingOf(const std::string& name, const std::string& target);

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

// This process's id; this machine's name (empty when the system does not say).
uint32_t processId();
std::string machineName();

// True only when the system says that no process of id pid runs on this machine.
bool isProcessGone(uint32_t pid);

}  // namespace kernreplace
