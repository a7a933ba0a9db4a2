// Helpers shared by the tests: scratch folders, PPM fixtures and running the
// built program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/bitmap_object.h"

using Bytes = std::string;

// A fresh folder, removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> List() const;

private:
    std::string path_;
};

// Names of the entries in a folder, sorted.
std::vector<std::string> ListFolder(const std::string& path);

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// A P6 file with the plain header "P6\n<w> <h>\n255\n".
Bytes MakePpm(int width, int height, const std::vector<Rgb>& pixels);
// Pixels with `colors` distinct colors, in row-major order, color k first at
// pixel k and then repeating.
std::vector<Rgb> CyclingColors(int count, int colors);

// Little-endian fields of a byte string.
std::uint32_t U32At(const Bytes& bytes, std::size_t offset);
std::uint16_t U16At(const Bytes& bytes, std::size_t offset);

// The color of pixel (x, y) of a bitmap, y counted from the top, through the
// color table at the indexed depths.
Rgb PixelOf(HBITMAP bitmap, std::int64_t x, std::int64_t y);

// Whether every bit of each row beyond its pixels is zero.
bool PaddingIsZero(HBITMAP bitmap);

// A command line's arguments joined by spaces, each cut at 40 characters:
// for the traces of tables of command lines.
std::string Joined(const std::vector<std::string>& args);

struct RunResult {
    std::string out;       // standard output
    std::string err;       // standard error
    int status = -1;       // exit status, or 128 + signal
    long peakRssKb = 0;    // the child's peak resident memory
    // With signalMidWrite: the signal was sent while the child was stopped
    // with its temporary output in the folder, so certainly mid-write.
    // False when the output was complete before that could happen.
    bool signalled = false;
    bool timedOut = false;  // killed after timeoutSeconds
};

struct RunOptions {
    std::string cwd;                // where the program runs
    bool mergeStreams = false;      // both streams into `out`, in order
    std::int64_t fileSizeLimit = -1;  // RLIMIT_FSIZE for the child, with SIGXFSZ ignored
    int signalMidWrite = 0;         // send this signal while a temporary output
                                    // (".pixconv-*") exists in `cwd`: see `signalled`
    int writingFiles = 1;           // ...or while this many exist
    bool slowWrites = false;        // every large write of the child first waits
                                    // 200 ms (slow_writes.c, preloaded)
    Bytes stdinBytes;               // the standard input (otherwise empty)
    bool stdoutTerminal = false;    // the standard output is a terminal (`out` stays empty)
    bool unprivileged = false;      // run as user and group 65534 (through setpriv) when
                                    // started as root, so that permissions apply
    std::string groups;             // unprivileged: its supplementary groups ("100,101")
    int timeoutSeconds = 0;         // kill the child after this long: see `timedOut`
    int umask = -1;                 // the child's umask, where set
    int processLimit = -1;          // RLIMIT_NPROC for the child, where set (threads count;
                                    // root is exempt, so with `unprivileged`)
    std::vector<std::string> environment;  // "NAME=value" to set, "NAME" to unset
};

RunResult RunPixconv(const std::vector<std::string>& args, const RunOptions& options);

// Runs a shell script (sh -c) and returns its standard output and status.
RunResult RunShell(const std::string& script);
