// -j: command lines run with one thread, two and every core must print the
// same lines on both streams, leave the same files byte for byte and exit
// alike, whatever happens to each file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "cli/driver.h"
#include "cli/job_plan.h"
#include "input/ppm_reader.h"
#include "test_support.h"
#include "threads/threads.h"

namespace {

// Every file below a folder with its bytes.
std::vector<std::pair<std::string, Bytes>> Snapshot(const std::string& folder, const std::string& prefix = "")
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const std::string& name : ListFolder(folder)) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        stat(path.c_str(), &info);
        if (S_ISDIR(info.st_mode)) {
            for (auto& file : Snapshot(path, prefix + name + "/")) files.push_back(std::move(file));
        } else {
            files.emplace_back(prefix + name, ReadFile(path));
        }
    }
    return files;
}

// A large image (8.6 MB of raster, filled in bands when threads are free)
// whose top half has `top` colors and whose bottom half brings `bottom`
// new ones, so that the bands' boundary splits the first appearances.
Bytes LargeImage(int top, int bottom)
{
    const int width = 2048, height = 1400;
    std::vector<Rgb> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool lower = y >= height / 2;
            const int k = lower ? (x + y) % bottom : (x * 7 + y) % top;
            pixels.push_back({static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(lower ? 200 : 10),
                              static_cast<std::uint8_t>(k * 3)});
        }
    }
    return MakePpm(width, height, pixels);
}

// A large image whose colors are all exact at 16 bits but for the pixels
// `off`, one a band where two threads fill it.
Bytes Large565Image(const std::vector<std::pair<int, int>>& off)
{
    const int width = 2048, height = 1400;
    std::vector<Rgb> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back({static_cast<std::uint8_t>(x % 32 * 8), static_cast<std::uint8_t>(y % 64 * 4),
                              static_cast<std::uint8_t>((x + y) % 32 * 8)});
        }
    }
    for (const auto& at : off) pixels[static_cast<std::size_t>(at.second * width + at.first)].g = 1;
    return MakePpm(width, height, pixels);
}

