// The file operations that are the same on every platform: checked closes
// and the pending file's life, from its creation under a temporary name to
// its rename over the target.  Each platform's half is in file_ops_posix.cpp
// or file_ops_windows.cpp, behind file_platform.h.
#include "fileio/file_ops.h"

#include <atomic>
#include <cerrno>

#include "fileio/file_platform.h"

bool CloseChecked(UniqueFile& file)
{
    std::FILE* stream = file.release();
    if (!stream) return false;
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    const bool closed = std::fclose(stream) == 0;
    return flushed && closed;
}

// Pieces of 8 MiB: small enough for the disk to start early on a pending
// file, and some C libraries take a single write's length in 32 bits.
constexpr std::size_t kWritePiece = std::size_t{8} << 20;

bool WriteAll(std::FILE* stream, const void* data, std::size_t size)
{
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const std::size_t piece = size < kWritePiece ? size : kWritePiece;
        if (std::fwrite(at, 1, piece, stream) != piece) return false;
        at += piece;
        size -= piece;
    }
    return true;
}

UniqueFile CreateTemporaryFile(std::string& folder)
{
    return platform::CreateAnonymousFile(folder);
}

std::size_t LastComponentAt(const std::string& path)
{
    for (std::size_t end = path.size(); end > 0; --end) {
        if (platform::IsFolderSeparator(path[end - 1])) return end;
    }
    return 0;
}

namespace {

// The folder part of a path, with its final separator, or "" for a bare name.
std::string FolderOf(const std::string& path)
{
    return path.substr(0, LastComponentAt(path));
}

// The temporary files being written, for the handlers that remove them
// when the process is ending on a signal: one place per file in flight.  A
// file is published as soon as its name is chosen and withdrawn only once it
// is gone or renamed, so an ending at any moment finds every file it must
// remove; removing a name that does not exist (yet, or any more) is
// harmless.  Everything a handler reads is a lock-free atomic, or a record
// that its owner cannot withdraw, and so free, while a handler holds it.
enum PlaceState : int {
    kFree,     // no file
    kClaimed,  // its owner is filling in the record
    kHeld,     // the record names a file in flight
    kTaken,    // a handler is removing the file, and the process is ending
};
struct PendingPlace {
    std::atomic<int> state{kFree};
    const PendingFile* file = nullptr;
};
PendingPlace pendingPlaces[kMostPendingFiles];
static_assert(std::atomic<int>::is_always_lock_free, "read from signal handlers");
static_assert(std::atomic<bool>::is_always_lock_free, "read from signal handlers");

// Set once the process is ending on a signal: from then on no temporary file
// is created.  `creating` counts the threads between their look at `ending`
// and the creation of their file, which the handler waits for.
std::atomic<bool> ending{false};
std::atomic<int> creating{0};

// The creation of one temporary file, from the choice of its name to the
// file itself, during which the ending signals wait (POSIX), so that no
// handler runs on a thread whose creation it would wait for.  `open` is
// false once the process is ending: then no file may be created.
struct CreationWindow {
    platform::HeldSignals held;
    bool counted = true;
    bool open = false;

    CreationWindow()
    {
        platform::HoldEndingSignals(held);
        creating.fetch_add(1);
        open = !ending.load();
        if (!open) Close();
    }
    // Ends the window: the file exists and is published, or none will be.
    void Close()
    {
        if (!counted) return;
        counted = false;
        creating.fetch_sub(1);
        platform::ReleaseEndingSignals(held);
    }
    ~CreationWindow() { Close(); }
    CreationWindow(const CreationWindow&) = delete;
    CreationWindow& operator=(const CreationWindow&) = delete;
};

// Starts the disk on the pending file's bytes from where it last did up to
// `end`.
void HandOnUpTo(PendingFile& pending, std::uint64_t end)
{
    if (end == pending.handedOn) return;
    platform::StartWriteBack(pending.stream.get(), pending.handedOn,
                             static_cast<std::size_t>(end - pending.handedOn));
    pending.handedOn = end;
}

// Takes a free place for the file; false, with errno set, when every place
// is taken.
bool Publish(PendingFile& pending)
{
    for (int place = 0; place < kMostPendingFiles; ++place) {
        int expected = kFree;
        if (pendingPlaces[place].state.compare_exchange_strong(expected, kClaimed)) {
            pendingPlaces[place].file = &pending;
            pendingPlaces[place].state.store(kHeld);
            pending.place = place;
            return true;
        }
    }
    errno = EMFILE;
    return false;
}

void Withdraw(PendingFile& pending)
{
    if (pending.place < 0) return;
    int expected = kHeld;
    if (!pendingPlaces[pending.place].state.compare_exchange_strong(expected, kFree)) {
        // A handler is removing the file and then ends the process; the
        // record it reads must stay until then.
        for (;;) platform::PauseBriefly();
    }
    pending.place = -1;
}

// Tells the pending file's notice, where it was told of the file, that the
// temporary name is gone.
void TellGone(PendingFile& pending)
{
    if (!pending.noticed) return;
    pending.noticed = false;
    pending.notice.notify(pending.notice.context, 3, pending.tempPath.c_str());
}

}  // namespace

