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

#include "files/file_ops.h"
#include "files/file_platform.h"

bool BytesLeftInRegularFile(std::FILE* stream, std::uint64_t& bytesLeft)
{
    struct _stat64 info;
    if (_fstat64(_fileno(stream), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return false;
    const __int64 position = _ftelli64(stream);
    if (position < 0 || position > info.st_size) return false;
    bytesLeft = static_cast<std::uint64_t>(info.st_size - position);
    return true;
}

bool StreamPosition(std::FILE* stream, std::int64_t& position)
{
    position = _ftelli64(stream);
    return position >= 0;
}

bool SeekFromCurrent(std::FILE* stream, std::int64_t offset)
{
    return _fseeki64(stream, offset, SEEK_CUR) == 0;
}

// The code page is UTF-8 under the manifest, the ANSI code page on Windows
// before 10 1903.  The wide file functions take paths past 260 characters
// wherever Windows allows them, where some implementations of the narrow
// ones stop at 260.
std::wstring WidePath(const char* path)
{
    const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length - 1), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length);
    return wide;
}

std::string NarrowPath(const wchar_t* path)
{
    const int length = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, path, -1, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

namespace {

// The errno value for a failed file function's error, as the POSIX
// functions would have set it.
int ErrnoFor(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    default:
        return EACCES;
    }
}

// A stream on a file handle, or null (the handle closed) with errno set.
std::FILE* StreamOnHandle(HANDLE file, int flags, const char* mode)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode);
    if (!stream) _close(fd);
    return stream;
}

}  // namespace

namespace platform {

int CurrentProcessId() { return _getpid(); }

bool IsFolderSeparator(char ch) { return ch == '/' || ch == '\\' || ch == ':'; }

// Files are named by their whole paths here.
bool OpenFolder(const std::string&, PendingFile& pending)
{
    pending.folder = -1;
    return true;
}

void CloseFolder(PendingFile&) {}

// Others may delete the file while it is open, so that the console's Ctrl-C
// handler, which runs on a thread of its own, can remove it mid-write.
int CreateExclusive(const PendingFile& pending)
{
    const std::wstring wide = WidePath(pending.tempPath.c_str());
    if (wide.empty()) {
        errno = EINVAL;
        return -1;
    }
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = ErrnoFor(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}


std::FILE* StreamOnDescriptor(int fd) { return _fdopen(fd, "wb"); }
void CloseDescriptor(int fd) { _close(fd); }

// A new file takes the attributes that Windows gives it.
void TakeTargetsMode(const PendingFile&, const char*) {}

bool MoveIntoPlace(const PendingFile& pending, const char* to)
{
    // Windows does not replace a read-only file, and neither does pixconv;
    // nor does it write to a device by a file's name.
    if (!WhyNotReplaced(to).empty()) {
        errno = EACCES;
        return false;
    }
    const std::wstring wideFrom = WidePath(pending.tempPath.c_str());
    const std::wstring wideTo = WidePath(to);
    if (wideFrom.empty() || wideTo.empty()) {
        errno = EINVAL;
        return false;
    }
    // An existing file is replaced in a way that keeps its security
    // descriptor (its ACL), attributes and creation time, as an editor's
    // save does; where that fails, or there is no file, the plain rename.
    const DWORD attributes = GetFileAttributesW(wideTo.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        ReplaceFileW(wideTo.c_str(), wideFrom.c_str(), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)) {
        return true;
    }
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = GetLastError();
    // A folder in the way is denied access here; POSIX names it.  So is a
    // target that another program holds open without letting it be
    // deleted: what opening it for deletion says tells the two apart.
    errno = IsFolder(to) ? EISDIR : ErrnoFor(error);
    if (error == ERROR_ACCESS_DENIED) {
        const HANDLE probe = CreateFileW(wideTo.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
        } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
            errno = EBUSY;
        }
    }
    return false;
}


void RemoveTemporary(const PendingFile& pending)
{
    const std::wstring wide = WidePath(pending.tempPath.c_str());
    if (!wide.empty()) DeleteFileW(wide.c_str());
}

void StartWriteBack(std::FILE*, std::uint64_t, std::size_t) {}
void ForgetCachedData(const char*) {}

UniqueFile CreateAnonymousFile(std::string& folderTried)
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    folderTried = length == 0 || length > MAX_PATH ? "the temporary folder" : NarrowPath(folder);
    if (length == 0 || length > MAX_PATH || !GetTempFileNameW(folder, L"pxc", 0, name)) {
        errno = ErrnoFor(GetLastError());
        return nullptr;
    }
    // Deleted when its last handle closes, which the system does at the
    // latest when the process ends.
    const HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = ErrnoFor(GetLastError());
        DeleteFileW(name);
        return nullptr;
    }
    return UniqueFile(StreamOnHandle(file, _O_RDWR, "w+b"));
}

}  // namespace platform

