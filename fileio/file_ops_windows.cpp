// The file operations on Windows: every path goes through the wide file
// functions, so that names in any script and paths past 260 characters work
// wherever Windows allows them.
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "fileio/file_ops.h"
#include "fileio/file_platform.h"

bool BytesLeftInRegularFile(std::FILE* stream, std::uint64_t& bytesLeft)
{
    struct _stat64 info;
    if (_fstat64(_fileno(stream), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return false;
    const __int64 position = _ftelli64(stream);
    if (position < 0 || position > info.st_size) return false;
    bytesLeft = static_cast<std::uint64_t>(info.st_size - position);
    return true;
}

bool SeekFromCurrent(std::FILE* stream, std::int64_t offset)
{
    return _fseeki64(stream, offset, SEEK_CUR) == 0;
}

namespace {

// A path in the program's code page (UTF-8 under its manifest, the ANSI code
// page on Windows before 10 1903) as UTF-16 for the wide file functions:
// those take paths past 260 characters wherever Windows allows them, where
// some implementations of the narrow ones stop at 260.  Empty when the path
// is not text in that code page.
std::wstring WidePath(const char* path)
{
    const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length - 1), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length);
    return wide;
}

// Ctrl-C, Ctrl-Break, closing the console, logging off and shutting down all
// end the process once the handlers have run; the temporary file goes first.
// The handler runs on a thread of its own, not as a signal handler, so it
// may do what any code may.
BOOL WINAPI RemovePendingFileAndEnd(DWORD)
{
    if (const char* name = PendingFileName()) platform::RemoveFile(name);
    return FALSE;  // the next handler, in the end the system's, ends the process
}

}  // namespace

namespace platform {

int CurrentProcessId() { return _getpid(); }

bool IsFolderSeparator(char ch) { return ch == '/' || ch == '\\' || ch == ':'; }

// Others may delete the file while it is open, so that the console's Ctrl-C
// handler, which runs on a thread of its own, can remove it mid-write.
int CreateExclusive(const char* path, const char*)
{
    const std::wstring wide = WidePath(path);
    if (wide.empty()) {
        errno = EINVAL;
        return -1;
    }
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}

std::FILE* StreamOnDescriptor(int fd) { return _fdopen(fd, "wb"); }
void CloseDescriptor(int fd) { _close(fd); }

bool MoveIntoPlace(const char* from, const char* to)
{
    const std::wstring wideFrom = WidePath(from);
    const std::wstring wideTo = WidePath(to);
    return !wideFrom.empty() && !wideTo.empty() &&
           MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveFile(const char* path)
{
    const std::wstring wide = WidePath(path);
    if (!wide.empty()) DeleteFileW(wide.c_str());
}

void StartWriteBack(std::FILE*, std::uint64_t, std::size_t) {}
void ForgetCachedData(const char*) {}

}  // namespace platform

void RemovePendingFileOnSignals()
{
    SetConsoleCtrlHandler(RemovePendingFileAndEnd, TRUE);
}
