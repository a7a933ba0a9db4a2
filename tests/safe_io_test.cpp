// Inputs and outputs as an attacker or a careless script would have them:
// pipes named as files, endless streams, terminals, short rasters under
// --strict, the temporary output's mode, the replaced file's mode and owner,
// paths at the system's limit and sticky folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace {

const Bytes kRed = MakePpm(1, 1, {{255, 0, 0}});
const Bytes kMany = MakePpm(20, 15, CyclingColors(300, 200));  // 8 bits

// Runs a bash script in `dir`, with $P the program.
RunResult Bash(const ScratchDir& dir, const std::string& script)
{
    std::string quoted;
    for (char ch : "cd '" + dir.path() + "' && P='" + PIXCONV_EXE + "' && " + script) {
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return RunShell("bash -c '" + quoted + "'");
}

TEST(SafeInput, StreamsNamedAsFilesAreReadOnce)
{
    struct Case {
        const char* what;
        std::string script;
        std::string out;
    } cases[] = {
        // Each depth tried used to open the FIFO again, and wait for ever.
        {"a FIFO", "mkfifo f.ppm; (cat many.ppm > f.ppm &); timeout 10 $P f.ppm; echo \"status $?\"; cmp f.bmp many.bmp",
         "Loading f.ppm (20x15x8)\nWriting f.bmp\nstatus 0\n"},
        // Each depth tried found the pipe empty: "the file is empty".
        {"/dev/stdin on a pipe", "cat many.ppm | timeout 10 $P -v -o out /dev/stdin; echo \"status $?\"; cmp out/stdin.bmp many.bmp",
         "Loading /dev/stdin (20x15x8)\nWriting out/stdin.bmp\nstatus 0\n"},
        {"process substitution", "timeout 10 $P -q -o out <(cat many.ppm); echo \"status $?\"; cmp out/* many.bmp",
         "status 0\n"},
        // The whole stream used to be kept: an endless one filled the disk.
        {"an endless standard input after an image",
         "(printf \"P6 1 1 255\\n\\1\\2\\3\"; cat /dev/zero) | timeout 10 $P - > o.bmp 2> err; echo \"status $?\"; "
         "cmp o.bmp one.bmp && cat err",
         "status 0\nLoading - (1x1x4)\nWriting -\n"},
        {"an endless stream whose header is too large for a BMP",
         "(printf \"P6 100000 100000 255\\n\"; cat /dev/zero) | timeout 10 $P -v - > o.bmp 2> err; echo \"status $?\"; "
         "tail -n 1 err",
         "status 1\npixconv: -: too large for a BMP file: 100000x100000 pixels take 5000000118 bytes at 4 bits, over "
         "the format's limit of 4 GiB (4294967295 bytes)\n"},
        // The header alone in the stream's first piece used to be kept
        // alone, and then read as a header cut short.
        {"the same header arriving before its raster",
         "(printf \"P6 100000 100000 255\\n\"; sleep 0.2; cat /dev/zero) | timeout 10 $P -v - > o.bmp 2> err; "
         "echo \"status $?\"; tail -n 1 err",
         "status 1\npixconv: -: too large for a BMP file: 100000x100000 pixels take 5000000118 bytes at 4 bits, over "
         "the format's limit of 4 GiB (4294967295 bytes)\n"},
        {"an endless device", "timeout 10 $P -v /dev/zero 2>&1; echo \"status $?\"",
         "Loading /dev/zero....Invalid PPM\npixconv: /dev/zero: not a PPM image: it starts with "
         "\"\\x00\\x00\\x00\\x00\", where a PPM image starts with \"P6\"\nstatus 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
        WriteFile(dir / "many.ppm", kMany);
        WriteFile(dir / "one.ppm", MakePpm(1, 1, {{1, 2, 3}}));
        RunOptions options;
        options.cwd = dir.path();
        ASSERT_EQ(RunPixconv({"-q", "many.ppm", "one.ppm"}, options).status, 0);
        const RunResult r = Bash(dir, c.script);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 0);
    }
}

// From a pipe, an image gives what the same bytes give as a file: the BMP,
// the lines and the status; where a bound of keeping stops the stream
// before the image is certain, it fails with the bound as its cause.
TEST(SafeInput, APipeGivesWhatTheFileGives)
{
    // A plain raster of 3.9 MB, past the 1 MiB that a header may take.
    std::string plain = "P3 600 600 255\n";
    for (int i = 0; i < 600 * 600; ++i) plain += std::to_string(i % 256) + " " + std::to_string(i / 600 % 256) + " 7\n";
    std::string bits = "P1 1200 1000\n";
    for (int i = 0; i < 1200 * 1000; ++i) bits += (i % 7 == 0 ? "1" : "0") + std::string(i % 70 == 69 ? "\n" : "");
    const Bytes comment = "P6 2 1 255\n#" + std::string(30000, 'x') + "\n\x01\x02\x03\x04\x05\x06";
    const Bytes spaces = "P6 2 1 255\n" + std::string(6, ' ');
    struct Case {
        const char* what;
        Bytes bytes;
        std::string options;
    } cases[] = {
        {"a plain raster of 3.9 MB", plain, "--netpbm"},
        {"a plain PBM raster of 1.2 MB", bits, "--netpbm -d 1,24"},
        {"a comment of 30000 bytes before the raster", comment, ""},
        {"a raster of spaces", spaces, ""},
        {"a raster of spaces and more after it", spaces + "abc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteFile(dir / "f.ppm", c.bytes);
        const RunResult r = Bash(dir, "$P -v " + c.options + " f.ppm 2>&1 | sed 's/f\\.ppm/-/; s/f\\.bmp/-/'; "
                                      "cat f.ppm | $P -v " + c.options + " - 2>&1 > o.bmp; cmp f.bmp o.bmp && echo same");
        const std::size_t half = r.out.find("Loading -", 1);
        ASSERT_NE(half, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(half), r.out.substr(0, half) + "same\n");
    }
    // Past a bound: the blank lines and comments before a P6 raster.
    ScratchDir dir;
    WriteFile(dir / "f.ppm", "P6 2 1 255\n#" + std::string(70000, 'x') + "\n\x01\x02\x03\x04\x05\x06");
    const RunResult r = Bash(dir, "cat f.ppm | $P -v - > o.bmp; echo \"status $?\"");
    EXPECT_EQ(r.out, "status 1\n");
    const RunResult err = Bash(dir, "cat f.ppm | $P -v - 2>&1 > o.bmp | tail -n 1");
    EXPECT_EQ(err.out, "pixconv: -: more than 65536 bytes of blank lines and comments before the raster, from a "
                       "stream, are not kept further\n");
}

// A stream that sends a whole image and stays open: reading stops once
// nothing later can change the image.
TEST(SafeInput, AStreamThatStaysOpenIsNotWaitedFor)
{
    const Bytes many = kMany;
    std::string pam = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\x01\x02\x03\x04\x05\x06";
    const struct {
        const char* what;
        Bytes bytes;
        std::string options;
    } cases[] = {
        {"P6", many, ""},
        {"P6 with --netpbm", many, "--netpbm"},
        {"PAM", pam, "--netpbm"},
        {"plain P3", "P3 2 1 255\n1 2 3 4 5 6\n", "--netpbm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteFile(dir / "f.ppm", c.bytes);
        // The time from the start to pixconv's end, in milliseconds.
        const RunResult r = Bash(dir, "start=$(date +%s%N); (cat f.ppm; sleep 4) | { $P -q " + c.options +
                                          " - > o.bmp; echo $?; echo $(( ($(date +%s%N) - start) / 1000000 )) > ms; }; cat ms");
        const std::size_t line = r.out.find('\n');
        EXPECT_EQ(r.out.substr(0, line), "0");
        EXPECT_LT(std::stol(r.out.substr(line + 1)), 3000);
    }
}

// A header whose raster cannot fit where the stream would be kept fails at
// once, with both sizes, before anything is kept.
TEST(SafeInput, KeepingChecksTheFreeSpaceFirst)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "small").c_str(), 0700), 0);
    if (geteuid() != 0 || Bash(dir, "mount -t tmpfs -o size=1m tmpfs small 2>/dev/null").status != 0) {
        GTEST_SKIP() << "needs a small file system of its own: run as root where mounting is allowed";
    }
    const RunResult r = Bash(dir, "(printf \"P6 2000 2000 255\\n\"; cat /dev/zero) | TMPDIR=small timeout 10 $P -v - "
                                  "2>&1 > o.bmp | tail -n 1; echo \"status ${PIPESTATUS[1]}\"; umount small");
    const std::string cause = "pixconv: -: needs 12000017 bytes kept in a temporary file in small, which has ";
    EXPECT_EQ(r.out.substr(0, cause.size()), cause);
    EXPECT_EQ(r.out.substr(r.out.find(" bytes free")), " bytes free\nstatus 1\n");
}

