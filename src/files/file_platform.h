// What each platform's half of the file operations (file_ops_posix.cpp,
// file_ops_windows.cpp) gives the shared half (file_ops.cpp), and back.
// Only the file operations include this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "files/file_ops.h"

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

// Removes the pending file.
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
