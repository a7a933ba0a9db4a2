// Hostile headers, many arguments at once: bounded memory, nothing left open.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>

#include "bitmap/bitmap_object.h"
#include "cli/driver.h"
#include "test_support.h"

namespace {

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

TEST(Robustness, HostileHeadersAreRefusedOrBounded)
{
    const std::string refused = "....Invalid PPM\n";
    const std::string noBitmap = "\nCould not create bitmap.\nCould not create bitmap.\nCould not create bitmap.";
    struct Case {
        const char* what;
        Bytes ppm;
        std::string out;   // after "Loading in.ppm"
        std::string err;
        long bitmapKb;     // the largest bitmap the input may cause
    } cases[] = {
        {"width and height at 2^31-1", "P6 2147483647 2147483647 255\nx", refused, noBitmap, 0},
        {"height at 2^31-1", "P6 1 2147483647 255\nx", refused, noBitmap, 0},
        {"pixel count past 2^32", "P6 100000 100000 255\nx", refused, noBitmap, 0},
        {"width past 2^31-1", "P6 4294967297 1 255\nx", refused, "", 0},
        {"width past 2^64", "P6 18446744073709551617 1 255\nx", refused, "", 0},
        // 20 bytes that claim 400 million pixels: two colors, so a 4-bit
        // bitmap of 200 MB, which the file-size limit keeps off the disk.
        {"a 20-byte file claiming a large image", "P6 20000 20000 255\nx",
         " (20000x20000x4)\nWriting in.bmp...ERROR WRITING FILE\n", "", 200000000 / 1024},
    };
    // What any run takes: measured, since under valgrind it includes the
    // forked test process.
    const long floorKb = RunPixconv({"--version"}, {}).peakRssKb;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteFile(dir / "in.ppm", c.ppm);
        RunOptions options;
        options.cwd = dir.path();
        options.fileSizeLimit = 1 << 20;
        const RunResult r = RunPixconv({"in.ppm"}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Loading in.ppm" + c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_LT(r.peakRssKb - floorKb, c.bitmapKb + c.bitmapKb / 4 + 64 * 1024);
        EXPECT_EQ(dir.List(), std::vector<std::string>{"in.ppm"});
    }
}

// A strict load, and a palette file, whose file is too short for the raster
// that its header claims fail before the bitmap is made: a tiny file never
// costs gigabytes, and a plain raster is not read to its end to find out.
TEST(Robustness, ShortFilesFailStrictlyBeforeTheBitmap)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--strict", "--palette", "huge.ppm", "in.ppm"}, 2, "huge.ppm: the file ends 10799999997 bytes short"},
        {{"--netpbm", "--palette", "huge3.ppm", "in.ppm"}, 2, "huge3.ppm: the file ends at least 10799999994 samples short"},
        {{"-v", "--netpbm", "--strict", "p2.pgm"}, 1, "p2.pgm: the file ends at least 2147483647 samples short"},
        {{"-v", "--netpbm", "--strict", "p1.pbm"}, 1, "p1.pbm: the file ends at least 3999999998 samples short"},
    };
    const long floorKb = RunPixconv({"--version"}, {}).peakRssKb;
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        ScratchDir dir;
        WriteFile(dir / "in.ppm", MakePpm(1, 1, {{1, 2, 3}}));
        WriteFile(dir / "huge.ppm", "P6 60000 60000 255\n\x01\x02\x03");
        WriteFile(dir / "huge3.ppm", "P3 60000 60000 255\n1 2 3 4 5 6");
        WriteFile(dir / "p2.pgm", "P2 2147483647 1 255\n");
        WriteFile(dir / "p1.pbm", "P1 2000000000 2 01");
        RunOptions options;
        options.cwd = dir.path();
        options.timeoutSeconds = 20;
        const RunResult r = RunPixconv(c.args, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_LT(r.peakRssKb - floorKb, 64 * 1024);
    }
}