UniqueFile ReadAgain(std::FILE* stream)
{
    const int fd = _dup(_fileno(stream));
    if (fd < 0) return nullptr;
    std::FILE* again = _lseeki64(fd, 0, SEEK_SET) == 0 ? _fdopen(fd, "rb") : nullptr;
    if (!again) {
        const int error = errno;
        _close(fd);
        errno = error;
    }
    return UniqueFile(again);
}

void UseBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

void WidenPipe(std::FILE*) {}

namespace {

// Whether a name's last component is one of Windows' device names (CON,
// PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$), with or
// without an extension, in any case: a path with such a name reaches the
// device, not a file.
bool IsDeviceName(const std::string& path)
{
    std::string name = path.substr(LastComponentAt(path));
    name = name.substr(0, name.find('.'));
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    for (char& ch : name) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" || name == "CONOUT$") {
        return true;
    }
    return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) && name[3] >= '1' &&
           name[3] <= '9';
}

}  // namespace

std::string WhyNotReplaced(const char* targetPath)
{
    const std::string path = targetPath;
    if (path.compare(0, 4, "\\\\?\\") != 0 && IsDeviceName(path)) return "the output name is a device's, not a file's";
    const std::wstring wide = WidePath(targetPath);
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        return "the output file is read-only";
    }
    return "";
}

UniqueFile OpenInput(const char* path)
{
    // A device's name typed as a file (CON, CONIN$, con.ppm) is refused by
    // its name: opening some of them fails as a denied access instead.
    if (std::string(path).compare(0, 4, "\\\\?\\") != 0 && IsDeviceName(path)) {
        errno = ENODEV;
        return nullptr;
    }
    const std::wstring wide = WidePath(path);
    if (wide.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = ErrnoFor(GetLastError());
        return nullptr;
    }
    // A console, a port, a printer or NUL: refused before anything is read,
    // so that nothing waits on it.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        errno = ENODEV;
        return nullptr;
    }
    return UniqueFile(StreamOnHandle(file, _O_RDONLY, "rb"));
}

std::string DiskPath(const std::string& path)
{
    if (path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "\\\\.\\") == 0) return path;
    // The folder's whole path, then the name as it is: a device's name in
    // the last component is never looked at as one.
    const std::size_t at = LastComponentAt(path);
    const std::wstring folder = WidePath(at ? path.substr(0, at).c_str() : ".");
    const std::wstring name = WidePath(path.c_str() + at);
    const DWORD length = folder.empty() ? 0 : GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    if (length == 0 || (name.empty() && at < path.size())) return path;
    std::wstring full(length, L'\0');
    full.resize(GetFullPathNameW(folder.c_str(), length, full.data(), nullptr));
    if (full.empty() || full.back() != L'\\') full += L'\\';
    const std::wstring whole = full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + full.substr(2) + name
                                                         : L"\\\\?\\" + full + name;
    const std::string narrow = NarrowPath(whole.c_str());
    return narrow.empty() ? path : narrow;
}

// Pipes named as files are rare on Windows: every input is opened by name.
InputKind KindOfInput(const char*) { return InputKind::kFile; }

// A console, not merely a character device: NUL is one too.
bool IsTerminal(std::FILE* stream)
{
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode) != 0;
}

bool IsFolder(const char* path)
{
    const std::wstring wide = WidePath(path);
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

bool Identify(const char* path, DWORD flags, FileIdentity& identity)
{
    const std::wstring wide = WidePath(path);
    if (wide.empty()) return false;
    const HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (!known) return false;
    identity.volume = information.dwVolumeSerialNumber;
    identity.index = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
    return true;
}

}  // namespace

bool IdentifyFile(const char* path, FileIdentity& identity) { return Identify(path, 0, identity); }

bool IdentifyEntry(const char* path, FileIdentity& identity)
{
    return Identify(path, FILE_FLAG_OPEN_REPARSE_POINT, identity);
}

// Windows has no such signal: the write fails and is reported.
void ReportBrokenPipes() {}

// ReadFile at an offset on a handle opened for synchronous reading still
// moves the handle's position to the end of what it read; every reader of
// a file that reads at offsets does so, and none through its stream.
std::int64_t ReadFileAt(std::FILE* stream, void* out, std::size_t count, std::uint64_t offset)
{
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = count < (DWORD{1} << 30) ? static_cast<DWORD>(count) : DWORD{1} << 30;
    DWORD got = 0;
    if (ReadFile(file, out, wanted, &got, &at)) return got;
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    errno = ErrnoFor(error);
    return -1;
}

std::int64_t ReadSome(std::FILE* stream, void* out, std::size_t count)
{
    const unsigned wanted = count < (1u << 30) ? static_cast<unsigned>(count) : 1u << 30;
    return _read(_fileno(stream), out, wanted);
}

bool FreeSpaceFor(std::FILE*, const std::string& folder, std::uint64_t& free)
{
    const std::wstring wide = WidePath(folder.c_str());
    ULARGE_INTEGER available{};
    if (wide.empty() || !GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return false;
    free = available.QuadPart;
    return true;
}