TEST(Jobs, OutputIsAsWithOneThread)
{
    const Bytes red = MakePpm(1, 1, {{255, 0, 0}});
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"a.ppm", red},
        {"b.ppm", MakePpm(20, 15, CyclingColors(300, 200))},
        {"c.ppm", MakePpm(20, 15, CyclingColors(300, 300))},
        {"bad.ppm", "P3 1 1 255\n0 0 0\n"},
        {"short.ppm", "P6 3 2 255\nabcdef"},
        {"sub/a.ppm", MakePpm(2, 1, {{1, 2, 3}, {4, 5, 6}})},
        {"c17.ppm", LargeImage(10, 7)},     // 17 colors: 8 bits, refused at 4 across the bands
        {"c257.ppm", LargeImage(200, 57)},  // 257 colors: 24 bits, refused at 8 across the bands
        {"cut.ppm", LargeImage(3, 3).substr(0, 5000000)},
        // Names whose outputs are one file, the earlier ones large.
        {"z", LargeImage(3, 3)},
        {"z.ppm", LargeImage(10, 7)},
        {"z.PPM", red},
        {"x.ppm", LargeImage(3, 3)},
        {"y.ppm", red},
        {"w565.ppm", Large565Image({})},
        {"off565.ppm", Large565Image({{9, 1200}, {3, 300}})},
    };
    RunOptions many;
    many.stdinBytes = MakePpm(4, 4, CyclingColors(16, 5));
    RunOptions merged;  // both streams into one, where the lines of -v alternate between them
    merged.mergeStreams = true;
    struct Case {
        std::vector<std::string> args;
        RunOptions options;
    } cases[] = {
        {{"a.ppm", "missing.ppm", "b.ppm", "bad.ppm", "c.ppm", "short.ppm", "sub/a.ppm"}, {}},
        {{"-v", "--strict", "a.ppm", "missing.ppm", "bad.ppm", "short.ppm", "c17.ppm"}, {}},
        {{"-q", "-v", "c257.ppm", "cut.ppm", "a.ppm"}, {}},
        {{"c17.ppm"}, {}},
        {{"-v", "c257.ppm"}, {}},
        {{"-v", "--strict", "cut.ppm"}, {}},
        // Outputs that collide: the later one is still the later one.
        {{"-v", "-o", "out", "a.ppm", "b.ppm", "sub/a.ppm", "c.ppm"}, {}},
        {{"sub/a.ppm", "a.ppm", "./a.ppm", "sub/../a.ppm"}, {}},
        {{"-v", "a.ppm", "-", "b.ppm"}, many},
        {{"-d", "1,8", "--palette", "gray", "a.ppm", "b.ppm", "c17.ppm"}, {}},
        {{"-v", "a.ppm", "missing.ppm", "bad.ppm", "b.ppm", "short.ppm", "c.ppm"}, merged},
        {{"z", "z.ppm", "z.PPM"}, {}},
        {{"x", "x.ppm"}, {}},
        {{"-v", "c257.ppm", "c17.ppm"}, {}},  // fewer files than jobs
        // Reductions, large images among them, one of them short.
        {{"-v", "--colors", "16", "c.ppm", "c257.ppm", "cut.ppm", "b.ppm"}, {}},
        {{"--palette", "gray", "-d", "1,24", "--dither", "bayer", "c257.ppm", "c.ppm"}, {}},
        {{"--colors", "100", "--dither", "bayer", "c257.ppm"}, {}},  // bayer in bands, orders merged
        // 16 bits in bands: the refusal told is the first in the file.
        {{"-d", "16,24", "w565.ppm", "off565.ppm"}, {}},
        {{"-v", "-d", "16", "off565.ppm"}, {}},
        // out/y.bmp is a link to out/x.bmp: replacing it replaces the link,
        // so x's output is not y's, and both are written.
        {{"-v", "-o", "out", "x.ppm", "y.ppm"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        std::vector<RunResult> results;
        std::vector<std::vector<std::pair<std::string, Bytes>>> left;
        for (const char* jobs : {"1", "2", "0", "5"}) {
            ScratchDir dir;
            ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
            ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
            for (const auto& file : files) WriteFile(dir / file.name, file.bytes);
            WriteFile(dir / "x", red);
            ASSERT_EQ(symlink("x.bmp", (dir / "out/y.bmp").c_str()), 0);
            RunOptions options = c.options;
            options.cwd = dir.path();
            std::vector<std::string> args = {"-j", jobs};
            args.insert(args.end(), c.args.begin(), c.args.end());
            results.push_back(RunPixconv(args, options));
            left.push_back(Snapshot(dir.path()));
        }
        for (std::size_t k = 1; k < results.size(); ++k) {
            SCOPED_TRACE(k == 1 ? "-j 2" : k == 2 ? "-j 0" : "-j 5: spare threads fill bands");
            EXPECT_EQ(results[k].out, results[0].out);
            EXPECT_EQ(results[k].err, results[0].err);
            EXPECT_EQ(results[k].status, results[0].status);
            EXPECT_TRUE(left[k] == left[0]);
        }
    }
}

// Threads that have no file left are lent to each depth's load as it
// starts and given back when it ends, whether the depth holds the image or
// not; the bitmap is the one that one thread makes.
TEST(Jobs, IdleThreadsLentToALoadComeBack)
{
    ScratchDir dir;
    WriteFile(dir / "c257.ppm", LargeImage(200, 57));  // refused at 4 and 8 bits, then 24
    const std::string path = dir / "c257.ppm";
    for (int lend : {1, 3}) {
        std::atomic<int> idle{lend};
        Conversion lent;
        lent.loan = LendIdleThreads(idle);
        UniqueBitmap bitmaps[2] = {UniqueBitmap(LoadPpmAtSmallestDepth({path.c_str()}, Conversion{})),
                                   UniqueBitmap(LoadPpmAtSmallestDepth({path.c_str()}, lent))};
        EXPECT_EQ(idle.load(), lend);
        BITMAP bm[2];
        for (int way = 0; way < 2; ++way) {
            ASSERT_TRUE(bitmaps[way]);
            GetObjectA(bitmaps[way].get(), sizeof(BITMAP), &bm[way]);
        }
        ASSERT_EQ(bm[1].bmBitsPixel, 24);
        EXPECT_EQ(0, std::memcmp(bm[0].bmBits, bm[1].bmBits, static_cast<std::size_t>(RowLength(bm[0])) * 1400));
    }
}

// Where the system gives fewer threads than -j asks for, or none, the run
// goes on with those it has, down to the calling thread alone, and prints,
// writes and exits as with one job.  In the program's own process the
// starts are limited on purpose; a run as another user meets the system's
// limit on processes.
TEST(Jobs, ThreadsThatCannotStartAreDoneWithout)
{
    ScratchDir dir;
    WriteFile(dir / "a.ppm", MakePpm(20, 15, CyclingColors(300, 200)));
    WriteFile(dir / "b.ppm", MakePpm(3, 1, {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}}));
    WriteFile(dir / "c257.ppm", LargeImage(200, 57));  // filled in bands where threads are free
    WriteFile(dir / "bad.ppm", "P3 1 1 255\n0 0 0\n");
    const std::vector<std::string> names = {"a.ppm", "missing.ppm", "c257.ppm", "bad.ppm", "b.ppm"};
    const auto run = [&](const char* jobs, int limit) {
        std::vector<std::string> args = {"pixconv", "-v", "-j", jobs};
        for (const std::string& name : names) args.push_back(dir / name);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        LimitThreadStarts(limit);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        RunResult r;
        r.status = PixconvMain(static_cast<int>(argv.size()), argv.data());
        r.err = testing::internal::GetCapturedStderr();
        r.out = testing::internal::GetCapturedStdout();
        LimitThreadStarts(-1);
        r.out += ReadFile(dir / "a.bmp") + ReadFile(dir / "c257.bmp") + ReadFile(dir / "b.bmp");
        return r;
    };
    const RunResult one = run("1", -1);
    for (const char* jobs : {"8", "2"}) {
        for (int limit : {0, 1, 3}) {
            SCOPED_TRACE(std::string("-j ") + jobs + ", threads that start: " + std::to_string(limit));
            const RunResult r = run(jobs, limit);
            EXPECT_EQ(r.status, one.status);
            EXPECT_TRUE(r.out == one.out);
            EXPECT_EQ(r.err, one.err);
        }
    }
    // A large image alone, its fill in bands: every band is filled.
    const std::string path = dir / "c257.ppm";
    Conversion four;
    four.threads = 4;
    for (int limit : {0, 1, 2}) {
        LimitThreadStarts(limit);
        UniqueBitmap bitmap(LoadPpmAtSmallestDepth({path.c_str()}, four));
        LimitThreadStarts(-1);
        ASSERT_TRUE(bitmap);
        UniqueBitmap alone(LoadPpmAtSmallestDepth({path.c_str()}, Conversion{}));
        BITMAP bm[2];
        GetObjectA(bitmap.get(), sizeof(BITMAP), &bm[0]);
        GetObjectA(alone.get(), sizeof(BITMAP), &bm[1]);
        EXPECT_EQ(0, std::memcmp(bm[0].bmBits, bm[1].bmBits, static_cast<std::size_t>(RowLength(bm[0])) * 1400))
            << limit << " threads";
    }

    if (geteuid() != 0) return;  // the system's limit binds only another user
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    for (const char* name : {"a", "b", "c257", "bad"}) chmod((dir / (std::string(name) + ".ppm")).c_str(), 0644);
    RunOptions alone;
    alone.cwd = dir.path();
    alone.unprivileged = true;
    std::vector<std::string> args = {"-v", "-j", "1"};
    args.insert(args.end(), names.begin(), names.end());
    const RunResult expected = RunPixconv(args, alone);
    for (int limit : {1, 2, 3}) {
        SCOPED_TRACE("processes for user 65534: " + std::to_string(limit));
        RunOptions limited = alone;
        limited.processLimit = limit;
        // LeakSanitizer's check at exit needs a thread of its own.
        limited.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        args[2] = "64";
        const RunResult r = RunPixconv(args, limited);
        EXPECT_EQ(r.status, expected.status);
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "a.ppm", "b.bmp", "b.ppm", "bad.ppm", "c257.bmp",
                                                        "c257.ppm"}));
    }
}

