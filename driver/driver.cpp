#include "driver/driver.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "bitmap/bitmap_object.h"
#include "bmp/bmp_writer.h"
#include "driver/version.h"
#include "fileio/file_ops.h"
#include "ppm/ppm_reader.h"
#ifdef _WIN32
#include "driver/windows/wildcards.h"
#endif

namespace {

// The depths tried in turn; the first that holds the image exactly wins.
constexpr int kDepths[] = {4, 8, 24};

// The file name that stands for the standard input and output.
const char kStandardStreams[] = "-";

constexpr int kFailedStatus = 1;
constexpr int kUsageStatus = 2;

// What the options of a run ask for.
struct Settings {
    const char* outputFolder = nullptr;  // -o: where the BMP files go
    bool strict = false;                 // --strict: a failure makes the exit status 1
    bool quiet = false;                  // -q: lines only for files that fail
    bool verbose = false;                // -v: the cause of each failure
};

// One run of the program.
struct Run {
    Settings settings;
    // With -o: the outputs this run wrote, so that none is replaced by a
    // later input of the same name.
    std::set<FileIdentity> written;
};

// Where progress lines go: the standard output, or the standard error when
// the standard output carries a BMP.
std::FILE* progress = stdout;

// Prints and flushes at once, so that progress and the messages on the
// standard error appear in call order.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Print(std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
    std::fflush(stream);
}

