#include "fileio/file_ops.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#if !defined(SYS_cachestat) && !defined(__alpha__)
#define SYS_cachestat 451  // its number on every architecture but alpha; older headers lack it
#endif
#endif
#endif

bool CloseChecked(UniqueFile& file)
{
    std::FILE* stream = file.release();
    if (!stream) return false;
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    const bool closed = std::fclose(stream) == 0;
    return flushed && closed;
}

#ifdef _WIN32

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

#else

bool BytesLeftInRegularFile(std::FILE* stream, std::uint64_t& bytesLeft)
{
    struct stat info;
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const off_t position = ftello(stream);
    if (position < 0 || position > info.st_size) return false;
    bytesLeft = static_cast<std::uint64_t>(info.st_size - position);
    return true;
}

bool SeekFromCurrent(std::FILE* stream, std::int64_t offset)
{
    return fseeko(stream, static_cast<off_t>(offset), SEEK_CUR) == 0;
}

#endif

namespace {

// The folder part of a path, with its final separator, or "" for a bare name.
std::string FolderOf(const std::string& path)
{
#ifdef _WIN32
    const std::size_t cut = path.find_last_of("/\\:");
#else
    const std::size_t cut = path.find_last_of('/');
#endif
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

#ifdef _WIN32
int CurrentProcessId() { return _getpid(); }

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

// Opens `path` for writing only if no file of that name exists yet.  Others
// may delete it while it is open, so that the console's Ctrl-C handler,
// which runs on a thread of its own, can remove it mid-write.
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
#else
int CurrentProcessId() { return static_cast<int>(getpid()); }

int CreateExclusive(const char* path, const char* targetPath)
{
    const int fd = open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    struct stat target;
    if (fd >= 0 && stat(targetPath, &target) == 0 && S_ISREG(target.st_mode)) {
        fchmod(fd, target.st_mode & 07777);
    }
    return fd;
}

std::FILE* StreamOnDescriptor(int fd) { return fdopen(fd, "wb"); }
void CloseDescriptor(int fd) { close(fd); }

bool MoveIntoPlace(const char* from, const char* to) { return std::rename(from, to) == 0; }
void RemoveFile(const char* path) { std::remove(path); }

// Whether some of an open file's cached data has not reached the disk yet.
// Asks the system through cachestat (Linux 6.5 on); where it cannot tell,
// the answer is no.
bool HasUnwrittenData(int fd)
{
#ifdef SYS_cachestat
    struct {
        std::uint64_t offset, length;  // length 0: to the end of the file
    } range = {0, 0};
    struct {
        std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
    } counts = {};
    return syscall(SYS_cachestat, fd, &range, &counts, 0) == 0 && counts.dirty > 0;
#else
    (void)fd;
    return false;
#endif
}

// Lets the system free now the cached pages of a file that is about to be
// replaced, rather than when the rename drops it, so that writing its
// replacement reuses that memory: the file itself is not touched.  Not when
// part of it is still to be written: the system would first write out data
// about to be deleted (a file written moments ago took twice as long to
// replace), while the rename drops such pages for nothing.  Only a regular
// file is opened (never a device, a fifo or through a link), and nothing
// happens when there is no file of that name.
void ForgetCachedData(const char* path)
{
#if defined(POSIX_FADV_DONTNEED)
    struct stat info;
    if (lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) return;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && !HasUnwrittenData(fd)) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    close(fd);
#else
    (void)path;
#endif
}

// Asks the system to start writing `length` bytes from `offset` to disk,
// without waiting for them.
void StartWriteBack(std::FILE* stream, std::uint64_t offset, std::size_t length)
{
#ifdef __linux__
    if (std::fflush(stream) == 0) {
        sync_file_range(fileno(stream), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
    }
#else
    (void)stream, (void)offset, (void)length;
#endif
}
#endif

// The name of the temporary file being written, for the signal handler.  It
// is published before the file is created and withdrawn only once the file
// is gone or renamed, so a signal at any moment finds every file it must
// remove; removing a name that does not exist (yet, or any more) is harmless.
std::atomic<const char*> pendingName{nullptr};

// Starts the disk on the pending file's bytes from where it last did up to
// `end`.
void HandOnUpTo(PendingFile& pending, std::uint64_t end)
{
    if (end == pending.handedOn) return;
    StartWriteBack(pending.stream.get(), pending.handedOn, static_cast<std::size_t>(end - pending.handedOn));
    pending.handedOn = end;
}

void Publish(const std::string& tempPath) { pendingName.store(tempPath.c_str()); }
void Withdraw() { pendingName.store(nullptr); }

}  // namespace

bool CreatePendingFile(const char* targetPath, PendingFile& pending)
{
    const std::string folder = FolderOf(targetPath);
    pending.written = 0;
    pending.handedOn = 0;
    ForgetCachedData(targetPath);
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        pending.tempPath = folder + ".pixconv-" + std::to_string(CurrentProcessId()) + "-" +
                           std::to_string(++serial) + ".tmp";
        Publish(pending.tempPath);
        const int fd = CreateExclusive(pending.tempPath.c_str(), targetPath);
        if (fd < 0) {
            Withdraw();
            pending.tempPath.clear();
            if (errno == EEXIST) continue;
            return false;
        }
        std::FILE* stream = StreamOnDescriptor(fd);
        if (!stream) {
            CloseDescriptor(fd);
            DiscardPendingFile(pending);
            return false;
        }
        pending.stream.reset(stream);
        return true;
    }
    return false;
}