// A file whose name is taken over by other files while it converts, in
// bands and at several depths: every byte of the BMP comes from the file
// first opened, so it is the BMP of one of them, never a mix; and never
// the BMP of a file the name led to only later.
TEST(Jobs, AFileReplacedWhileReadIsReadWhole)
{
    ScratchDir dir;
    const int width = 2048, height = 1400;  // 8.6 MB of raster: bands with -j 2
    const std::vector<Rgb> red(static_cast<std::size_t>(width) * height, Rgb{255, 0, 0});
    WriteFile(dir / "red.ppm", MakePpm(width, height, red));
    WriteFile(dir / "many.ppm", LargeImage(200, 57));  // 257 colors: three depths tried
    for (const char* name : {"red", "many"}) {
        ASSERT_EQ(link((dir / (std::string(name) + ".ppm")).c_str(), (dir / "a.ppm").c_str()), 0);
        RunOptions options;
        options.cwd = dir.path();
        const RunResult r = RunPixconv({"-q", "a.ppm"}, options);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(rename((dir / "a.bmp").c_str(), (dir / (std::string(name) + ".bmp")).c_str()), 0);
        ASSERT_EQ(unlink((dir / "a.ppm").c_str()), 0);
    }
    RunOptions here;
    here.cwd = dir.path();
    const Bytes outputs[] = {ReadFile(dir / "red.bmp"), ReadFile(dir / "many.bmp")};
    ASSERT_EQ(link((dir / "red.ppm").c_str(), (dir / "a.ppm").c_str()), 0);  // the name is never missing
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int k = 0; !stop; k ^= 1) {
            link((dir / (k ? "red.ppm" : "many.ppm")).c_str(), (dir / "next.ppm").c_str());
            rename((dir / "next.ppm").c_str(), (dir / "a.ppm").c_str());
        }
    });
    int mixed = 0, whole = 0;
    for (int run = 0; run < 24; ++run) {
        unlink((dir / "a.bmp").c_str());
        RunPixconv({"-q", "-j", "2", "a.ppm"}, here);
        if (!FileExists(dir / "a.bmp")) continue;
        const Bytes bmp = ReadFile(dir / "a.bmp");
        ++(bmp == outputs[0] || bmp == outputs[1] ? whole : mixed);
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(whole, 0);
}

