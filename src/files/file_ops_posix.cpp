// The file operations on POSIX systems; Linux gets the disk and page-cache
// hints.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#if !defined(SYS_cachestat) && !defined(__alpha__)
#define SYS_cachestat 451  // its number on every architecture but alpha; older headers lack it
#endif
#endif

#if PIXCONV_ACL
#include <acl/libacl.h>
#include <sys/acl.h>
#endif

#include "files/file_ops.h"
#include "files/file_platform.h"

bool BytesLeftInRegularFile(std::FILE* stream, std::uint64_t& bytesLeft)
{
    struct stat info;
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const off_t position = ftello(stream);
    if (position < 0 || position > info.st_size) return false;
    bytesLeft = static_cast<std::uint64_t>(info.st_size - position);
    return true;
}

std::int64_t ReadFileAt(std::FILE* stream, void* out, std::size_t count, std::uint64_t offset)
{
    for (;;) {
        const ssize_t got = pread(fileno(stream), out, count, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

std::int64_t ReadSome(std::FILE* stream, void* out, std::size_t count)
{
    for (;;) {
        const ssize_t got = read(fileno(stream), out, count);
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool FreeSpaceFor(std::FILE* stream, const std::string&, std::uint64_t& free)
{
    struct statvfs info;
    if (fstatvfs(fileno(stream), &info) != 0) return false;
    // Root may use the blocks kept back from other users.
    const std::uint64_t blocks = geteuid() == 0 ? info.f_bfree : info.f_bavail;
    free = blocks * static_cast<std::uint64_t>(info.f_frsize);
    return true;
}

bool StreamPosition(std::FILE* stream, std::int64_t& position)
{
    position = ftello(stream);
    return position >= 0;
}

bool SeekFromCurrent(std::FILE* stream, std::int64_t offset)
{
    return fseeko(stream, static_cast<off_t>(offset), SEEK_CUR) == 0;
}

namespace {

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

#if PIXCONV_ACL
// The path of `name` in the pending file's folder, through the folder's
// open handle, so that it is the folder the file is written in.
std::string FolderPath(const PendingFile& pending, const std::string& name)
{
    return "/proc/self/fd/" + std::to_string(pending.folder) + (name.empty() ? "" : "/" + name);
}

// Clears an ACL entry's execute permission: a new file is made with mode
// 0666, which the entries of the owner class, group class and others meet.
void DropExecute(acl_entry_t entry)
{
    acl_permset_t permissions;
    if (acl_get_permset(entry, &permissions) == 0) {
        acl_delete_perm(permissions, ACL_EXECUTE);
        acl_set_permset(entry, permissions);
    }
}
#endif

// The umask, read once: a new file's mode is 0666 less it.  Read from
// /proc where the system shows it there (Linux 4.7 on), since asking
// umask() means setting it, for a moment, for every thread of the process,
// which may be another program's that embeds the library; elsewhere asked
// all the same.
mode_t DefaultMask()
{
    static const mode_t mask = [] {
        if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned shown = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &shown) == 1;
            std::fclose(status);
            if (found) return static_cast<mode_t>(shown);
        }
        const mode_t current = umask(022);
        umask(current);
        return current;
    }();
    return mask;
}

#if PIXCONV_ACL
// The ACL of the file `name` in the pending file's folder, read through the
// file itself where it can be opened (never through a link), or else by
// its name; null where it has none beyond its mode, or it cannot be read.
acl_t ExtendedAclOf(const PendingFile& pending, const std::string& name)
{
    acl_t acl = nullptr;
    const int fd = openat(pending.folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) acl = acl_get_fd(fd);
        close(fd);
    } else if (errno == EACCES) {
        acl = acl_get_file(FolderPath(pending, name).c_str(), ACL_TYPE_ACCESS);
    }
    if (acl && acl_equiv_mode(acl, nullptr) == 0) {  // the mode says it all
        acl_free(acl);
        acl = nullptr;
    }
    return acl;
}
#endif

// Gives the complete file the access ACL of the regular file `name` it
// replaces, as cp -p and sed -i keep it; nothing where that file has none.
void CopyAccessAcl(const PendingFile& pending, const std::string& name, int fd)
{
#if PIXCONV_ACL
    if (acl_t acl = ExtendedAclOf(pending, name)) {
        acl_set_fd(fd, acl);
        acl_free(acl);
    }
#else
    (void)pending, (void)name, (void)fd;
#endif
}

// Where the folder has a default ACL, gives the new file the ACL that a file
// created there with mode 0666 gets (the umask does not apply) and returns
// true; false where it has none.
bool TakeFoldersDefaultAcl(const PendingFile& pending, int fd)
{
#if PIXCONV_ACL
    acl_t acl = acl_get_file(FolderPath(pending, "").c_str(), ACL_TYPE_DEFAULT);
    if (!acl) return false;
    bool any = false;
    acl_entry_t entry;
    acl_entry_t groupOwner = nullptr, mask = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        any = true;
        acl_tag_t tag;
        acl_get_tag_type(entry, &tag);
        if (tag == ACL_GROUP_OBJ) groupOwner = entry;
        if (tag == ACL_MASK) mask = entry;
        if (tag == ACL_USER_OBJ || tag == ACL_OTHER) DropExecute(entry);
    }
    // The group class is the mask where there is one, else the group owner.
    if (mask || groupOwner) DropExecute(mask ? mask : groupOwner);
    const bool set = any && acl_set_fd(fd, acl) == 0;
    acl_free(acl);
    return set;
#else
    (void)pending, (void)fd;
    return false;
#endif
}

}  // namespace

namespace platform {

int CurrentProcessId() { return static_cast<int>(getpid()); }

bool IsFolderSeparator(char ch) { return ch == '/'; }

bool OpenFolder(const std::string& folderPath, PendingFile& pending)
{
    pending.folder = open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return pending.folder >= 0;
}

void CloseFolder(PendingFile& pending)
{
    if (pending.folder >= 0) close(pending.folder);
    pending.folder = -1;
}

int CreateExclusive(const PendingFile& pending)
{
    return openat(pending.folder, pending.tempName.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW,
                  0600);
}

std::FILE* StreamOnDescriptor(int fd) { return fdopen(fd, "wb"); }
void CloseDescriptor(int fd) { close(fd); }

void TakeTargetsMode(const PendingFile& pending, const char* targetPath)
{
    const int fd = fileno(pending.stream.get());
    struct stat target;
    const std::string name = std::string(targetPath).substr(LastComponentAt(targetPath));
    if (fstatat(pending.folder, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(target.st_mode)) {
        // A new file, or one that replaces a link or anything else: the
        // mode that a new file gets.
        if (!TakeFoldersDefaultAcl(pending, fd)) fchmod(fd, 0666 & ~DefaultMask());
        return;
    }
    // The owner first: a change of owner may clear mode bits.  Root keeps
    // both; another user the group, where they belong to it.
    // Where the system refuses, the file stays the caller's.
    const uid_t owner = geteuid() == 0 ? target.st_uid : static_cast<uid_t>(-1);
    if (owner != static_cast<uid_t>(-1) || target.st_gid != getegid()) {
        const bool kept = fchown(fd, owner, target.st_gid) == 0;
        static_cast<void>(kept);
    }
    fchmod(fd, target.st_mode & 0777);
    CopyAccessAcl(pending, name, fd);
}

bool MoveIntoPlace(const PendingFile& pending, const char* targetPath)
{
    const std::string name = std::string(targetPath).substr(LastComponentAt(targetPath));
    return renameat(pending.folder, pending.tempName.c_str(), pending.folder, name.c_str()) == 0;
}

void RemoveTemporary(const PendingFile& pending)
{
    unlinkat(pending.folder, pending.tempName.c_str(), 0);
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

UniqueFile CreateAnonymousFile(std::string& folder)
{
    // TMPDIR, and where it is missing or not writable the system's folder.
    const char* chosen = std::getenv("TMPDIR");
    std::string folders[2] = {chosen && *chosen ? chosen : "", "/tmp"};
    folder.clear();
    for (const std::string& candidate : folders) {
        if (candidate.empty() || candidate == folder) continue;
        folder += (folder.empty() ? "" : " or ") + candidate;
        int fd = -1;
#ifdef O_TMPFILE
        fd = open(candidate.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
        if (fd < 0) {
            // File systems without unnamed files: a named one, unlinked at once.
            std::string name = candidate + "/.pixconv-input-XXXXXX";
            fd = mkstemp(name.data());
            if (fd >= 0) unlink(name.c_str());
        }
        if (fd < 0) continue;
        std::FILE* stream = fdopen(fd, "w+b");
        if (!stream) {
            const int error = errno;
            close(fd);
            errno = error;
            return nullptr;
        }
        return UniqueFile(stream);
    }
    return nullptr;
}

}  // namespace platform

UniqueFile ReadAgain(std::FILE* stream)
{
    const int fd = dup(fileno(stream));
    if (fd < 0) return nullptr;
    std::FILE* again = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
    if (!again) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return UniqueFile(again);
}

void UseBinaryMode(std::FILE*) {}

void WidenPipe(std::FILE* stream)
{
#ifdef F_SETPIPE_SZ
    fcntl(fileno(stream), F_SETPIPE_SZ, 1 << 20);
#else
    (void)stream;
#endif
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

InputKind KindOfInput(const char* path)
{
    struct stat info;
    if (stat(path, &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return InputKind::kFile;
    if (S_ISCHR(info.st_mode)) {
        // A terminal is refused by the load; other devices are streams.
        const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const bool terminal = fd >= 0 && isatty(fd) == 1;
        if (fd >= 0) close(fd);
        if (terminal) return InputKind::kFile;
    }
    return InputKind::kStream;
}

std::string WhyNotReplaced(const char* targetPath)
{
    const std::string path = targetPath;
    const std::size_t at = LastComponentAt(path);
    const std::string folder = at ? path.substr(0, at) : ".";
    struct stat folderInfo, target;
    const bool sticky = stat(folder.c_str(), &folderInfo) == 0 && (folderInfo.st_mode & S_ISVTX) &&
                        access(folder.c_str(), W_OK) == 0 && lstat(targetPath, &target) == 0 &&
                        target.st_uid != geteuid() && folderInfo.st_uid != geteuid() && geteuid() != 0;
    return sticky ? "the output file is another user's, in a folder where only a file's owner may replace it" : "";
}

UniqueFile OpenInput(const char* path) { return UniqueFile(std::fopen(path, "rb")); }

std::string DiskPath(const std::string& path) { return path; }

bool IsFolder(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

bool Identify(const char* path, bool followLink, FileIdentity& identity)
{
    struct stat info;
    if ((followLink ? stat(path, &info) : lstat(path, &info)) != 0) return false;
    identity.volume = static_cast<std::uint64_t>(info.st_dev);
    identity.index = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

}  // namespace

bool IdentifyFile(const char* path, FileIdentity& identity) { return Identify(path, true, identity); }

bool IdentifyEntry(const char* path, FileIdentity& identity) { return Identify(path, false, identity); }

void ReportBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }
