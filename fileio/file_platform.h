// What each platform's half of the file operations (file_ops_posix.cpp,
// file_ops_windows.cpp) gives the shared half (file_ops.cpp), and back.
// Only the file operations include this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

#include "fileio/file_ops.h"

namespace platform {

int CurrentProcessId();

// Whether `ch` ends a path's folder part: '/' everywhere, on Windows also
// '\' and the ':' of a drive.
bool IsFolderSeparator(char ch);

// Opens the folder `folderPath` ("" for the current one) for the pending
// file's names, where the platform names files relative to a folder
// (POSIX; elsewhere the handle stays -1).  False with errno set.
bool OpenFolder(const std::string& folderPath, PendingFile& pending);
void CloseFolder(PendingFile& pending);

// Creates the pending file only if no file of its name exists yet, readable
// and writable by its owner alone.  Returns a descriptor, or -1 with errno
// set.
int CreateExclusive(const PendingFile& pending);
std::FILE* StreamOnDescriptor(int fd);
void CloseDescriptor(int fd);

// Gives the complete pending file, still open, the mode and owner that it
// takes from the file it replaces (CommitPendingFile).
void TakeTargetsMode(const PendingFile& pending, const char* targetPath);

// Renames the pending file over `targetPath`, replacing it; false with
// errno set.
bool MoveIntoPlace(const PendingFile& pending, const char* targetPath);

// The signals that end the process, as this thread had them before
// HoldEndingSignals.
struct HeldSignals {
#ifndef _WIN32
    sigset_t previous;
#endif
};

// Makes the signals whose handlers remove the pending files wait, on the
// calling thread, until ReleaseEndingSignals (POSIX: there a handler runs
// on the thread that the signal interrupts; Windows runs its handlers on a
// thread of their own, and nothing waits).
void HoldEndingSignals(HeldSignals& held);
void ReleaseEndingSignals(const HeldSignals& held);

// Sleeps for about a millisecond; safe in a signal handler (POSIX).
void PauseBriefly();

// Removes the pending file; safe in a signal handler (POSIX).
void RemoveTemporary(const PendingFile& pending);

// Asks the system to start writing `length` bytes from `offset` to disk,
// without waiting for them.
void StartWriteBack(std::FILE* stream, std::uint64_t offset, std::size_t length);

// Lets the system free the cached pages of a file about to be replaced.
void ForgetCachedData(const char* path);

// A new file open for reading and writing that has no name, or one that goes
// with the last handle, so the system removes it however the program ends.
// Null, with errno set and `folder` naming where it was tried, when none
// can be made.
UniqueFile CreateAnonymousFile(std::string& folder);

}  // namespace platform

// From the shared half, for the handlers that remove the temporary files when
// the process is ending on a signal: from now on no temporary file is
// created; once the creations under way are done, calls `remove` for every
// temporary file being written.  Safe in a signal handler when `remove` is,
// and on several threads at once (each file is removed once).
void EndPendingFiles(void (*remove)(const PendingFile& pending));
