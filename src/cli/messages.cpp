/*
 * Formats everything the command line prints: each file's progress lines, the -v reasons on the
 * error stream, and the usage, help, version and summary texts. Every print goes through Print. It
 * either writes and flushes at once, or appends the stream and text to streams.held when the run
 * holds lines. PrintHeldLines later writes the held lines in their order, joining neighbours that
 * share a stream. PrintFileLines is called once per stage of a file, and one progress line is
 * split across two stages: "Loading name" at kLoading, then its dimensions at kLoaded.
 */
#include "cli/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "cli/version.h"
#include "files/file_ops.h"
#ifdef _WIN32
#include "cli/windows/console.h"
#endif

namespace {

// The help introduction quotes this line word for word, so the two texts must change together.
const char kUsage[] = "Usage: pixconv file1.ppm [file2.ppm file3.ppm ...]\n";

// Comes after the usage synopsis and before the option list from OptionsHelp, so it ends on a
// blank line that opens that list.
const char kHelpIntroduction[] =
    "\n"
    "Converts binary PPM images (P6) into BMP files at the smallest depth that\n"
    "holds their colors exactly: 4 bits for up to 16 distinct colors, 8 bits for\n"
    "up to 256, 24 bits otherwise.  Colors are never approximated unless\n"
    "--colors or --dither asks for it.  With --netpbm it reads every Netpbm\n"
    "image; -d and --palette fit the BMP to the program that reads it.\n"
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
    "files after a failed one are still converted.  Without a file name, pixconv\n"
    "prints \"Usage: pixconv file1.ppm [file2.ppm file3.ppm ...]\" and exits with -1.\n"
    "\n"
    "Options come before the first file name, in exactly these spellings; -qv\n"
    "bundles -q and -v, and the last letter of a bundle may take a value:\n"
    "\n";

// The exit statuses this text states must match kUsageStatus and the -1 of PrintNoFileNamed.
const char kHelpConclusion[] =
    "\n"
    "The file name - reads the PPM from the standard input and writes its BMP to\n"
    "the standard output, which then carries nothing else (progress goes to the\n"
    "standard error); a failure then makes the exit status 1 even without\n"
    "--strict.  A file named - is ./-.  The standard input, and a pipe named as\n"
    "a file, are kept in a temporary file up to the end of the image's raster\n"
    "and 64 KiB more, and read from there.\n"
    "\n"
    "Exit status: 0 once every file named was processed, whatever became of\n"
    "each (with --strict or -: only when all were converted, 1 otherwise);\n"
    "2 for a wrong option; -1 (255 in a POSIX shell) when no file is named.\n"
    "\n"
    "Examples:\n"
    "  pixconv -d 1,24 frame.ppm               e-paper: 1 bit, black at index 0\n"
    "  pixconv -d 4 --palette='#fff,#000,#f00' panel.ppm\n"
    "                                          a three-color panel's own order\n"
    "  pixconv -d 24 icon.ppm                  a reader of 24-bit files only\n"
    "  pixconv --netpbm render.ppm             a ray tracer's plain P3\n"
    "  pixconv -j 0 -q -o out photos/*.ppm     a batch on every core, into out/\n"
    "  pnmscale 0.5 big.ppm | pixconv - > small.bmp\n"
    "                                          in a pipeline\n";

// PrintUsageError returns this for a wrong option, which keeps it apart from the -1 returned when
// no file is named.
constexpr int kUsageStatus = 2;

// Writes and flushes at once, so that the two streams appear in call order.
// On a Windows console, through its wide-character API.
void Write(std::FILE* stream, const std::string& text)
{
#ifdef _WIN32
    // A true result means the console took the text, so the byte write and flush below are
    // skipped.
    if (WriteToConsole(stream, text)) return;
#endif
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

#if defined(__GNUC__)
// Lets GCC-compatible compilers check each caller's format string against its arguments. The
// argument index is 0 because the arguments arrive as a va_list.
__attribute__((format(printf, 1, 0)))
#endif
std::string Format(const char* format, std::va_list args)
{
    std::va_list measure;
    // vsnprintf consumes a va_list, so the measuring pass uses a copy and args stays usable for
    // the real pass.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative result (an encoding error) or zero gives an empty string and skips the second
    // pass. The size + 1 passed there lets the terminating NUL land on the string's own
    // terminator.
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Print(std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    Write(stream, Format(format, args));
    va_end(args);
}

// The same for one of a run's streams, or its place among the held lines.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void Print(const Streams& streams, std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    // Held text is kept with its stream and printed later by PrintHeldLines, in call order, so the
    // lines of files finished out of order are not interleaved.
    if (streams.held) {
        streams.held->emplace_back(stream, std::move(text));
    } else {
        Write(stream, text);
    }
}

// Why an output could not be written, as the -v line says it.
std::string WriteFailureCause(const FileReport& file)
{
    // This is checked before writeError: an output already written by an earlier file in this run
    // is reported that way, whatever error code is set.
    if (file.writtenBefore) return "not replaced: written from an earlier file in this run";
    switch (file.writeError) {
    case ENOSPC: return "the disk is full";
    case ENOENT: return "the output folder does not exist";
    case EACCES:
    case EPERM:
    case EROFS: {
        // WhyNotReplaced may give a more precise reason for a permission or read-only error. An
        // empty answer falls back to a general reason, and EROFS keeps the system's own text.
        const std::string why = WhyNotReplaced(file.outputName.c_str());
        if (!why.empty()) return "permission denied: " + why;
        return file.writeError == EROFS ? std::strerror(EROFS) : "permission denied: the output folder is not writable";
    }
    case EBUSY: return "the output file is in use by another program";
    case EISDIR: return "is a folder";
    case EFBIG: return "too large for this file system or the file-size limit";
    default: return std::strerror(file.writeError);
    }
}

// The reader's messages, held during the load.  They start a line instead of
// ending one; with -v the last one is ended, so that every -v line stands
// on a line of its own.
void PrintReaderMessages(const FileReport& file, const Settings& settings, const Streams& streams)
{
    const std::string& held = file.load.messages;
    // Nothing held prints nothing, and this also guards the back() call below against an empty
    // string.
    if (held.empty()) return;
    Print(streams, streams.errors, "%s", held.c_str());
    if (settings.verbose && held.back() != '\n') Print(streams, streams.errors, "\n");
}

void PrintLoaded(const FileReport& file, const Settings& settings, const Streams& streams)
{
    const char* path = file.path.c_str();
    // -q prints nothing for a file that converts, all of it for one that fails.
    if (settings.quiet && !file.loaded) Print(streams, streams.progress, "Loading %s", path);
    PrintReaderMessages(file, settings, streams);
    // A failed load ends the file's lines here. The open "Loading" text is closed with the invalid
    // marker, and with -v the reason follows on the error stream.
    if (!file.loaded) {
        Print(streams, streams.progress, "....Invalid PPM\n");
        if (settings.verbose) {
            Print(streams, streams.errors, "pixconv: %s: %s\n", path,
                  LoadCause(file.load, path, file.standardInput).c_str());
        }
        return;
    }
    // Completes the "Loading cat.ppm" from kLoading into "Loading cat.ppm (200x150x8)", newline
    // included.
    if (!settings.quiet) Print(streams, streams.progress, " (%dx%dx%d)\n", file.width, file.height, file.depth);
    if (!settings.verbose) return;
    // At depth 16 a reduction is reported by its format, and at other depths by the color counts
    // and the mean error.
    if (file.load.reduced && file.depth == 16) {
        Print(streams, streams.errors, "pixconv: %s: reduced to the colors of 16 bits (RGB565)\n", path);
    } else if (file.load.reduced) {
        Print(streams, streams.errors, "pixconv: %s: reduced from %llu colors to %d, mean error dE %.1f\n", path,
              static_cast<unsigned long long>(file.load.colorsBefore), file.load.colors, file.load.meanDelta);
    }
    // Either shortfall, bytes or samples, gives the warning, and MissingPart says which.
    if (file.load.missingBytes > 0 || file.load.missingSamples > 0) {
        Print(streams, streams.errors, "pixconv: %s: warning: the file ends %s short of its raster; the missing pixels are white\n",
              path, MissingPart(file.load).c_str());
    }
    if (file.load.moreImages) {
        Print(streams, streams.errors, "pixconv: %s: more images follow; --frames converts them\n", path);
    }
    if (file.load.rounded > 0) {
        Print(streams, streams.errors,
              "pixconv: %s: warning: %llu sample%s of maximum value %d did not map exactly to 0 to 255 and %s "
              "rounded\n",
              path, static_cast<unsigned long long>(file.load.rounded), file.load.rounded == 1 ? "" : "s",
              static_cast<int>(file.load.maxValue), file.load.rounded == 1 ? "was" : "were");
    }
}

void PrintWritten(const FileReport& file, const Settings& settings, const Streams& streams)
{
    // Under -q the Writing text was never printed, so a failure prints it first and the error
    // marker continues the same line.
    if (!file.written) {
        if (settings.quiet) Print(streams, streams.progress, "Writing %s", file.outputName.c_str());
        Print(streams, streams.progress, "...ERROR WRITING FILE");
    }
    // The line is ended unless -q applies to a successful file, so a quiet success prints no
    // progress at all.
    if (!settings.quiet || !file.written) Print(streams, streams.progress, "\n");
    if (!file.written && settings.verbose) {
        Print(streams, streams.errors, "pixconv: %s: %s\n", file.outputName.c_str(), WriteFailureCause(file).c_str());
    }
    // Run-length encoding, measured against the plain file; it is written
    // even where it is larger, as asked.
    if (file.encodedBytes > 0) {
        const auto encoded = static_cast<unsigned long long>(file.encodedBytes);
        const auto plain = static_cast<unsigned long long>(file.plainBytes);
        if (encoded > plain) {
            Print(streams, streams.errors, "pixconv: %s: warning: run-length encoded in %llu bytes, more than the %llu "
                  "bytes of the file without it\n", file.path.c_str(), encoded, plain);
        } else {
            // The percentage rounds to the nearest whole number: 480 bytes against 1000 gives
            // (48000 + 500) / 1000 = 48.
            Print(streams, streams.errors, "pixconv: %s: run-length encoded in %llu bytes, %llu%% of the %llu bytes "
                  "of the file without it\n", file.path.c_str(), encoded, (encoded * 100 + plain / 2) / plain, plain);
        }
    }
    // A fixed palette that missed a color, where a deeper depth took the image.
    if (file.written && settings.verbose && file.load.missedDepth > 0) {
        // As the shifts read it, the key holds red in its low byte, then green, then blue, and the
        // format prints them in that order.
        const ColorKey color = file.load.refusedColor;
        Print(streams, streams.errors, "pixconv: %s: written at %d bits: the color #%02X%02X%02X, first at (%lld, %lld), "
              "is not in the palette\n", file.path.c_str(), file.depth, color & 0xFF, color >> 8 & 0xFF, color >> 16 & 0xFF,
              static_cast<long long>(file.load.refusedX), static_cast<long long>(file.load.refusedY));
    }
}

// The usage line with every option, "PREFIX [-o DIR] ... file.ppm|- ...",
// broken between two items where it would pass 79 columns, the next line
// lined up under the first item.
std::string UsageWithOptions(const std::string& prefix)
{
    std::vector<std::string> items = OptionsSynopsisItems();
    items.push_back("file.ppm|- ...");
    std::string text = prefix;
    std::size_t lineStart = 0;
    for (const std::string& item : items) {
        // Breaks before an item when the current line, plus a space and the item, would pass 79
        // columns. lineStart then marks the new line's first character, just after the newline,
        // and the indent equals the prefix's length.
        if (text.size() - lineStart + 1 + item.size() > 79) {
            lineStart = text.size() + 1;
            text += "\n" + std::string(prefix.size(), ' ');
        }
        text += " " + item;
    }
    return text + "\n";
}

}  // namespace

// Called once per stage, in order, for each file. The kLoading and kWriting texts carry no
// newline, and the kLoaded and kWritten handlers end those lines, or leave them unprinted under
// -q.
void PrintFileLines(FileStage stage, const FileReport& file, const Settings& settings, const Streams& streams)
{
    switch (stage) {
    case FileStage::kLoading:
        if (!settings.quiet) Print(streams, streams.progress, "Loading %s", file.path.c_str());
        break;
    case FileStage::kLoaded:
        PrintLoaded(file, settings, streams);
        break;
    case FileStage::kWriting:
        if (!settings.quiet) Print(streams, streams.progress, "Writing %s", file.outputName.c_str());
        break;
    case FileStage::kWritten:
        PrintWritten(file, settings, streams);
        break;
    }
}

void PrintHeldLines(const std::vector<std::pair<std::FILE*, std::string>>& lines)
{
    // The lines for one stream in a row go out in one write; where the
    // stream changes, the earlier ones are flushed first, as they were held.
    for (std::size_t i = 0; i < lines.size();) {
        std::FILE* stream = lines[i].first;
        std::string text;
        for (; i < lines.size() && lines[i].first == stream; ++i) text += lines[i].second;
        Write(stream, text);
    }
}

int PrintNoFileNamed()
{
    // Only the bare usage line, without the option synopsis, goes to the standard error.
    Print(stderr, "%s", kUsage);
    return -1;
}

int PrintUsageError(const std::string& problem)
{
    // Prints the problem, then the full wrapped synopsis, then a pointer to --help, all on the
    // standard error.
    Print(stderr, "pixconv: %s\n%sTry 'pixconv --help'.\n", problem.c_str(), UsageWithOptions("Usage: pixconv").c_str());
    return kUsageStatus;
}

// Adds a hint at the option that reads or accepts the file, for the problems that such an option
// lifts.
std::string LoadCause(const PpmLoadReport& report, const char* path, bool standardInput)
{
    const std::string cause = DescribeLoadProblem(report, path, standardInput);
    switch (report.problem) {
    case PpmProblem::kOtherNetpbm:
        return cause + " (--netpbm reads it)";
    case PpmProblem::kTwoByteSamples:
        return cause + " (--netpbm reads them)";
    case PpmProblem::kShortRaster:
    case PpmProblem::kRounded:
        return cause + " (--strict)";
    default:
        return cause;
    }
}

void PrintSummary(std::size_t converted, std::size_t failed)
{
    // The casts to unsigned long long keep %llu correct whatever the width of size_t.
    Print(stderr, "%llu converted, %llu failed\n", static_cast<unsigned long long>(converted),
          static_cast<unsigned long long>(failed));
}

void PrintHelp()
{
    // Help goes to the standard output in this order: synopsis, introduction, options, conclusion.
    Print(stdout, "%s%s%s%s", UsageWithOptions("Usage: pixconv").c_str(), kHelpIntroduction, OptionsHelp().c_str(),
          kHelpConclusion);
}

void PrintVersion()
{
    Print(stdout, "pixconv %s\n", PIXCONV_VERSION);
}