char LowerAscii(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool EndsWithPpm(const char* name, std::size_t length)
{
    static const char kExtension[] = ".ppm";
    constexpr std::size_t kLength = sizeof kExtension - 1;
    if (length < kLength) return false;
    for (std::size_t i = 0; i < kLength; ++i) {
        if (LowerAscii(name[length - kLength + i]) != kExtension[i]) return false;
    }
    return true;
}

// The bytes as text between quotes, with anything but printable ASCII as \xNN.
std::string Quoted(const unsigned char* bytes, int length)
{
    std::string text = "\"";
    for (int i = 0; i < length; ++i) {
        char escaped[8];
        const bool plain = bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"' && bytes[i] != '\\';
        std::snprintf(escaped, sizeof escaped, plain ? "%c" : "\\x%02X", bytes[i]);
        text += escaped;
    }
    return text + "\"";
}

const char* FieldName(HeaderField field)
{
    switch (field) {
    case HeaderField::kWidth: return "width";
    case HeaderField::kHeight: return "height";
    case HeaderField::kMaxValue: return "maximum value";
    case HeaderField::kRaster: break;
    }
    return "raster";
}

// The size in bytes of a BMP file, or of its pixels alone, for an image of
// that size and depth with the color table the bitmap gets (2^depth entries
// up to 8 bits).  Cannot overflow: at most 2^31 rows of at most 6.5e9 bytes.
std::uint64_t BmpBytes(const PpmLoadReport& report, bool pixelsOnly)
{
    const std::uint64_t pixels = BmpStride(static_cast<std::uint64_t>(report.width), report.depth) *
                                 static_cast<std::uint64_t>(report.height);
    return pixelsOnly ? pixels : BmpHeadBytes(report.depth) + pixels;
}

// Why a file could not be loaded, as the -v line says it.
std::string LoadFailureCause(const std::string& name, const PpmLoadReport& report)
{
    char text[256];
    const char* netpbm[] = {"", "a plain-text PBM, black and white (P1)", "a plain-text PGM, grayscale (P2)",
                            "a plain-text PPM (P3)", "a binary PBM, black and white (P4)",
                            "a binary PGM, grayscale (P5)", "", "a PAM (P7)"};
    const bool fromStdin = name == kStandardStreams;
    switch (report.problem) {
    case PpmProblem::kCannotOpen:
    case PpmProblem::kReadError:
        if (fromStdin) return std::string("could not be read into a temporary file: ") + std::strerror(report.systemError);
        if (IsFolder(name.c_str())) return "is a folder";
        if (report.systemError == ENOENT) return "no such file";
        if (report.systemError == EACCES || report.systemError == EPERM) return "permission denied";
        if (report.problem == PpmProblem::kReadError) {
            return std::string("could not be read: ") + std::strerror(report.systemError);
        }
        return std::strerror(report.systemError);
    case PpmProblem::kEmpty:
        return fromStdin ? "the standard input is empty" : "the file is empty";
    case PpmProblem::kNotPpm:
        return "not a PPM image: it starts with " + Quoted(report.found, report.foundLength) +
               ", where a PPM image starts with \"P6\"";
    case PpmProblem::kOtherNetpbm:
        return std::string(netpbm[report.found[1] - '0']) + ": only binary PPM (P6) is supported";
    case PpmProblem::kEndsEarly:
        if (report.field == HeaderField::kRaster) return "the header ends early: no raster after the maximum value";
        return std::string("the header ends early, at the ") + FieldName(report.field);
    case PpmProblem::kNotANumber:
        return "the header is not valid: " + Quoted(report.found, report.foundLength) + " where the " +
               FieldName(report.field) + " should be a number";
    case PpmProblem::kNumberTooLarge:
        return std::string("a header number too large: the ") + FieldName(report.field) + " is above 2147483647";
    case PpmProblem::kTwoByteSamples:
        std::snprintf(text, sizeof text,
                      "samples of two bytes (maximum value %d, above 255) are not supported", report.maxValue);
        return text;
    case PpmProblem::kNoPixels:
        std::snprintf(text, sizeof text, "the image is %dx%d pixels: a BMP file needs a width and a height of 1 or more",
                      report.width, report.height);
        return text;
    case PpmProblem::kTooLargeForBmp:
        std::snprintf(text, sizeof text,
                      "too large for a BMP file: %dx%d pixels take %llu bytes at %d bits, over the format's "
                      "limit of 4 GiB (4294967295 bytes)",
                      report.width, report.height, static_cast<unsigned long long>(BmpBytes(report, false)),
                      report.depth);
        return text;
    case PpmProblem::kNoMemory:
        std::snprintf(text, sizeof text, "not enough memory for its %d-bit bitmap of %llu bytes", report.depth,
                      static_cast<unsigned long long>(BmpBytes(report, true)));
        return text;
    case PpmProblem::kNone:
    case PpmProblem::kTooManyColors:
        break;
    }
    return "could not be converted";
}

// Why an output could not be written, from errno, as the -v line says it.
std::string WriteFailureCause(int error)
{
    switch (error) {
    case ENOSPC: return "the disk is full";
    case ENOENT: return "the output folder does not exist";
    case EACCES:
    case EPERM: return "permission denied: the output folder is not writable";
    case EISDIR: return "is a folder";
    case EFBIG: return "too large for this file system or the file-size limit";
    default: return std::strerror(error);
    }
}

// Loads the image at the smallest depth that holds it, from the named file,
// or from `kept` (the standard input) when that is given.  `report` ends up
// with what the successful load found or, on failure, with the first cause
// that is not too many colors for a depth: every attempt fails alike but
// for that.  Messages of the reader are held in `held` when asked to.
HBITMAP LoadAtSmallestDepth(const char* path, std::FILE* kept, bool hold, PpmLoadReport& report, std::string& held)
{
    for (int depth : kDepths) {
        PpmLoadReport attempt;
        attempt.holdMessages = hold;
        HBITMAP bitmap = nullptr;
        if (!kept) {
            bitmap = LoadPpm(path, depth, &attempt);
        } else if (UniqueFile again = ReadAgain(kept)) {
            bitmap = LoadOpenedPpm(std::move(again), depth, &attempt);
        } else {
            attempt.problem = PpmProblem::kReadError;
            attempt.systemError = errno;
        }
        held += attempt.messages;
        if (bitmap || (report.problem == PpmProblem::kNone && attempt.problem != PpmProblem::kTooManyColors)) {
            report = attempt;
        }
        if (bitmap) return bitmap;
    }
    return nullptr;
}

// Writes the BMP of `path`, loaded, where it belongs and says so; false when
// it could not be written.
bool WriteOutput(HBITMAP bitmap, const char* path, Run& run)
{
    const Settings& settings = run.settings;
    const bool toStdout = std::strcmp(path, kStandardStreams) == 0;
    std::string outputName = toStdout ? kStandardStreams : OutputNameFor(path);
    if (settings.outputFolder && !toStdout) outputName = PathInFolder(settings.outputFolder, outputName);
    if (!settings.quiet) Print(progress, "Writing %s", outputName.c_str());

    // With an output folder, an output that this run wrote is not replaced.
    const bool remember = settings.outputFolder && !toStdout;
    FileIdentity identity;
    const bool writtenBefore = remember && IdentifyFile(outputName.c_str(), identity) && run.written.count(identity) > 0;
    int error = 0;
    bool saved = false;
    if (!writtenBefore) {
        saved = (toStdout ? WriteBmp(bitmap, stdout) : SaveBmp(bitmap, outputName.c_str())) == 0;
        error = errno;
    }
    if (saved && remember && IdentifyFile(outputName.c_str(), identity)) run.written.insert(identity);

    if (!saved) {
        if (settings.quiet) Print(progress, "Writing %s", outputName.c_str());
        Print(progress, "...ERROR WRITING FILE");
    }
    if (!settings.quiet || !saved) Print(progress, "\n");
    if (!saved && settings.verbose) {
        const std::string cause =
            writtenBefore ? "not replaced: written from an earlier file in this run" : WriteFailureCause(error);
        Print(stderr, "pixconv: %s: %s\n", outputName.c_str(), cause.c_str());
    }
    return saved;
}

// Converts one file; false when it could not be converted or written.
bool ConvertFile(const char* path, Run& run)
{
    const Settings& settings = run.settings;
    const bool fromStdin = std::strcmp(path, kStandardStreams) == 0;
    if (!settings.quiet) Print(progress, "Loading %s", path);

    UniqueFile kept;
    PpmLoadReport report;
    std::string held;
    UniqueBitmap bitmap;
    if (fromStdin && !(kept = KeepStandardInput())) {
        report.problem = PpmProblem::kCannotOpen;
        report.systemError = errno;
    } else {
        bitmap.reset(LoadAtSmallestDepth(path, kept.get(), settings.quiet || settings.verbose, report, held));
    }
    kept.reset();
    // Held messages go out where they would have appeared: after "Loading".
    if (settings.quiet && !bitmap) Print(progress, "Loading %s", path);
    if (!held.empty()) Print(stderr, "%s", held.c_str());
    // The reader's messages start a line instead of ending one; with -v the
    // last one is ended, so that every -v line stands on a line of its own.
    if (settings.verbose && !held.empty() && held.back() != '\n') Print(stderr, "\n");
    if (!bitmap) {
        Print(progress, "....Invalid PPM\n");
        if (settings.verbose) Print(stderr, "pixconv: %s: %s\n", path, LoadFailureCause(path, report).c_str());
        return false;
    }

    BITMAP bm{};
    GetObjectA(bitmap.get(), sizeof(BITMAP), &bm);
    if (!settings.quiet) {
        Print(progress, " (%dx%dx%d)\n", static_cast<int>(bm.bmWidth), static_cast<int>(bm.bmHeight),
              static_cast<int>(bm.bmBitsPixel));
    }
    if (settings.verbose && report.missingBytes > 0) {
        Print(stderr, "pixconv: %s: warning: the file ends %llu byte%s short of its raster; the missing pixels are white\n",
              path, static_cast<unsigned long long>(report.missingBytes), report.missingBytes == 1 ? "" : "s");
    }

    return WriteOutput(bitmap.get(), path, run);
}
const char kUsage[] = "Usage: pixconv file1.ppm [file2.ppm file3.ppm ...]\n";

const char kHelp[] =
    "\n"
    "Converts binary PPM images (P6) into BMP files at the smallest depth that\n"
    "holds their colors exactly: 4 bits for up to 16 distinct colors, 8 bits for\n"
    "up to 256, 24 bits otherwise.  Colors are never approximated.\n"
    "\n"
    "Each BMP is written beside its input: a final .ppm (in any case) becomes\n"
    ".bmp, any other name gets .bmp appended.  An existing file of that name is\n"
    "replaced only once the new one is complete.\n"
    "\n"
    "Progress goes to the standard output, one pair of lines per file:\n"
    "  Loading cat.ppm (200x150x8)\n"
    "  Writing cat.bmp\n"
    "A file that is not a valid PPM gives \"....Invalid PPM\", an output that\n"
    "cannot be written \"...ERROR WRITING FILE\"; the reasons (\"Cannot find\n"
    "x.ppm.\", \"Could not create bitmap.\") go to the standard error.  The\n"
    "files after a failed one are still converted.\n"
    "\n"
    "With options, which come before the first file name:\n"
    "  pixconv [-o DIR] [-q] [-v] [--strict] [--] file.ppm|- ...\n"
    "\n"
    "  -o DIR, --output-dir DIR, --output-dir=DIR\n"
    "                 write each BMP into the folder DIR instead of beside its\n"
    "                 input; two inputs of the same name: the later one fails\n"
    "  --strict       exit status 1 when any file could not be converted or\n"
    "                 written\n"
    "  -q, --quiet    print lines only for files that fail\n"
    "  -v, --verbose  after a file fails, print its cause on the standard error:\n"
    "                 \"pixconv: NAME: CAUSE\"; warn of a file shorter than its\n"
    "                 header says\n"
    "  --             end of the options: every later argument is a file name\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "The file name - reads the PPM from the standard input and writes its BMP to\n"
    "the standard output, which then carries nothing else (progress goes to the\n"
    "standard error); a failure then makes the exit status 1 even without\n"
    "--strict.  A file named - is ./-.\n"
    "\n"
    "Exit status: 0 once every file named was processed, whatever became of\n"
    "each (with --strict or -: only when all were converted, 1 otherwise);\n"
    "2 for a wrong option; -1 (255 in a POSIX shell) when no file is named.\n";

int NoFileNamed()
{
    Print(stderr, "%s", kUsage);
    return -1;
}

int UsageError(const std::string& problem)
{
    Print(stderr, "pixconv: %s\n%s", problem.c_str(), kUsage);
    return kUsageStatus;
}

}  // namespace