// The plan of -j: which file waits for which before writing, and which
// files' lines can go out, whatever the threads' timing.
TEST(Jobs, PlanOfOutputsAndLines)
{
    const struct {
        std::vector<std::string> keys;
        std::vector<std::ptrdiff_t> waitsFor;
    } plans[] = {
        {{"a", "b", "c"}, {-1, -1, -1}},
        {{"z", "z", "z"}, {-1, 0, 1}},  // each waits for the one just before, not the first
        {{"a", "b", "a", "b", "a"}, {-1, -1, 0, 1, 2}},
        {{"", "", "a"}, {-1, -1, -1}},  // the standard output waits for none
    };
    for (const auto& plan : plans) EXPECT_EQ(WaitsForOutputs(plan.keys), plan.waitsFor) << Joined(plan.keys);

    const struct {
        std::vector<char> done;
        std::size_t printed, upTo;
    } lines[] = {
        {{0, 1, 1}, 0, 0}, {{1, 0, 1}, 0, 1}, {{1, 1, 1}, 0, 3}, {{1, 1, 0, 1}, 2, 2}, {{1, 1, 1, 1}, 2, 4}, {{}, 0, 0},
    };
    for (const auto& c : lines) EXPECT_EQ(PrintableUpTo(c.done, c.printed), c.upTo);

    // Names that a case-insensitive folder may take for one fold alike.
    EXPECT_EQ(FoldedName("a.bmp"), FoldedName("A.BMP"));
    EXPECT_EQ(FoldedName("\xC3\x89.bmp"), FoldedName("\xC3\xA9.bmp"));  // É and é
    EXPECT_NE(FoldedName("a.bmp"), FoldedName("b.bmp"));
    EXPECT_NE(FoldedName("a.bmp"), FoldedName("a.bmp.bmp"));
}

// On a case-insensitive file system (FAT through FUSE), outputs whose names
// differ in case are one file: -j 2 writes them in the order -j 1 does.
TEST(Jobs, CaseInsensitiveFoldersKeepTheOrder)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "fat").c_str(), 0755), 0);
    const std::string image = dir / "fat.img", mount = dir / "fat";
    if (geteuid() != 0 ||
        RunShell("mkfs.vfat -C '" + image + "' 65536 >/dev/null 2>&1 && fusefat -o rw+ '" + image + "' '" + mount +
                 "' >/dev/null 2>&1").status != 0) {
        GTEST_SKIP() << "needs root, mkfs.vfat (dosfstools) and fusefat";
    }
    WriteFile(dir / "X.ppm", LargeImage(3, 3));
    WriteFile(dir / "x.ppm", MakePpm(1, 1, {{255, 0, 0}}));
    std::vector<std::vector<std::pair<std::string, Bytes>>> left;
    std::vector<RunResult> results;
    for (const char* jobs : {"1", "2", "1", "2"}) {
        RunShell("rm -f '" + mount + "'/*");
        RunOptions options;
        options.cwd = dir.path();
        results.push_back(RunPixconv({"-v", "-j", jobs, "-o", "fat", "X.ppm", "x.ppm"}, options));
        left.push_back(Snapshot(mount));
    }
    RunShell("fusermount -u '" + mount + "' || umount '" + mount + "'");
    for (std::size_t k = 1; k < results.size(); ++k) {
        EXPECT_EQ(results[k].out, results[0].out);
        EXPECT_EQ(results[k].err, results[0].err);
        EXPECT_TRUE(left[k] == left[0]) << k;
    }
}

// A large image is split into no more bands than the processors the process
// may run on: pinned to one, -j 2 starts no thread at all.
TEST(Jobs, NoMoreBandsThanProcessors)
{
    ScratchDir dir;
    WriteFile(dir / "c257.ppm", LargeImage(200, 57));
    // LeakSanitizer cannot run under strace, and starts a thread of its own.
    const std::string run = "cd '" + dir.path() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=clone,clone3 -o threads ";
    const std::string count = " '" + std::string(PIXCONV_EXE) + "' -q -j 2 c257.ppm && grep -c clone threads";
    if (RunShell("strace -o /dev/null true && taskset -c 0 true").status != 0) GTEST_SKIP() << "needs strace and taskset";
    EXPECT_EQ(RunShell(run + "taskset -c 0" + count).out, "0\n");
    if (RunShell("test $(nproc) -ge 2").status == 0) {
        EXPECT_NE(RunShell(run + count).out, "0\n");
    }
}

}  // namespace