TEST(SafeInput, ATerminalIsNoFile)
{
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string name = ptsname(terminal);
    RunOptions options;
    options.timeoutSeconds = 10;
    const RunResult r = RunPixconv({"-v", "-d", "8,24", name}, options);
    close(terminal);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "Loading " + name + "....Invalid PPM\n");
    EXPECT_EQ(r.err, "\nCannot find " + name + ".\nCannot find " + name + ".\npixconv: " + name +
                         ": is a terminal, not a file\n");
}

TEST(SafeInput, StrictFailsAShortRasterBeforeMakingAnything)
{
    struct Case {
        const char* what;
        Bytes ppm;
        std::string cause;
    } cases[] = {
        {"a frame cut short", "P6 2 2 255\nabc", "the file ends 9 bytes short of its raster (--strict)"},
        // 29 bytes that claim 60000x60000: 1.8 GB of memory without --strict.
        {"a large claim", "P6 60000 60000 255\nabcdefghi", "the file ends 10799999991 bytes short of its raster (--strict)"},
    };
    const long floorKb = RunPixconv({"--version"}, {}).peakRssKb;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteFile(dir / "in.ppm", c.ppm);
        RunOptions options;
        options.cwd = dir.path();
        const RunResult r = RunPixconv({"--strict", "-v", "in.ppm"}, options);
        EXPECT_EQ(r.out, "Loading in.ppm....Invalid PPM\n");
        EXPECT_EQ(r.err, "pixconv: in.ppm: " + c.cause + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_LT(r.peakRssKb - floorKb, 16 * 1024);
        EXPECT_EQ(dir.List(), std::vector<std::string>{"in.ppm"});
    }
}

