// File operations that differ between platforms, and an owning handle for
// standard streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
// Closes the stream on every path out; call CloseChecked where the result of
// the close matters.
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Closes the stream and reports whether everything written reached the file.
bool CloseChecked(UniqueFile& file);

// Writes `size` bytes to the stream, in pieces that every C library takes;
// false, with errno set, on a write error.
bool WriteAll(std::FILE* stream, const void* data, std::size_t size);

// A new, empty file open for reading and writing, with no name (or one that
// goes with its last handle), so that the system removes it however the
// program ends: in TMPDIR, or where that is missing or not writable in
// /tmp (on Windows the user's temporary folder).  Null, with errno set and
// `folder` naming where it was tried, when none can be made.
UniqueFile CreateTemporaryFile(std::string& folder);

// Reads what the stream has to give, up to `count` bytes, waiting only
// while nothing has arrived (a pipe that sent part of what is asked for and
// stays open is not waited for); bypasses the stream's buffer, so use it
// on a stream that is read no other way.  Returns the bytes read, 0 at
// the end, or -1 with errno set.
std::int64_t ReadSome(std::FILE* stream, void* out, std::size_t count);

// The free bytes of the file system that holds the open file `stream`, in
// `folder` (statvfs; GetDiskFreeSpaceExW on Windows).  False when it
// cannot be told.
bool FreeSpaceFor(std::FILE* stream, const std::string& folder, std::uint64_t& free);

// What a named input is: a file, opened by name for each depth tried (a
// regular file, a folder, a terminal, a name that does not exist), or a
// stream that can be read only once (a pipe, a FIFO, a device other than a
// terminal), to be kept whole before it is converted.
enum class InputKind { kFile, kStream };
InputKind KindOfInput(const char* path);

// A new stream for reading the file under `stream` again from its start; the
// file stays open as long as either stream is.  Null, with errno set, when
// none can be made.
UniqueFile ReadAgain(std::FILE* stream);

// Makes a standard stream pass bytes unchanged (Windows translates line ends
// in text mode; elsewhere nothing changes).
void UseBinaryMode(std::FILE* stream);

// Where the stream is a pipe, asks the system for a buffer of 1 MiB, so
// that a writer of large images hands them over in fewer, larger pieces
// (Linux; elsewhere nothing).  Harmless where refused.
void WidenPipe(std::FILE* stream);

// Whether the stream is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

// Whether `path` names a folder, following links.
bool IsFolder(const char* path);

// Which file a path names, whatever name it is reached by: two paths with
// equal identities are the same file.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator<(const FileIdentity& other) const
    {
        return volume != other.volume ? volume < other.volume : index < other.index;
    }
};
// False when there is no such file.
bool IdentifyFile(const char* path, FileIdentity& identity);

// The same for the entry that the path names itself: a symbolic link is
// that link, not the file it leads to (lstat), as a rename over the name
// replaces the link.
bool IdentifyEntry(const char* path, FileIdentity& identity);

// Makes a write to a pipe whose reader has gone fail with EPIPE, to be
// reported like any write error, instead of ending the process (POSIX).
void ReportBrokenPipes();

// Where the last component of a path starts: after its last separator ('/',
// on Windows also '\' and the ':' of a drive), or 0.
std::size_t LastComponentAt(const std::string& path);

// The path of `path`'s last component inside `folder`: "out" and "in/a.bmp"
// give "out/a.bmp".  A folder that ends in a separator gets none added.
std::string PathInFolder(const std::string& folder, const std::string& path);

// For a stream on a regular file: true, with the number of bytes between the
// current position and the end of the file.  False for pipes, devices and
// anything else whose size cannot be known.
bool BytesLeftInRegularFile(std::FILE* stream, std::uint64_t& bytesLeft);

// Reads up to `count` bytes of the stream's file from `offset`, without
// using or moving the position of the file or the stream (pread; ReadFile
// at an offset on Windows).  Returns the bytes read, 0 at the end of the
// file, or -1 with errno set.
std::int64_t ReadFileAt(std::FILE* stream, void* out, std::size_t count, std::uint64_t offset);

