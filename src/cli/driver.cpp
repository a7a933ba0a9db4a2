#include "cli/driver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "bitmap/bitmap_object.h"
#include "bmp/bmp_writer.h"
#include "cli/ending.h"
#include "cli/job_plan.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "files/file_ops.h"
#include "input/frames.h"
#include "input/ppm_reader.h"
#include "threads/threads.h"
#ifdef _WIN32
#include "cli/windows/wildcards.h"
#endif

namespace {

// The file name that stands for the standard input and output.
const char kStandardStreams[] = "-";

constexpr int kFailedStatus = 1;

// A file name of the run: as typed, or found on disk by a wildcard (on
// Windows), which is then that file, never a device or the standard input.
struct FileName {
    std::string name;
    bool found = false;
};

// One run of the program.
struct Run {
    Settings settings;
    Streams streams;
    Conversion conversion;  // the depths, the palette, and whether a short raster fails
    // Two names of the run may be one file (Windows drops a name's trailing
    // dots and spaces), so every output is remembered, as with -o.
    bool namesMayMeet = false;
    // Several inputs' frames may have one name: each frame's output is
    // remembered.  (One input's frames never meet, so an endless stream
    // costs no memory for them.)
    bool framesMayMeet = false;
    std::mutex writtenLock;  // over `written`, with -j
    // With -o: the outputs this run wrote, so that none is replaced by a
    // later input of the same name.
    std::set<FileIdentity> written;
    std::atomic<std::size_t> failures{0};  // files not converted, for -v's summary
    std::size_t frames = 0;                 // --frames: the images met, for the summary
};

char LowerAscii(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

// Whether the name ends in `extension` (".ppm"), in any case.
bool EndsWith(const char* name, std::size_t length, const char* extension)
{
    const std::size_t extensionLength = std::strlen(extension);
    if (length < extensionLength) return false;
    for (std::size_t i = 0; i < extensionLength; ++i) {
        if (LowerAscii(name[length - extensionLength + i]) != extension[i]) return false;
    }
    return true;
}

// Writes the loaded BMP of `file` where it belongs and says so; false when
// it could not be written.  `found`: the input was found on disk by a
// wildcard, and its output is written as a file of that name, whatever the
// name (on Windows, aux.bmp is then a file, not the AUX device).
bool WriteOutput(HBITMAP bitmap, FileReport& file, bool found, Run& run, const Streams& streams,
                 const std::string* frameOutput = nullptr)
{
    const Settings& settings = run.settings;
    const bool toStdout = file.standardInput;
    file.outputName = toStdout ? kStandardStreams : OutputNameFor(file.path.c_str(), settings.netpbm);
    if (settings.outputFolder && !toStdout) file.outputName = PathInFolder(settings.outputFolder, file.outputName);
    if (frameOutput) file.outputName = *frameOutput;
    PrintFileLines(FileStage::kWriting, file, settings, streams);

    // With an output folder, with --netpbm (a.ppm and a.pgm both give
    // a.bmp), or where two names may be one file (a.ppm and a.ppm. on
    // Windows), an output that this run wrote is not replaced.
    const std::string target = found ? DiskPath(file.outputName) : file.outputName;
    const char* outputName = target.c_str();
    const bool remember = frameOutput ? run.framesMayMeet
                                      : (settings.outputFolder || settings.netpbm || run.namesMayMeet) && !toStdout;
    FileIdentity identity;
    // By the output name's own entry: a link is replaced, never followed.
    if (remember && IdentifyEntry(outputName, identity)) {
        const std::lock_guard<std::mutex> lock(run.writtenLock);
        file.writtenBefore = run.written.count(identity) > 0;
    }
    BmpWriteOptions writing;
    writing.rle = settings.rle;
    if (!file.writtenBefore) {
        file.written = (toStdout ? WriteBmp(bitmap, stdout, writing)
                                 : SaveBmpNotifying(bitmap, outputName, EndingNotice(), writing)) == 0;
        file.writeError = errno;
    }
    // -v compares an encoded file with the plain one.
    if (file.written && settings.verbose && settings.rle && (file.depth == 4 || file.depth == 8)) {
        file.encodedBytes = BmpFileSize(bitmap, writing);
        file.plainBytes = BmpFileSize(bitmap);
    }
    if (file.written && remember && IdentifyEntry(outputName, identity)) {
        const std::lock_guard<std::mutex> lock(run.writtenLock);
        run.written.insert(identity);
    }

    PrintFileLines(FileStage::kWritten, file, settings, streams);
    return file.written;
}

// Records in `file` whether the load gave a bitmap, and of what size and
// depth, and prints the lines that follow a load.
void ReportLoaded(HBITMAP bitmap, FileReport& file, const Settings& settings, const Streams& streams)
{
    file.loaded = bitmap != nullptr;
    if (file.loaded) {
        BITMAP bm{};
        GetObjectA(bitmap, sizeof(BITMAP), &bm);
        file.width = bm.bmWidth;
        file.height = bm.bmHeight;
        file.depth = bm.bmBitsPixel;
    }
    PrintFileLines(FileStage::kLoaded, file, settings, streams);
}

// Converts one file; false when it could not be converted or written.  Its
// lines go to `streams`; `conversion` is the run's, with the threads its
// fill may use; `writeTurn`, where given, is waited for before writing.
bool ConvertFile(const FileName& input, Run& run, const Streams& streams, const Conversion& conversion,
                 const std::function<void()>& writeTurn)
{
    const std::string& path = input.name;
    FileReport file;
    file.path = path;
    file.standardInput = !input.found && path == kStandardStreams;
    PrintFileLines(FileStage::kLoading, file, run.settings, streams);

    // The reader's messages are held and printed with the file's other lines.
    file.load.holdMessages = true;
    // An input that can be read only once (the standard input, a pipe) is
    // kept first, and every depth reads what was kept.
    UniqueFile stream;
    if (file.standardInput) {
        UseBinaryMode(stdin);
    } else if (KindOfInput(path.c_str()) == InputKind::kStream) {
        stream.reset(std::fopen(path.c_str(), "rb"));
    }
    std::FILE* once = file.standardInput ? stdin : stream.get();
    UniqueFile kept;
    UniqueBitmap bitmap;
    if (!once || KeepPpmInput(once, conversion, kept, file.load)) {
        const std::string onDisk = input.found ? DiskPath(path) : std::string();
        const PpmSource source{path.c_str(), kept.get(), input.found ? onDisk.c_str() : nullptr};
        bitmap.reset(LoadPpmAtSmallestDepth(source, conversion, &file.load));
    }
    stream.reset();
    kept.reset();
    ReportLoaded(bitmap.get(), file, run.settings, streams);
    bool converted = file.loaded;
    if (converted) {
        if (writeTurn) writeTurn();
        converted = WriteOutput(bitmap.get(), file, input.found, run, streams);
    }
    if (!converted) ++run.failures;
    return converted;
}

// Converts every image of one input (--frames), each written as a file of
// its own, numbered from 1, before the next is read; false when any could
// not be converted or written.  An image whose colors no depth takes fails
// alone; one that is not valid ends the input, whose bytes after it cannot
// be followed.
bool ConvertFrames(const FileName& input, Run& run, const Streams& streams, const Conversion& conversion)
{
    const Settings& settings = run.settings;
    const bool standardInput = !input.found && input.name == kStandardStreams;
    UniqueFile opened;
    PpmLoadReport openFailure;
    openFailure.holdMessages = true;
    if (standardInput) {
        UseBinaryMode(stdin);
    } else {
        const std::string onDisk = input.found ? DiskPath(input.name) : std::string();
        opened = OpenToLoad(input.name.c_str(), input.found ? onDisk.c_str() : nullptr, &openFailure);
    }
    std::FILE* stream = standardInput ? stdin : opened.get();
    if (stream) WidenPipe(stream);
    // NAME-000001.bmp: NAME the output name without --frames, less ".bmp".
    std::string base = standardInput ? "frame" : OutputNameFor(input.name.c_str(), settings.netpbm);
    if (!standardInput) base.resize(base.size() - 4);
    if (settings.outputFolder) base = PathInFolder(settings.outputFolder, base);
    bool all = true;
    // A read failure's buffer is the frame's, so that it is one frame's worth.
    Frame frame;
    for (std::uint64_t number = 1;; ++number) {
        FileReport file;
        file.path = input.name + ", frame " + std::to_string(number);
        FrameRead read = FrameRead::kInvalid;
        if (!stream) {
            file.load = openFailure;
            file.path = input.name;
        } else {
            read = ReadFrame(stream, conversion, frame);
            file.load = frame.found;
        }
        if (read == FrameRead::kEnd && number > 1) break;
        if (read == FrameRead::kEnd) file.load.problem = PpmProblem::kEmpty;
        PrintFileLines(FileStage::kLoading, file, settings, streams);
        UniqueBitmap bitmap;
        if (read == FrameRead::kImage) {
            const MemoryRaster pixels = FramePixels(frame);
            const PixelImage image{&pixels, frame.header.width, frame.header.height, &frame.found};
            const PpmSource source{file.path.c_str(), nullptr, nullptr, &image};
            bitmap.reset(LoadPpmAtSmallestDepth(source, conversion, &file.load));
        }
        ReportLoaded(bitmap.get(), file, settings, streams);
        char digits[24];
        std::snprintf(digits, sizeof digits, "-%06llu.bmp", static_cast<unsigned long long>(number));
        ++run.frames;
        const std::string output = base + digits;
        const bool converted = file.loaded && WriteOutput(bitmap.get(), file, input.found, run, streams, &output);
        if (!converted) {
            ++run.failures;
            all = false;
        }
        if (read != FrameRead::kImage) break;
    }
    return all;
}

// The file each file's output may be: its folder's identity and its name
// (on Windows in capitals), or the whole name where the folder is not
// known; empty for the standard output.  `folders` keeps the identities
// of the folders met so far, by their paths.
std::string OutputKey(const FileName& input, const Run& run, std::map<std::string, std::string>& folders)
{
    if (!input.found && input.name == kStandardStreams) return "";
    std::string output = OutputNameFor(input.name.c_str(), run.settings.netpbm);
    if (run.settings.outputFolder) output = PathInFolder(run.settings.outputFolder, output);
    const std::size_t at = LastComponentAt(output);
    const std::string name = FoldedName(output.substr(at));
    const std::string folderPath = at ? output.substr(0, at) : ".";
    auto known = folders.find(folderPath);
    if (known == folders.end()) {
        FileIdentity folder;
        const bool identified = IdentifyFile(folderPath.c_str(), folder);
        known = folders.emplace(folderPath, identified ? std::to_string(folder.volume) + ":" +
                                                             std::to_string(folder.index) + "/"
                                                       : std::string()).first;
    }
    return known->second.empty() ? "?" + output : known->second + name;
}

// Converts the files with up to `jobs` threads at once, the calling thread
// among them.  Each file's lines are held and printed in the files' order,
// as soon as it and every file before it are done, by whichever thread
// finished the last of them; a file whose output may be an earlier file's
// waits for that one before it writes, so the later one is still the later
// one.  Threads that find no more files to take are lent to the fills of
// the files still converting, each depth's load taking those there are as
// it starts.  Returns whether every file was converted.
bool ConvertAtOnce(const std::vector<FileName>& names, Run& run, int jobs)
{
    const std::size_t count = names.size();
    struct Job {
        std::vector<std::pair<std::FILE*, std::string>> lines;
        bool converted = false;
    };
    std::vector<Job> work(count);
    std::vector<std::string> keys;
    std::map<std::string, std::string> folderKeys;
    for (const FileName& name : names) keys.push_back(OutputKey(name, run, folderKeys));
    const std::vector<std::ptrdiff_t> sameOutputBefore = WaitsForOutputs(keys);
    const bool outputsMeet = std::any_of(sameOutputBefore.begin(), sameOutputBefore.end(),
                                         [](std::ptrdiff_t before) { return before >= 0; });
    std::vector<char> done(count, 0);  // under `lock`: the files converted and written

    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;
    std::size_t printed = 0;   // the files whose lines are out
    bool printing = false;     // a thread is printing them
    bool allConverted = true;
    std::atomic<int> idle{0};  // threads that ran out of files, for the fills still to come
    const auto worker = [&]() {
        for (;;) {
            std::unique_lock<std::mutex> held(lock);
            if (next == count) {
                ++idle;
                return;
            }
            const std::size_t i = next++;
            held.unlock();

            Conversion conversion = run.conversion;
            // With fewer files than jobs, the jobs that no file takes are
            // shared out among the files' fills from the start.
            conversion.threads = 1;
            if (count < static_cast<std::size_t>(jobs)) {
                const std::size_t share = static_cast<std::size_t>(jobs) / count;
                conversion.threads = static_cast<int>(share + (i < static_cast<std::size_t>(jobs) % count ? 1 : 0));
            }
            conversion.loan = LendIdleThreads(idle);
            Streams streams = run.streams;
            streams.held = &work[i].lines;
            const std::ptrdiff_t before = sameOutputBefore[i];
            const auto writeTurn = [&, before]() {
                if (before < 0) return;
                std::unique_lock<std::mutex> waiting(lock);
                changed.wait(waiting, [&] { return done[static_cast<std::size_t>(before)] != 0; });
            };
            const bool converted = ConvertFile(names[i], run, streams, conversion, writeTurn);

            held.lock();
            work[i].converted = converted;
            done[i] = 1;
            if (outputsMeet) changed.notify_all();  // for the files waiting for their turn to write
            // The lines of every file done in order, by one thread at a time;
            // a file done meanwhile is printed by the thread that is printing.
            if (printing) continue;
            printing = true;
            for (std::size_t upTo; (upTo = PrintableUpTo(done, printed)) > printed;) {
                std::vector<std::pair<std::FILE*, std::string>> lines;
                for (; printed < upTo; ++printed) {
                    std::vector<std::pair<std::FILE*, std::string>>& own = work[printed].lines;
                    lines.insert(lines.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
                    own.clear();
                    allConverted = work[printed].converted && allConverted;
                }
                held.unlock();
                PrintHeldLines(lines);
                held.lock();
            }
            printing = false;
        }
    };
    // As many threads as the system gives, down to the calling thread alone.
    std::vector<std::thread> threads;
    for (int t = 1; t < jobs && static_cast<std::size_t>(t) < count; ++t) {
        if (!StartThread(threads, worker)) break;
    }
    worker();
    for (std::thread& thread : threads) thread.join();
    return allConverted;
}

// The depths of a list, as -d takes them: "4,8,24".
std::string ListOfDepths(const DepthList& depths)
{
    std::string text;
    for (int i = 0; i < depths.count; ++i) text += (i ? "," : "") + std::to_string(depths.depths[i]);
    return text;
}

// The value of a hex digit, or -1.
int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Reads a palette written out: "#RRGGBB" or "#RGB" entries, hex digits in
// either case, separated by commas alone, in the order of the table.
// Returns the problem, or "".
std::string ReadPaletteList(const std::string& list, FixedPalette& palette)
{
    ClearPalette(palette.colors);
    int entry = 0;
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        ++entry;
        const std::size_t digits = item.size() - 1;
        bool valid = !item.empty() && item[0] == '#' && (digits == 3 || digits == 6);
        for (std::size_t i = 1; valid && i < item.size(); ++i) valid = HexDigit(item[i]) >= 0;
        if (!valid) {
            return "entry " + std::to_string(entry) + " of the list, \"" + item +
                   "\", is not a color: each is #RRGGBB or #RGB, separated by commas alone";
        }
        unsigned rgb[3];
        for (int k = 0; k < 3; ++k) {
            rgb[k] = digits == 3 ? static_cast<unsigned>(HexDigit(item[1 + k]) * 17)
                                 : static_cast<unsigned>(HexDigit(item[1 + 2 * k]) * 16 + HexDigit(item[2 + 2 * k]));
        }
        const ColorKey key = MakeColorKey(rgb[0], rgb[1], rgb[2]);
        const int before = palette.colors.count;
        const int index = PaletteIndexOf(palette.colors, key, 256);
        if (index < 0) return "more than 256 colors in the list: a palette holds at most 256";
        if (palette.colors.count == before) {
            return "entry " + std::to_string(entry) + " of the list, \"" + item + "\", repeats entry " +
                   std::to_string(index + 1);
        }
        start = end + 1;
    }
    return "";
}

// Makes the palette that --palette names: "gray", a list of colors (it
// starts with "#"), or the colors of an image, read strictly.  At least one
// indexed depth of the list must take it.  Returns the problem for a usage
// error, or "".
std::string MakePalette(const Settings& settings, FixedPalette& palette)
{
    const char* name = settings.palette;
    palette.gray = std::strcmp(name, "gray") == 0;
    const bool list = name[0] == '#';
    if (list) {
        const std::string problem = ReadPaletteList(name, palette);
        if (!problem.empty()) return problem;
    }
    PpmLoadReport report;
    if (!palette.gray && !list && !LoadPaletteImage(name, settings.netpbm, palette, report)) {
        if (report.problem == PpmProblem::kTooManyColors) {
            return std::string(name) + ": more than 256 colors: a palette holds at most 256";
        }
        if (report.problem == PpmProblem::kShortRaster) {
            return std::string(name) + ": the file ends " + MissingPart(report) + " short of its raster";
        }
        return std::string(name) + ": " + LoadCause(report, name, false);
    }
    PaletteTable table;
    for (int i = 0; i < settings.depths.count; ++i) {
        const int depth = settings.depths.depths[i];
        if (RowKindFor(depth)->indexed && PaletteAtDepth(palette, depth, table)) return "";
    }
    if (palette.gray) return "gray needs an indexed depth (1, 4 or 8) in the list " + ListOfDepths(settings.depths);
    return std::string(list ? "the list" : name) + " has " + std::to_string(palette.colors.count) +
           " colors: no indexed depth in the list " + ListOfDepths(settings.depths) + " holds them";
}

// What is wrong with --colors and --dither as given, or "".
std::string ReductionProblem(const Settings& settings)
{
    if (settings.colors > 0 && settings.palette) {
        return "--colors and --palette cannot be used together: --colors chooses the colors for each image";
    }
    bool sixteen = false;
    for (int i = 0; i < settings.depths.count; ++i) sixteen = sixteen || settings.depths.depths[i] == 16;
    if (settings.dither && settings.colors == 0 && !settings.palette && !sixteen) {
        return "--dither needs --colors, --palette or 16 in the depths: the colors to reduce to";
    }
    if (settings.colors == 0) return "";
    for (int i = 0; i < settings.depths.count; ++i) {
        const int depth = settings.depths.depths[i];
        if (RowKindFor(depth)->indexed && (1 << depth) >= settings.colors) return "";
    }
    return "--colors " + std::to_string(settings.colors) + ": no depth in the list " + ListOfDepths(settings.depths) +
           " holds that many colors (1 bit holds 2, 4 bits 16, 8 bits 256)";
}

}  // namespace

ThreadLoan LendIdleThreads(std::atomic<int>& idle)
{
    ThreadLoan loan;
    loan.borrow = [](void* context) { return static_cast<std::atomic<int>*>(context)->exchange(0); };
    loan.giveBack = [](void* context, int count) { *static_cast<std::atomic<int>*>(context) += count; };
    loan.context = &idle;
    return loan;
}

std::string OutputNameFor(const char* inputPath, bool netpbm)
{
    std::size_t length = std::strlen(inputPath);
#ifdef _WIN32
    // Windows drops a name's trailing dots and spaces: a.ppm. is a.ppm.
    const std::size_t nameAt = LastComponentAt(inputPath);
    while (length > nameAt && (inputPath[length - 1] == '.' || inputPath[length - 1] == ' ')) --length;
#endif
    bool cut = EndsWith(inputPath, length, ".ppm");
    for (const char* extension : {".pgm", ".pbm", ".pnm", ".pam"}) cut = cut || (netpbm && EndsWith(inputPath, length, extension));
    if (cut) length -= 4;
    return std::string(inputPath, length) + ".bmp";
}

int PixconvMain(int argc, char** argv)
{
    if (argc <= 1) return PrintNoFileNamed();
    CommandLine line = ParseCommandLine(argc, argv);
    switch (line.action) {
    case CommandAction::kConvert: break;
    case CommandAction::kHelp: return PrintHelp(), 0;
    case CommandAction::kVersion: return PrintVersion(), 0;
    case CommandAction::kNoFile: return PrintNoFileNamed();
    case CommandAction::kUsageError: return PrintUsageError(line.problem);
    }

    const std::string mistaken = MistakenOption(line, [](const char* path) {
        FileIdentity identity;
        return IdentifyEntry(path, identity);
    });
    if (!mistaken.empty()) return PrintUsageError(mistaken);

    Run run;
    run.settings = line.settings;
    run.streams = {stdout, stderr};
    // The names after the wildcards, which Windows' shells leave to the
    // program; the checks of "-" below count only a "-" typed as such.
    std::vector<FileName> names;
#ifdef _WIN32
    for (const ExpandedName& name : ExpandWildcards(line.names)) names.push_back({name.name, name.found});
#else
    for (const std::string& name : line.names) names.push_back({name, false});
#endif
    const char* folder = run.settings.outputFolder;
    FileIdentity identity;
    if (folder && !IsFolder(folder)) {
        return PrintUsageError((IdentifyFile(folder, identity) ? "not a folder: " : "no such folder: ") +
                               std::string(folder));
    }
    FixedPalette palette;
    if (run.settings.palette) {
        const std::string problem = MakePalette(run.settings, palette);
        if (!problem.empty()) return PrintUsageError("--palette: " + problem);
        run.conversion.palette = &palette;
    }
    const std::string reduction = ReductionProblem(run.settings);
    if (!reduction.empty()) return PrintUsageError(reduction);
    ReductionRequest request;
    request.method = run.settings.method;
    request.colors = run.settings.colors;
    request.measure = run.settings.verbose;
    if (run.settings.colors > 0 || run.settings.dither) run.conversion.reduce = &request;
    run.conversion.depths = run.settings.depths;
    run.conversion.strict = run.settings.strict;
    run.conversion.netpbm = run.settings.netpbm;
    if (run.settings.flatten) run.conversion.background = run.settings.background;
    std::size_t fromStdin = 0;
    for (const FileName& name : names) fromStdin += !name.found && name.name == kStandardStreams;
    if (fromStdin > 1) return PrintUsageError("- (the standard input) may be named only once");
    // "-" among the files: the standard output carries its BMP.
    const bool pipeline = fromStdin == 1 && !run.settings.frames;
    if (pipeline && IsTerminal(stdout)) {
        return PrintUsageError("the standard output is a terminal: redirect it to a file or a pipe for the BMP of -");
    }
#ifdef _WIN32
    for (const FileName& name : names) {
        const char last = name.name.empty() ? 0 : name.name.back();
        run.namesMayMeet = run.namesMayMeet || last == '.' || last == ' ';
    }
#endif

    if (pipeline) {
        run.streams.progress = stderr;
        UseBinaryMode(stdout);
        ReportBrokenPipes();
    }
    // One file at a time as ever, its fill with every thread of -j; or
    // several at once.
    bool allConverted = true;
    const int jobs = run.settings.jobs;
    if (run.settings.frames) {
        // Inputs one after another, frames in order.
        run.conversion.netpbm = true;
        run.conversion.threads = jobs;
        run.framesMayMeet = names.size() > 1;
        for (const FileName& name : names) {
            allConverted = ConvertFrames(name, run, run.streams, run.conversion) && allConverted;
        }
    } else if (jobs <= 1 || names.size() <= 1) {
        run.conversion.threads = jobs;
        for (const FileName& name : names) {
            allConverted = ConvertFile(name, run, run.streams, run.conversion, nullptr) && allConverted;
        }
    } else {
        allConverted = ConvertAtOnce(names, run, jobs);
    }
    // A line about the whole run, after every file's (with --frames, every
    // image's).
    const std::size_t items = run.settings.frames ? run.frames : names.size();
    if (run.settings.verbose && items > 1) PrintSummary(items - run.failures, run.failures);
    return allConverted || !(run.settings.strict || pipeline) ? 0 : kFailedStatus;
}
