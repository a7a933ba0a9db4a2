// --frames: every image of a stream, each its own BMP file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include "test_support.h"

namespace {

// Images of every kind a stream may carry, each with whitespace or none
// before the next.
std::vector<Bytes> MixedImages()
{
    return {
        MakePpm(3, 2, CyclingColors(6, 3)),                                    // 4 bits
        Bytes("P5 2 2 255\n\x00\x40\x80\xff", 15),                                // gray
        MakePpm(20, 15, CyclingColors(300, 300)),                              // 24 bits
        "P3\n2 1\n255\n1 2 3\n4 5 6\n",                                          // plain, read to its last sample
        Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE RGB\nENDHDR\n\x01\x01\x02\x02\x03\x03", 67),
        MakePpm(2, 1, {{9, 9, 9}, {200, 0, 0}}),
    };
}

// The frames as one stream: the plain image ends at its last sample, so a
// line end follows it, as it follows the others here and there.
Bytes StreamOf(const std::vector<Bytes>& images)
{
    Bytes stream;
    for (std::size_t i = 0; i < images.size(); ++i) stream += images[i] + (i % 2 ? "\n" : "");
    return stream;
}

TEST(Frames, EachImageIsWhatItGivesAlone)
{
    const std::vector<Bytes> images = MixedImages();
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "alone").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    RunOptions options;
    options.cwd = dir.path();
    for (std::size_t i = 0; i < images.size(); ++i) {
        WriteFile(dir / ("alone/" + std::to_string(i) + ".ppm"), images[i]);
        ASSERT_EQ(RunPixconv({"-q", "--netpbm", "alone/" + std::to_string(i) + ".ppm"}, options).status, 0);
    }
    WriteFile(dir / "clip.ppm", StreamOf(images));
    // From a file, beside it; from the standard input, into -o.
    const RunResult fromFile = RunPixconv({"--frames", "clip.ppm"}, options);
    EXPECT_EQ(fromFile.status, 0);
    EXPECT_EQ(fromFile.out.substr(0, 58), "Loading clip.ppm, frame 1 (3x2x4)\nWriting clip-000001.bmp\n");
    RunOptions piped = options;
    piped.stdinBytes = StreamOf(images);
    const RunResult fromPipe = RunPixconv({"-q", "--frames", "-o", "out", "-"}, piped);
    EXPECT_EQ(fromPipe.status, 0);
    EXPECT_EQ(fromPipe.out, "");
    EXPECT_EQ(fromPipe.err, "");
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.bmp", i + 1);
        const Bytes alone = ReadFile(dir / ("alone/" + std::to_string(i) + ".bmp"));
        EXPECT_EQ(ReadFile(dir / ("clip-" + std::string(name))), alone);
        EXPECT_EQ(ReadFile(dir / ("out/frame-" + std::string(name))), alone);
    }
    EXPECT_EQ(ListFolder(dir / "out").size(), images.size());
    EXPECT_EQ(dir.List().size(), 3 + images.size());  // alone, out, clip.ppm and its frames
}