TEST(SafeInput, StandardInputWithoutItsTemporaryFolder)
{
    // valgrind keeps files of its own in TMPDIR, and cannot start without it.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::string(preload).find("vgpreload") != std::string::npos) GTEST_SKIP() << "under valgrind";
    ScratchDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.stdinBytes = kRed;
    options.environment = {"TMPDIR=" + (dir / "missing")};
    const RunResult r = RunPixconv({"-q", "-"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 122u);
}

// The temporary output is created readable by its owner alone.
TEST(SafeOutput, TemporaryFileIsPrivateFromTheStart)
{
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    ScratchDir dir;
    WriteFile(dir / "in.ppm", kRed);
    // LeakSanitizer cannot run under a tracer; a sanitizer build leaves it off here.
    const RunResult r = Bash(dir, "ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=open,openat,creat -o trace $P -q in.ppm && grep -c "
                                  "'\"\\.pixconv-[0-9]*-[0-9]*\\.tmp\", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600)' trace");
    EXPECT_EQ(r.out, "1\n");
}

// A program watching the folder sees the output arrive whole, by name: it
// is moved into place, never created there and then written.
TEST(SafeOutput, WatchersSeeTheOutputArriveWhole)
{
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "replacing" : "new");
        ScratchDir dir;
        WriteFile(dir / "in.ppm", kRed);
        if (older) WriteFile(dir / "in.bmp", "older");
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO), 0);
        RunOptions options;
        options.cwd = dir.path();
        ASSERT_EQ(RunPixconv({"-q", "in.ppm"}, options).status, 0);
        std::vector<std::uint32_t> outputEvents;
        alignas(inotify_event) char buffer[65536];
        for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && std::string(event->name) == "in.bmp") outputEvents.push_back(event->mask);
                at += sizeof(inotify_event) + event->len;
            }
        }
        close(watch);
        EXPECT_EQ(outputEvents, std::vector<std::uint32_t>{IN_MOVED_TO});
    }
}

