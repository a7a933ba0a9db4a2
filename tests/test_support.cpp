/*
 * Test helpers for running pixconv and checking what it leaves behind. Scratch folders are made
 * under TMPDIR and deleted with their whole contents when they go out of scope. Small file helpers
 * read and write bytes, build binary PPM inputs and read little-endian fields, and two functions
 * inspect a bitmap's pixels and row padding. RunPixconv forks and execs the program with standard
 * input taken from a file and its output and errors captured as files in a scratch folder of its
 * own. It can drop privileges, change the environment and limits, stop the child mid-write or kill
 * it after a timeout, and then reaps it with wait4 to get the peak memory.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Removes depth-first, children before their folder; lstat means a link to a folder is unlinked,
// not followed, and each failure is ignored.
void RemoveTree(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") RemoveTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

ScratchDir::ScratchDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp replaces the XXXXXX in place, so it needs the
    // string's writable buffer.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pixconv-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    // Anything the program left in the folder is removed with it.
    RemoveTree(path_);
}

std::vector<std::string> ScratchDir::List() const
{
    return ListFolder(path_);
}

// Sorted so that tests can compare against a fixed vector; a folder that cannot be opened gives an
// empty list.
std::vector<std::string> ListFolder(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    // An existing file is truncated; a failure to open carries into the stream state, so the
    // single check after the write catches it too.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

bool FileExists(const std::string& path)
{
    struct stat info;
    // lstat, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

Bytes MakePpm(int width, int height, const std::vector<Rgb>& pixels)
{
    // The pixel count is not checked against width times height, so tests can build rasters cut
    // short on purpose.
    Bytes out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (const Rgb& p : pixels) {
        out += static_cast<char>(p.r);
        out += static_cast<char>(p.g);
        out += static_cast<char>(p.b);
    }
    return out;
}

std::vector<Rgb> CyclingColors(int count, int colors)
{
    std::vector<Rgb> pixels;
    for (int i = 0; i < count; ++i) {
        // k wraps at `colors`; for k = 100 the red byte 700 truncates to 188, giving (188, 33,
        // 155).
        const int k = i % colors;
        pixels.push_back({static_cast<std::uint8_t>(k * 7), static_cast<std::uint8_t>(k / 3),
                          static_cast<std::uint8_t>(255 - k)});
    }
    return pixels;
}

std::uint32_t U32At(const Bytes& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    // Little-endian: bytes 01 02 03 04 give 0x04030201; at() throws if the field runs past the
    // end.
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(offset + i));
    return value;
}

std::uint16_t U16At(const Bytes& bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(offset)) |
                                      static_cast<std::uint8_t>(bytes.at(offset + 1)) << 8);
}

Rgb PixelOf(HBITMAP bitmap, std::int64_t x, std::int64_t y)
{
    BITMAP bm{};
    GetObjectA(bitmap, sizeof(BITMAP), &bm);
    // Rows are stored bottom-up, so y = 0 is the last stored row, and RowLength gives the stride
    // between rows.
    const auto* row = static_cast<const unsigned char*>(bm.bmBits) + (bm.bmHeight - 1 - y) * RowLength(bm);
    // 24-bit pixels are stored blue, green, red.
    if (bm.bmBitsPixel == 24) return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    // The leftmost pixel of a byte in its highest bits.
    const int depth = bm.bmBitsPixel;
    const unsigned byte = row[x * depth / 8];
    // For depth 4 and x = 3: byte 12 / 8 = 1, shift 8 - 4 - 12 % 8 = 0, so it takes the low
    // nibble; for depth 1 and x = 0 the shift is 7.
    const unsigned index = byte >> (8 - depth - x * depth % 8) & ((1u << depth) - 1);
    // The colour table is read through a memory device context with the bitmap selected into it.
    UniqueDc dc(CreateCompatibleDC(nullptr));
    SelectObject(dc.get(), bitmap);
    RGBQUAD entry{};
    GetDIBColorTable(dc.get(), index, 1, &entry);
    return {entry.rgbRed, entry.rgbGreen, entry.rgbBlue};
}

bool PaddingIsZero(HBITMAP bitmap)
{
    BITMAP bm{};
    GetObjectA(bitmap, sizeof(BITMAP), &bm);
    const std::uint64_t bits = static_cast<std::uint64_t>(bm.bmWidth) * bm.bmBitsPixel;
    const std::uint64_t used = (bits + 7) / 8;
    // For a width of 3 at 4 bits: bits = 12, used = 2, spare = 0xFF >> 4 = 0x0F, the low nibble of
    // the last used byte.
    const unsigned spare = bits % 8 ? 0xFFu >> bits % 8 : 0;  // the bits after the last pixel's
    for (LONG y = 0; y < bm.bmHeight; ++y) {
        const auto* row = static_cast<const unsigned char*>(bm.bmBits) + y * RowLength(bm);
        if (row[used - 1] & spare) return false;
        // Bytes from the last used one up to the row stride must all be zero.
        for (std::uint64_t i = used; i < RowLength(bm); ++i) {
            if (row[i] != 0) return false;
        }
    }
    return true;
}

std::string Joined(const std::vector<std::string>& args)
{
    std::string line;
    // Each argument is cut to 40 characters, so long paths stay readable in test names.
    for (const std::string& arg : args) line += arg.substr(0, 40) + " ";
    return line;
}

RunResult RunPixconv(const std::vector<std::string>& args, const RunOptions& options)
{
    ScratchDir capture;
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    const std::string inPath = capture / "in";
    // Standard input is always a file, empty when no bytes are given, so the child never reads the
    // test's own input.
    WriteFile(inPath, options.stdinBytes);
    int terminal = -1;
    if (options.stdoutTerminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) throw std::runtime_error("no pty");
    }

    std::vector<char*> argv;
    // Unprivileged runs go through setpriv, which valgrind is told not to
    // follow: a child that changed its user could not write valgrind's report.
    std::vector<std::string> setpriv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                        options.groups.empty() ? "--clear-groups" : "--groups=" + options.groups};
    // setpriv is used only when running as root; otherwise `unprivileged` has no effect.
    if (options.unprivileged && geteuid() == 0) {
        for (std::string& arg : setpriv) argv.push_back(arg.data());
    }
    std::string program = PIXCONV_EXE;
    argv.push_back(program.data());
    // Copies, because execv needs non-const char pointers that stay valid until the fork.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // This runs in the child: opening the pseudo-terminal's slave by name makes standard
        // output a terminal.
        const int out = terminal >= 0 ? open(ptsname(terminal), O_WRONLY | O_NOCTTY)
                                      : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // With merged streams both descriptors are the same file, and err is not read back
        // afterwards.
        const int err = options.mergeStreams ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open(inPath.c_str(), O_RDONLY);
        dup2(out, 1);
        dup2(err, 2);
        dup2(in, 0);

        // Statuses 121 and 122 mark a failed chdir or a failed exec, apart from the program's own
        // statuses.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(121);
        if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
        // An entry without '=' unsets that variable.
        for (const std::string& variable : options.environment) {
            const std::size_t equals = variable.find('=');
            if (equals == std::string::npos) {
                unsetenv(variable.c_str());
            } else {
                setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
            }
        }
        if (options.slowWrites) {
            // A preloaded library goes before the sanitizer's own runtime,
            // which AddressSanitizer would otherwise refuse.
            std::string asan = "verify_asan_link_order=0";
            if (const char* given = getenv("ASAN_OPTIONS")) asan += std::string(":") + given;
            setenv("ASAN_OPTIONS", asan.c_str(), 1);
            setenv("LD_PRELOAD", PIXCONV_SLOW_WRITES, 1);
        }
        if (options.fileSizeLimit >= 0) {
            // With SIGXFSZ ignored, going over the limit makes the write fail with an error
            // instead of killing the child.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.processLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.processLimit), static_cast<rlim_t>(options.processLimit)};
            setrlimit(RLIMIT_NPROC, &limit);
        }
        execv(argv[0], argv.data());
        _exit(122);
    }
    int wstatus = 0;
    rusage usage{};
    bool signalled = false;
    // signalMidWrite holds the signal to send; the loop polls every 100 µs until enough temporary
    // files exist.
    if (options.signalMidWrite) {
        // Once the temporary outputs appear, stop the child and look again:
        // files still there are ones the child is writing.
        const auto writing = [&options]() {
            int found = 0;
            for (const std::string& name : ListFolder(options.cwd)) found += name.rfind(".pixconv-", 0) == 0;
            return found >= options.writingFiles;
        };
        while (!signalled && waitpid(child, &wstatus, WNOHANG) == 0) {
            if (!writing()) {
                usleep(100);
                continue;
            }
            kill(child, SIGSTOP);
            waitpid(child, &wstatus, WUNTRACED);
            // Checked again once stopped, because the files may have been renamed between the
            // first look and the stop.
            signalled = WIFSTOPPED(wstatus) && writing();
            if (signalled) kill(child, options.signalMidWrite);
            // The child is resumed either way; a signal sent while it was stopped is delivered
            // once it continues.
            kill(child, SIGCONT);
        }
    }
    bool timedOut = false;
    if (options.timeoutSeconds > 0) {
        // Looks without reaping, so that wait4 below still gets the usage.
        const auto running = [child]() {
            siginfo_t info{};
            return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == 0;
        };
        // Polls in 10 ms steps: a 10-second timeout gives up after 1000 polls.
        for (int waited = 0; running(); waited += 10) {
            if (waited >= options.timeoutSeconds * 1000) {
                kill(child, SIGKILL);
                timedOut = true;
                break;
            }
            usleep(10000);
        }
    }
    // Reaps the child and fills in the rusage; on Linux ru_maxrss is in kilobytes.
    wait4(child, &wstatus, 0, &usage);
    if (terminal >= 0) close(terminal);

    RunResult result;
    result.signalled = signalled;
    result.timedOut = timedOut;
    result.peakRssKb = usage.ru_maxrss;
    // A death by signal is reported as the shells do it: SIGKILL gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = ReadFile(outPath);
    if (!options.mergeStreams) result.err = ReadFile(errPath);
    return result;
}

RunResult RunShell(const std::string& script)
{
    RunResult result;
    // Only standard output is captured; the status is the shell's, that is, the last command's in
    // the script.
    std::FILE* pipe = popen(script.c_str(), "r");  // through sh -c
    if (!pipe) throw std::runtime_error("popen failed");
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) result.out.append(block, got);
    const int wstatus = pclose(pipe);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}