std::string OutputNameFor(const char* inputPath)
{
    std::size_t length = std::strlen(inputPath);
    if (EndsWithPpm(inputPath, length)) length -= 4;
    return std::string(inputPath, length) + ".bmp";
}

int PixconvMain(int argc, char** argv)
{
    progress = stdout;
    if (argc <= 1) return NoFileNamed();

    // Options only at the start, in exactly these spellings: the first other
    // argument starts the file names, and every later argument is one.
    Run run;
    Settings& settings = run.settings;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--") {
            ++first;
            break;
        }
        if (arg == "--version") {
            Print(progress, "pixconv %s\n", PIXCONV_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            Print(progress, "%s%s", kUsage, kHelp);
            return 0;
        }
        if (arg == "--strict") {
            settings.strict = true;
        } else if (arg == "-q" || arg == "--quiet") {
            settings.quiet = true;
        } else if (arg == "-v" || arg == "--verbose") {
            settings.verbose = true;
        } else if (arg == "-o" || arg == "--output-dir") {
            if (first + 1 == argc) return UsageError(arg + " needs a folder");
            settings.outputFolder = argv[++first];
        } else if (arg.compare(0, 13, "--output-dir=") == 0) {
            settings.outputFolder = argv[first] + 13;
        } else {
            break;
        }
    }
    std::vector<std::string> names(argv + first, argv + argc);
    if (names.empty()) return NoFileNamed();

    const char* folder = settings.outputFolder;
    FileIdentity identity;
    if (folder && !IsFolder(folder)) {
        return UsageError((IdentifyFile(folder, identity) ? "not a folder: " : "no such folder: ") + std::string(folder));
    }
    std::size_t fromStdin = 0;
    for (const std::string& name : names) fromStdin += name == kStandardStreams;
    if (fromStdin > 1) return UsageError("- (the standard input) may be named only once");
    // "-" among the files: the standard output carries its BMP.
    const bool pipeline = fromStdin == 1;
    if (pipeline && IsTerminal(stdout)) {
        return UsageError("the standard output is a terminal: redirect it to a file or a pipe for the BMP of -");
    }
#ifdef _WIN32
    names = ExpandWildcards(names);
#endif

    if (pipeline) {
        progress = stderr;
        UseBinaryMode(stdout);
        ReportBrokenPipes();
    }
    bool allConverted = true;
    for (const std::string& name : names) allConverted = ConvertFile(name.c_str(), run) && allConverted;
    return allConverted || !(settings.strict || pipeline) ? 0 : kFailedStatus;
}