// Where the stream stands, in bytes from the start of its file.
bool StreamPosition(std::FILE* stream, std::int64_t& position);

// Moves the stream's position by `offset` bytes from where it stands.
bool SeekFromCurrent(std::FILE* stream, std::int64_t offset);

// What a pending file's notice is told of its temporary name, in order:
// kTemporaryCreating before the file is made (non-zero back refuses it: the
// creation fails with ECANCELED), then kTemporaryCreated once it exists, and
// kTemporaryGone once it is renamed into place or removed, or straight after
// kTemporaryCreating when the file could not be made under that name (another
// name may follow).  Each is told on the thread that writes the file.
constexpr int kTemporaryCreating = 1;
constexpr int kTemporaryCreated = 2;
constexpr int kTemporaryGone = 3;

// Who is told of a pending file's temporary name: `notify(context, event,
// path)`.  A null `notify` is no one.  A program that removes the temporary
// files when it ends on a signal learns of them here.
struct TemporaryNotice {
    int (*notify)(void* context, int event, const char* path) = nullptr;
    void* context = nullptr;
};

// A file written under a temporary name in the target's folder, which takes
// the target's name only once it is complete.
// Dropping it uncommitted removes the temporary file.
struct PendingFile {
    UniqueFile stream;       // open for binary writing
    std::string tempPath;    // its path; empty when nothing is pending
    std::string tempName;    // its name in its folder
    int folder = -1;         // an open handle of that folder (POSIX), by which it is named
    std::uint64_t written = 0;   // bytes written so far
    std::uint64_t handedOn = 0;  // bytes whose writing to disk has been started
    TemporaryNotice notice;      // told of the temporary file, where set
    bool noticed = false;        // told of its name, and not yet that it is gone

    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();
};

// Creates a new, empty temporary file beside `targetPath`, readable and
// writable by its owner alone until it is complete; false, with errno set,
// when it cannot.  It is named relative to its folder, and its name does
// not grow with the target's, so any target name that the system accepts
// has a usable temporary file.  The target's cached pages are let go
// (Linux; see doc/performance.md).  Safe to call from several threads at
// once.
bool CreatePendingFile(const char* targetPath, PendingFile& pending);

// Appends `size` bytes to the pending file; false, with errno set, on a write
// error.  A file of 8 MiB or more is handed to the disk as it is written
// (Linux; see doc/performance.md).
bool WritePendingFile(PendingFile& pending, const void* data, std::size_t size);

// Closes the pending file and, when everything reached it, puts it in place of
// `targetPath`, replacing any file of that name.  On failure (errno tells
// why) the temporary file is removed and an existing target is left as it
// was.  On POSIX systems the complete file first takes the permission bits
// of the regular file it replaces (never set-user-ID, set-group-ID or
// sticky), read without following a link, or else the default mode (0666
// less the umask); and that file's owner and group where the system allows
// it: root keeps both, another user the group where they belong to it.
bool CommitPendingFile(PendingFile& pending, const char* targetPath);

// Why replacing `targetPath` was refused, where the file itself says so: on
// POSIX systems another user's file in a sticky folder (the folder itself
// is writable); on Windows a read-only file, or a device's name.  Empty
// otherwise.
std::string WhyNotReplaced(const char* targetPath);

// Opens an input for reading.  On Windows a name that reaches a device (CON,
// NUL, COM1, a printer) fails with ENODEV, without being read.
UniqueFile OpenInput(const char* path);

// The path by which a file found on disk is reached as that very file: on
// Windows its whole \\?\ path, so that a file named aux.ppm is that file
// and not the AUX device; elsewhere the path as it is.
std::string DiskPath(const std::string& path);

// Closes and removes the temporary file; errno stays as it was.
void DiscardPendingFile(PendingFile& pending);

#ifdef _WIN32
// A path in the program's code page (UTF-8 under its manifest) as UTF-16 for
// the wide file functions, and back.  Empty when it is not text in that code
// page.
std::wstring WidePath(const char* path);
std::string NarrowPath(const wchar_t* path);
#endif