bool WritePendingFile(PendingFile& pending, const void* data, std::size_t size)
{
    // Pieces of 8 MiB: small enough for the disk to start early, and some C
    // libraries take a single write's length in 32 bits.
    constexpr std::size_t kPiece = std::size_t{8} << 20;
    constexpr std::uint64_t kWholeRange = std::uint64_t{1} << 20;
    std::FILE* stream = pending.stream.get();
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const std::size_t piece = size < kPiece ? size : kPiece;
        if (std::fwrite(at, 1, piece, stream) != piece) return false;
        pending.written += piece;
        at += piece;
        size -= piece;
        // Handed on in whole mebibytes, so that no page is written to again
        // after it went to the disk (it would be left dirty).
        const std::uint64_t ready = pending.written / kWholeRange * kWholeRange;
        if (ready - pending.handedOn >= kPiece) HandOnUpTo(pending, ready);
    }
    return true;
}

bool CommitPendingFile(PendingFile& pending, const char* targetPath)
{
    if (pending.handedOn > 0) HandOnUpTo(pending, pending.written);
    if (!CloseChecked(pending.stream) || !MoveIntoPlace(pending.tempPath.c_str(), targetPath)) {
        DiscardPendingFile(pending);
        return false;
    }
    Withdraw();
    pending.tempPath.clear();
    return true;
}

PendingFile::~PendingFile()
{
    DiscardPendingFile(*this);
}

void DiscardPendingFile(PendingFile& pending)
{
    pending.stream.reset();
    if (pending.tempPath.empty()) return;
    RemoveFile(pending.tempPath.c_str());
    Withdraw();
    pending.tempPath.clear();
}

#ifdef _WIN32

namespace {

// Ctrl-C, Ctrl-Break, closing the console, logging off and shutting down all
// end the process once the handlers have run; the temporary file goes first.
// The handler runs on a thread of its own, not as a signal handler, so it
// may do what any code may.
BOOL WINAPI RemovePendingFileAndEnd(DWORD)
{
    if (const char* name = pendingName.load()) RemoveFile(name);
    return FALSE;  // the next handler, in the end the system's, ends the process
}

}  // namespace

void RemovePendingFileOnSignals()
{
    SetConsoleCtrlHandler(RemovePendingFileAndEnd, TRUE);
}

#else

namespace {

extern "C" void RemovePendingFileAndEnd(int signalNumber)
{
    if (const char* name = pendingName.load()) unlink(name);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

}  // namespace

void RemovePendingFileOnSignals()
{
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = RemovePendingFileAndEnd;
        sigemptyset(&action.sa_mask);
        // Keep a signal that the caller chose to ignore ignored.
        struct sigaction previous {};
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signalNumber, &action, nullptr);
    }
}

#endif