TEST(Frames, FailuresOfOneFrameAndOfTheStream)
{
    const Bytes four = MakePpm(3, 2, CyclingColors(6, 3));
    const Bytes many = MakePpm(20, 15, CyclingColors(300, 300));
    struct Case {
        std::string name;
        Bytes stream;
        std::vector<std::string> args;
        int status;
        std::string err;
        std::vector<std::string> files;  // the frames written
    } cases[] = {
        // A frame that no depth holds fails alone; the next converts.
        {"colors", four + many + four, {"-d", "4"}, 0,
         "pixconv: s.ppm, frame 2: more than 16 colors, more than 4 bits can index\n"
         "2 converted, 1 failed\n",
         {"s-000001.bmp", "s-000003.bmp"}},
        {"colors, strict", four + many + four, {"-d", "4", "--strict"}, 1,
         "pixconv: s.ppm, frame 2: more than 16 colors, more than 4 bits can index\n"
         "2 converted, 1 failed\n",
         {"s-000001.bmp", "s-000003.bmp"}},
        // A broken header ends the stream: nothing after it can be told apart.
        {"junk", four + "P6 x" + four, {}, 0, "pixconv: s.ppm, frame 2: ", {"s-000001.bmp"}},
        // The last frame ends short: white, or with --strict a failure.
        {"short", four + four.substr(0, four.size() - 4), {}, 0,
         "pixconv: s.ppm, frame 2: warning: the file ends 4 bytes short of its raster; the missing pixels are white\n",
         {"s-000001.bmp", "s-000002.bmp"}},
        {"short, strict", four + four.substr(0, four.size() - 4), {"--strict"}, 1,
         "pixconv: s.ppm, frame 2: the file ends 4 bytes short of its raster (--strict)\n", {"s-000001.bmp"}},
        {"empty", "", {}, 0, "pixconv: s.ppm, frame 1: the file is empty\n", {}},
        {"whitespace after the last", four + "\n\n \t", {}, 0, "", {"s-000001.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFile(dir / "s.ppm", c.stream);
        RunOptions options;
        options.cwd = dir.path();
        std::vector<std::string> args = {"-qv", "--frames"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("s.ppm");
        const RunResult r = RunPixconv(args, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        std::vector<std::string> files = dir.List();
        files.erase(std::find(files.begin(), files.end(), "s.ppm"));
        EXPECT_EQ(files, c.files);
    }
}

TEST(Frames, WithoutFramesOnlyTheFirstSaysMoreFollow)
{
    const Bytes four = MakePpm(3, 2, CyclingColors(6, 3));
    struct Case {
        std::vector<std::string> args;
        Bytes file;
        int status;
        std::string err;
    } cases[] = {
        {{"-qv", "--netpbm"}, four + "\n" + four, 0, "pixconv: s.ppm: more images follow; --frames converts them\n"},
        {{"-qv", "--netpbm", "--strict"}, four + four, 1, "pixconv: s.ppm: more images follow; --frames converts them\n"},
        {{"-qv", "--netpbm"}, four + "\nP9 not an image", 0, ""},
        {{"-qv", "--netpbm", "--strict"}, four + "\n\n", 0, ""},
        {{"-qv"}, four + four, 0, ""},  // the plain rules read one image and look no further
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        ScratchDir dir;
        WriteFile(dir / "s.ppm", c.file);
        RunOptions options;
        options.cwd = dir.path();
        std::vector<std::string> args = c.args;
        args.push_back("s.ppm");
        const RunResult r = RunPixconv(args, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(FileExists(dir / "s.bmp"), c.status == 0);
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(Frames, ALongStreamTakesOneFramesMemory)
{
    if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs terabytes of address space";
    // 300 frames of 1024 x 512 of many colors, 1.5 MiB each and 450 MiB in
    // all, from a pipe, under a limit of 100 MiB of address space.
    ScratchDir dir;
    WriteFile(dir / "frame.ppm", MakePpm(1024, 512, CyclingColors(1024 * 512, 5000)));
    const RunResult r = RunShell("cd '" + dir.path() + "' && mkdir out && (ulimit -v 102400; "
                                 "for i in $(seq 300); do cat frame.ppm; done | '" PIXCONV_EXE "' -q --frames -o out -); "
                                 "echo status $?; ls out | wc -l; ls out | tail -1");
    EXPECT_EQ(r.out, "status 0\n300\nframe-000300.bmp\n");
    EXPECT_EQ(ReadFile(dir / "out/frame-000300.bmp").size(), 54u + 1024 * 512 * 3);
}

TEST(Frames, AnInterruptedEndlessStreamLeavesEveryFinishedFrame)
{
    // A FIFO whose writer sends three frames and then stays open.
    ScratchDir dir;
    const Bytes frame = MakePpm(3, 2, CyclingColors(6, 3));
    WriteFile(dir / "three.ppm", frame + frame + frame);
    const std::string script = "cd '" + dir.path() + "' && mkfifo feed || exit; "
                               "{ cat three.ppm; exec sleep 30; } > feed & writer=$!; "
                               "'" PIXCONV_EXE "' -q --frames feed & pid=$!; "
                               "for i in $(seq 100); do [ -e feed-000003.bmp ] && break; sleep 0.1; done; "
                               "sleep 0.3; kill -TERM $pid; wait $pid; echo status $?; "
                               "kill $writer; ls";
    const RunResult r = RunShell(script);
    // A background job of sh ignores interrupts, so a termination stands for them.
    EXPECT_EQ(r.out, "status 143\nfeed\nfeed-000001.bmp\nfeed-000002.bmp\nfeed-000003.bmp\nthree.ppm\n");
}

}  // namespace
