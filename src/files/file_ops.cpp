// The file operations that are the same on every platform: checked closes
// and the pending file's life, from its creation under a temporary name to
// its rename over the target.  Each platform's half is in file_ops_posix.cpp
// or file_ops_windows.cpp, behind file_platform.h.
#include "files/file_ops.h"

#include <atomic>
#include <cerrno>

#include "files/file_platform.h"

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

// Starts the disk on the pending file's bytes from where it last did up to
// `end`.
void HandOnUpTo(PendingFile& pending, std::uint64_t end)
{
    if (end == pending.handedOn) return;
    platform::StartWriteBack(pending.stream.get(), pending.handedOn,
                             static_cast<std::size_t>(end - pending.handedOn));
    pending.handedOn = end;
}

// Tells the pending file's notice, where it was told of the name, that the
// name is gone: renamed into place, removed, or never made.
void TellGone(PendingFile& pending)
{
    if (!pending.noticed) return;
    pending.noticed = false;
    const int error = errno;
    pending.notice.notify(pending.notice.context, kTemporaryGone, pending.tempPath.c_str());
    errno = error;
}

}  // namespace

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
    for (int attempt = 0; attempt < 100; ++attempt) {
        pending.tempName = ".pixconv-" + std::to_string(platform::CurrentProcessId()) + "-" +
                           std::to_string(++serial) + ".tmp";
        pending.tempPath = FolderOf(targetPath) + pending.tempName;
        if (pending.notice.notify) {
            if (pending.notice.notify(pending.notice.context, kTemporaryCreating, pending.tempPath.c_str()) != 0) {
                errno = ECANCELED;
                break;
            }
            pending.noticed = true;
        }
        const int fd = platform::CreateExclusive(pending);
        if (fd < 0) {
            TellGone(pending);
            if (errno == EEXIST) continue;
            break;
        }
        if (pending.noticed) pending.notice.notify(pending.notice.context, kTemporaryCreated, pending.tempPath.c_str());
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
        TellGone(pending);
        pending.tempPath.clear();
    }
    platform::CloseFolder(pending);
    errno = error;
}