TEST(Robustness, InterruptedWriteLeavesNoTemporaryFile)
{
    // A 20-byte file that converts to a 200 MB BMP; the signal arrives while
    // the child is stopped with its temporary file in the folder, replacing
    // an older output or making a new one.  A run that finished first proves
    // nothing and is tried again.
    for (const bool older : {true, false}) {
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::to_string(signalNumber) + (older ? ", replacing" : ", new"));
            bool signalled = false;
            for (int attempt = 0; attempt < 5 && !signalled; ++attempt) {
                ScratchDir dir;
                WriteFile(dir / "in.ppm", "P6 20000 20000 255\nx");
                if (older) WriteFile(dir / "in.bmp", "older");
                RunOptions options;
                options.cwd = dir.path();
                options.signalMidWrite = signalNumber;
                const RunResult r = RunPixconv({"in.ppm"}, options);
                signalled = r.signalled;
                if (!signalled) continue;
                EXPECT_EQ(r.status, 128 + signalNumber);
                if (older) {
                    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.bmp", "in.ppm"}));
                    EXPECT_EQ(ReadFile(dir / "in.bmp"), "older");
                } else {
                    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.ppm"}));
                }
            }
            EXPECT_TRUE(signalled) << "every run finished writing before the signal could be sent";
        }
    }
}

// With -j 2, two files written at once, one replacing an older output and
// one new: an interrupt leaves neither temporary file, and the older output
// as it was.  Each write is slowed, so that the two overlap for certain
// however unevenly the two loads run.
TEST(Robustness, InterruptWithSeveralWritesInFlight)
{
    bool signalled = false;
    RunResult r;
    for (int attempt = 0; attempt < 10 && !signalled; ++attempt) {
        ScratchDir dir;
        for (const char* name : {"a", "b"}) WriteFile(dir / (std::string(name) + ".ppm"), "P6 8000 4000 255\nx");
        WriteFile(dir / "a.bmp", "older");
        RunOptions options;
        options.cwd = dir.path();
        options.signalMidWrite = SIGTERM;
        options.writingFiles = 2;
        options.slowWrites = true;
        r = RunPixconv({"-j", "2", "a.ppm", "b.ppm"}, options);
        signalled = r.signalled;
        if (!signalled) continue;
        EXPECT_EQ(r.status, 128 + SIGTERM);
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "a.ppm", "b.ppm"}));
        EXPECT_TRUE(ReadFile(dir / "a.bmp") == "older");
    }
    EXPECT_TRUE(signalled) << "the two writes never overlapped; the last run printed\n" << r.out << r.err;
}

// A temporary file that could not be created (a folder the user may not
// write to) leaves the ending signals as they were: an interrupt while the
// next file is written still removes its temporary file and ends the run.
TEST(Robustness, InterruptAfterAFailedCreationStillEnds)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs another user: run as root";
    // One job: the failed creation and the interrupted write are on the
    // one thread, whose ending signals the failure must have let go.
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "locked").c_str(), 0755), 0);
    WriteFile(dir / "locked/small.ppm", MakePpm(1, 1, {{1, 2, 3}}));
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0555), 0);
    WriteFile(dir / "big.ppm", "P6 8000 4000 255\nx");
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    RunOptions options;
    options.cwd = dir.path();
    options.unprivileged = true;
    options.slowWrites = true;
    options.signalMidWrite = SIGTERM;
    const RunResult r = RunPixconv({"locked/small.ppm", "big.ppm"}, options);
    ASSERT_TRUE(r.signalled) << r.out << r.err;
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_NE(r.out.find("Writing locked/small.bmp...ERROR WRITING FILE\n"), std::string::npos) << r.out;
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"big.ppm", "locked"}));
}