TEST(SafeOutput, ReplacedFilesKeepModeAndOwner)
{
    if (geteuid() != 0) GTEST_SKIP() << "changes owners: run as root";
    const uid_t nobody = 65534;
    struct Case {
        const char* what;
        const char* target;    // "file", "link" or "none"
        mode_t mode;           // the target's, or the link's file's
        uid_t uid;
        gid_t gid;
        bool unprivileged;     // run as 65534
        const char* groups;    // its supplementary groups
        mode_t wantMode;
        uid_t wantUid;
        gid_t wantGid;
    } cases[] = {
        {"no set-ID bits, and root keeps the owner", "file", 06755, nobody, nobody, false, "", 0755, nobody, nobody},
        {"another user's private file stays theirs", "file", 0600, nobody, nobody, false, "", 0600, nobody, nobody},
        {"a read-only file stays read-only", "file", 0444, 0, 0, false, "", 0444, 0, 0},
        {"a link is replaced by a new file", "link", 04755, 0, 0, false, "", 0640, 0, 0},
        {"a new file", "none", 0, 0, 0, false, "", 0640, 0, 0},
        {"a user keeps a group they belong to", "file", 0664, nobody, 100, true, "100", 0664, nobody, 100},
        {"but not another group", "file", 0664, nobody, 0, true, "", 0664, nobody, nobody},
        {"a member of root's file's group keeps the group, not the owner", "file", 0664, 0, 100, true, "100", 0664,
         nobody, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(chown(dir.path().c_str(), nobody, nobody), 0);
        WriteFile(dir / "in.ppm", kRed);
        const std::string target = dir / "in.bmp";
        if (std::string(c.target) == "file") {
            WriteFile(target, "older");
            ASSERT_EQ(chown(target.c_str(), c.uid, c.gid), 0);
            ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        } else if (std::string(c.target) == "link") {
            WriteFile(dir / "program", "a program");
            ASSERT_EQ(chmod((dir / "program").c_str(), c.mode), 0);
            ASSERT_EQ(symlink("program", target.c_str()), 0);
        }
        RunOptions options;
        options.cwd = dir.path();
        options.umask = 027;
        options.unprivileged = c.unprivileged;
        options.groups = c.groups;
        const RunResult r = RunPixconv({"-q", "in.ppm"}, options);
        ASSERT_EQ(r.status, 0) << r.out;
        struct stat info {};
        ASSERT_EQ(lstat(target.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, c.wantMode) << std::oct << (info.st_mode & 07777);
        EXPECT_EQ(info.st_uid, c.wantUid);
        EXPECT_EQ(info.st_gid, c.wantGid);
        EXPECT_EQ(ReadFile(target).size(), 122u);
        if (std::string(c.target) == "link") {
            EXPECT_EQ(ReadFile(dir / "program"), "a program");
        }
    }
}

// A 4090-byte path whose file name is short: the temporary name must not be
// what makes it too long.
TEST(SafeOutput, PathsUpToTheSystemsLimit)
{
    ScratchDir dir;
    std::string folder = dir.path();
    const std::size_t length = 4090 - std::string("/a.ppm").size();
    while (folder.size() < length) {
        folder += "/" + std::string(std::min<std::size_t>(255, length - folder.size() - 1), 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    const std::string input = folder + "/a.ppm";
    ASSERT_EQ(input.size(), 4090u);
    WriteFile(input, kRed);
    const RunResult r = RunPixconv({"-v", input}, {});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Loading " + input + " (1x1x4)\nWriting " + folder + "/a.bmp\n");
    EXPECT_EQ(ReadFile(folder + "/a.bmp").size(), 122u);
}

// Another user's file in a sticky folder: the folder is writable, the file
// is not the caller's to replace.
TEST(SafeOutput, StickyFolderSaysWhatFailed)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs another user: run as root";
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    WriteFile(dir / "in.ppm", kRed);
    ASSERT_EQ(chmod((dir / "in.ppm").c_str(), 0644), 0);
    WriteFile(dir / "in.bmp", "root's");
    RunOptions options;
    options.cwd = dir.path();
    options.unprivileged = true;
    const RunResult r = RunPixconv({"-q", "-v", "in.ppm"}, options);
    EXPECT_EQ(r.out, "Writing in.bmp...ERROR WRITING FILE\n");
    EXPECT_EQ(r.err, "pixconv: in.bmp: permission denied: the output file is another user's, in a folder where "
                     "only a file's owner may replace it\n");
    EXPECT_EQ(ReadFile(dir / "in.bmp"), "root's");
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.bmp", "in.ppm"}));
}

// ACLs: a replaced output keeps the access ACL of the file it replaces, as
// cp -p does, and a new one gets what a file created in its folder with mode
// 0666 gets from the folder's default ACL (touch makes such a file).
TEST(SafeOutput, AclsAreKept)
{
#if !PIXCONV_ACL
    GTEST_SKIP() << "built without libacl";
#else
    ScratchDir dir;
    WriteFile(dir / "a.ppm", kRed);
    WriteFile(dir / "a.bmp", "older");
    if (Bash(dir, "setfacl -m u:65534:rw,g:65534:r a.bmp 2>/dev/null").status != 0) {
        GTEST_SKIP() << "needs setfacl (Debian: acl) and a file system with ACLs";
    }
    const RunResult replaced = Bash(dir, "getfacl -cp a.bmp > before; chmod 0640 a.bmp; getfacl -cp a.bmp > before; "
                                         "$P -q a.ppm && getfacl -cp a.bmp | diff before - && echo kept");
    EXPECT_EQ(replaced.out, "kept\n");
    const RunResult fresh = Bash(dir, "mkdir d && setfacl -d -m u:65534:rwx,g::r-x,o::r d && umask 077 && touch d/t && "
                                      "getfacl -cp d/t > touched && $P -q -o d a.ppm && getfacl -cp d/a.bmp | "
                                      "diff touched - && echo same");
    EXPECT_EQ(fresh.out, "same\n");
    // Without a default ACL, the umask as before.
    const RunResult plain = Bash(dir, "mkdir e && umask 027 && $P -q -o e a.ppm && stat -c %a e/a.bmp");
    EXPECT_EQ(plain.out, "640\n");
#endif
}

}  // namespace