void EndPendingFiles(void (*remove)(const PendingFile& pending))
{
    ending.store(true);
    // The creations under way end within a few system calls; a creation
    // stuck for longer (a folder on a server that does not answer) is not
    // waited for past about two seconds.
    for (int waited = 0; creating.load() > 0 && waited < 2000; ++waited) platform::PauseBriefly();
    for (PendingPlace& place : pendingPlaces) {
        int expected = kHeld;
        if (place.state.compare_exchange_strong(expected, kTaken)) remove(*place.file);
    }
}

std::string PathInFolder(const std::string& folder, const std::string& path)
{
    const bool separated = !folder.empty() && platform::IsFolderSeparator(folder.back());
    return folder + (separated ? "" : "/") + path.substr(LastComponentAt(path));
}

bool CreatePendingFile(const char* targetPath, PendingFile& pending)
{
    pending.written = 0;
    pending.handedOn = 0;
    if (!platform::OpenFolder(FolderOf(targetPath), pending)) return false;
    platform::ForgetCachedData(targetPath);
    static std::atomic<unsigned> serial{0};
    pending.noticed = false;
    CreationWindow window;
    if (!window.open) errno = EINTR;
    for (int attempt = 0; window.open && attempt < 100; ++attempt) {
        pending.tempName = ".pixconv-" + std::to_string(platform::CurrentProcessId()) + "-" +
                           std::to_string(++serial) + ".tmp";
        pending.tempPath = FolderOf(targetPath) + pending.tempName;
        if (pending.notice.notify && pending.notice.notify(pending.notice.context, 1, pending.tempPath.c_str()) != 0) {
            errno = ECANCELED;
            break;
        }
        if (!Publish(pending)) break;
        const int fd = platform::CreateExclusive(pending);
        if (fd < 0) {
            Withdraw(pending);
            if (errno == EEXIST) continue;
            break;
        }
        window.Close();
        if (pending.notice.notify) {
            pending.notice.notify(pending.notice.context, 2, pending.tempPath.c_str());
            pending.noticed = true;
        }
        std::FILE* stream = platform::StreamOnDescriptor(fd);
        if (!stream) {
            platform::CloseDescriptor(fd);
            DiscardPendingFile(pending);
            return false;
        }
        pending.stream.reset(stream);
        return true;
    }
    const int error = errno;
    pending.tempPath.clear();
    platform::CloseFolder(pending);
    errno = error;
    return false;
}

bool WritePendingFile(PendingFile& pending, const void* data, std::size_t size)
{
    constexpr std::uint64_t kWholeRange = std::uint64_t{1} << 20;
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const std::size_t piece = size < kWritePiece ? size : kWritePiece;
        if (!WriteAll(pending.stream.get(), at, piece)) return false;
        pending.written += piece;
        at += piece;
        size -= piece;
        // Handed on in whole mebibytes, so that no page is written to again
        // after it went to the disk (it would be left dirty).
        const std::uint64_t ready = pending.written / kWholeRange * kWholeRange;
        if (ready - pending.handedOn >= kWritePiece) HandOnUpTo(pending, ready);
    }
    return true;
}

bool CommitPendingFile(PendingFile& pending, const char* targetPath)
{
    if (pending.handedOn > 0) HandOnUpTo(pending, pending.written);
    // The mode and owner only once every byte is there.
    const bool complete = std::fflush(pending.stream.get()) == 0 && !std::ferror(pending.stream.get());
    if (complete) platform::TakeTargetsMode(pending, targetPath);
    if (!CloseChecked(pending.stream) || !complete || !platform::MoveIntoPlace(pending, targetPath)) {
        DiscardPendingFile(pending);
        return false;
    }
    Withdraw(pending);
    TellGone(pending);
    pending.tempPath.clear();
    platform::CloseFolder(pending);
    return true;
}

PendingFile::~PendingFile()
{
    DiscardPendingFile(*this);
}

void DiscardPendingFile(PendingFile& pending)
{
    const int error = errno;
    pending.stream.reset();
    if (!pending.tempPath.empty()) {
        platform::RemoveTemporary(pending);
        Withdraw(pending);
        TellGone(pending);
        pending.tempPath.clear();
    }
    platform::CloseFolder(pending);
    errno = error;
}