// With many jobs, an ending signal at any moment, or a reader of the
// progress lines that goes away, leaves no temporary file: once the signal
// has come, no thread starts another.  Each run converts 64 files of 300
// KB with 8 jobs and is ended after a part of the time a whole run takes,
// a different part each run.
TEST(Robustness, EndingUnderManyJobsLeavesNothing)
{
    ScratchDir dir;
    std::vector<Rgb> noise(320 * 300);
    std::uint32_t state = 12345;
    for (Rgb& pixel : noise) {
        state = state * 1103515245u + 12345u;
        pixel = {static_cast<std::uint8_t>(state >> 24), static_cast<std::uint8_t>(state >> 16),
                 static_cast<std::uint8_t>(state >> 8)};
    }
    for (int i = 0; i < 64; ++i) WriteFile(dir / ("t" + std::to_string(100 + i) + ".ppm"), MakePpm(320, 300, noise));
    const std::string cd = "cd '" + dir.path() + "' && ";
    const std::string exe = PIXCONV_EXE;
    const auto left = [&dir]() {
        int count = 0;
        for (const std::string& name : dir.List()) count += name.rfind(".pixconv-", 0) == 0;
        return count;
    };
    const auto start = std::chrono::steady_clock::now();
    RunShell(cd + "'" + exe + "' -q -j 8 *.ppm");
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    int ended = 0;
    for (const char* signalName : {"INT", "TERM", "HUP"}) {
        for (int percent = 5; percent < 80; percent += 10) {
            SCOPED_TRACE(std::string(signalName) + " after " + std::to_string(percent) + "%");
            char delay[32];
            std::snprintf(delay, sizeof delay, "%.4f", static_cast<double>(whole.count()) * percent / 100 / 1e6);
            const RunResult r = RunShell("exec 2>/dev/null; " + cd + "rm -f *.bmp; '" + exe + "' -q -j 8 *.ppm & sleep " + delay +
                                         "; kill -" + signalName + " $! 2>/dev/null; wait $!; echo $?");
            ended += r.out != "0\n";
            EXPECT_EQ(left(), 0);
        }
    }
    EXPECT_GT(ended, 0) << "every run ended before its signal";
    // The progress lines into a pipe that closes after three: the run ends
    // as with one job, by SIGPIPE (or with 0, where every line was in the
    // pipe before its reader went), with nothing left behind.
    for (const char* jobs : {"1", "4"}) {
        int broken = 0;
        for (int again = 0; again < 4; ++again) {
            SCOPED_TRACE(std::string("-j ") + jobs + " | head -n 3");
            const RunResult r = RunShell(cd + "rm -f *.bmp; { '" + exe + "' -j " + jobs +
                                         " *.ppm; echo $? > ../status-$$; } | head -n 3 > /dev/null; cat ../status-$$; rm ../status-$$");
            EXPECT_TRUE(r.out == "141\n" || r.out == "0\n") << r.out;
            broken += r.out == "141\n";
            EXPECT_EQ(left(), 0);
        }
        EXPECT_GT(broken, 0) << "the reader never left before the end";
    }
}

TEST(Robustness, ThousandsOfArgumentsLeaveNothingOpen)
{
    ScratchDir dir;
    std::vector<std::string> args = {"pixconv"};
    std::string expectedOut, expectedErr;
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        const int colors = 1 + i % 300;
        WriteFile(dir / ("good" + n + ".ppm"), MakePpm(colors, 1, CyclingColors(colors, colors)));
        WriteFile(dir / ("bad" + n + ".ppm"), "P6 1 1 256\nabc");
        args.push_back(dir / ("good" + n + ".ppm"));
        args.push_back(dir / ("bad" + n + ".ppm"));
        args.push_back(dir / ("missing" + n + ".ppm"));
        const int depth = colors <= 16 ? 4 : colors <= 256 ? 8 : 24;
        expectedOut += "Loading " + args[args.size() - 3] + " (" + std::to_string(colors) + "x1x" +
                       std::to_string(depth) + ")\nWriting " + (dir / ("good" + n + ".bmp")) + "\n";
        expectedOut += "Loading " + args[args.size() - 2] + "....Invalid PPM\n";
        expectedOut += "Loading " + args[args.size() - 1] + "....Invalid PPM\n";
        for (int attempt = 0; attempt < 3; ++attempt) expectedErr += "\nCannot find " + args.back() + ".";
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());

    const int descriptors = OpenDescriptors();
    const int objects = StandInLiveObjects();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = PixconvMain(static_cast<int>(argv.size()), argv.data());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, expectedOut);
    EXPECT_EQ(err, expectedErr);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(StandInLiveObjects(), objects);
    EXPECT_EQ(dir.List().size(), 3000u);  // 1000 inputs of each kind, 1000 outputs
}

}  // namespace
