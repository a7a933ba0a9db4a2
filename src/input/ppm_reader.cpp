#include "input/ppm_reader.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include "input/fills.h"
#include "input/frames.h"
#include "input/raster_input.h"

namespace {

constexpr std::int32_t kLargestNumber = 2147483647;
constexpr std::int32_t kLargestMaxValue = 255;

// The input stream's buffer: large enough for few system calls, small enough
// to come from the heap's reused memory rather than fresh pages on each of
// the three attempts.
constexpr std::size_t kReadBufferBytes = 64 * 1024;

// The smallest raster that is filled in bands where threads are free: below
// it, starting a thread and opening the file again cost more than they save.
constexpr std::uint64_t kBandsFrom = std::uint64_t{8} << 20;

bool IsDigit(int ch) { return ch >= '0' && ch <= '9'; }

// Whitespace in the C locale's sense.
bool IsHeaderSpace(int ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// What the skip after the maximum value passes over.
bool IsSeparator(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

bool IsLineEnd(int ch) { return ch == '\n' || ch == '\r'; }

// Prints one of the reader's messages to the standard error, flushed, or
// keeps it in the report when the report asks for that.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Message(PpmLoadReport* report, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    if (report && report->holdMessages) {
        // As long as it comes out: a path may be thousands of bytes.
        std::va_list measure;
        va_copy(measure, args);
        const int length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (length > 0) {
            std::string text(static_cast<std::size_t>(length), '\0');
            std::vsnprintf(text.data(), text.size() + 1, format, args);
            report->messages += text;
        }
    } else {
        std::vfprintf(stderr, format, args);
        std::fflush(stderr);
    }
    va_end(args);
}

// What a file starts with when its magic is not "P6": another kind of
// Netpbm file, or something else; the first bytes go into the report.
bool FailOnMagic(std::FILE* stream, const unsigned char* magic, std::size_t got, PpmLoadReport* report)
{
    if (!report) return false;
    if (got == 0) return std::ferror(stream) ? FailToReadLoad(stream, report) : FailLoad(report, PpmProblem::kEmpty);
    std::memcpy(report->found, magic, got);
    report->foundLength = static_cast<int>(got);
    if (got == 2) report->foundLength += static_cast<int>(std::fread(report->found + 2, 1, 2, stream));
    const bool netpbm = got == 2 && magic[0] == 'P' && std::strchr("123457", magic[1]) && magic[1] != 0;
    return FailLoad(report, netpbm ? PpmProblem::kOtherNetpbm : PpmProblem::kNotPpm);
}

// The skip after the maximum value when the raster's length is unknown or the
// file is short: every space, tab, line end and comment, up to a character
// that must then be the first raster byte.
bool SkipSeparator(std::FILE* stream)
{
    int ch = 0;
    do {
        if (!ReadHeaderChar(stream, ch)) return false;
    } while (IsSeparator(ch));
    return std::ungetc(ch, stream) != EOF;
}

// The skip on a regular file that holds the whole raster: it stops as soon as
// only `rasterBytes` are left, and a comment that would reach into those
// bytes is not a comment but the start of the raster.
bool SkipSeparatorBounded(std::FILE* stream, std::uint64_t bytesLeft, std::uint64_t rasterBytes)
{
    while (bytesLeft > rasterBytes) {
        int ch = std::getc(stream);
        if (ch == EOF) return false;
        --bytesLeft;
        if (IsSeparator(ch)) continue;
        if (ch != '#') return std::ungetc(ch, stream) != EOF;

        std::int64_t commentBytes = 1;
        bool ended = false;
        while (!ended && bytesLeft > rasterBytes) {
            ch = std::getc(stream);
            if (ch == EOF) return false;
            --bytesLeft;
            ++commentBytes;
            ended = IsLineEnd(ch);
        }
        if (!ended) return SeekFromCurrent(stream, -commentBytes);
    }
    return true;
}

// Reads what is left of a Netpbm raster, to learn whether it is valid.
void ReadRestOfRaster(NetpbmRaster& raster)
{
    const std::uint64_t width = static_cast<std::uint64_t>(raster.header.width);
    const std::uint64_t total = width * static_cast<std::uint64_t>(raster.header.height);
    std::vector<unsigned char> block(3 * static_cast<std::size_t>(kRasterBlockPixels));
    while (raster.problem == PpmProblem::kNone && !raster.ended && raster.pixel < total) {
        const std::uint64_t inRow = width - raster.pixel % width;
        const std::int64_t count = static_cast<std::int64_t>(std::min<std::uint64_t>(kRasterBlockPixels, inRow));
        if (!ReadNetpbmPixels(raster, block.data(), count)) break;
    }
}

// Whether the Netpbm image that `stream` holds is valid to its last sample,
// read without a bitmap; false, with the report saying why, when it is not.
// For an image that every depth refused for its colors: a sample further on
// may make the file invalid, and that is then the cause.
bool NetpbmRasterIsValid(UniqueFile stream, PpmLoadReport& report, const unsigned char* background)
{
    NetpbmHeader header;
    if (!ReadNetpbmHeader(stream.get(), header, nullptr) || IsPlainRgb(header)) return true;
    NetpbmRaster raster;
    StartNetpbmRaster(raster, stream.get(), header);
    raster.background = background;
    ReadRestOfRaster(raster);
    return raster.problem == PpmProblem::kNone || CheckNetpbmRaster(raster, LoadOptions{}, &report);
}

// The bands of a raster filled at once: each band's first file row (and
// one past the last row), and its reader, which reads the load's one file
// at the band's own offsets.
struct Bands {
    std::vector<std::int32_t> firstRows;
    std::vector<OffsetInput> inputs;
    std::vector<RasterReader> readers;
};

// Makes the bands: as many as the options allow, of rows about alike, each
// reader at its band's first row; none where the memory for their buffers
// or the stream's position cannot be had.
void MakeBands(Bands& bands, std::FILE* stream, const LoadOptions& options, std::int32_t width, std::int32_t height)
{
    const int count = static_cast<int>(std::min<std::int64_t>(options.bands, height));
    std::int64_t rasterAt = 0;
    if (count < 2 || !StreamPosition(stream, rasterAt)) return;
    std::vector<OffsetInput> inputs(static_cast<std::size_t>(count));
    std::vector<std::int32_t> firstRows;
    for (int k = 0; k < count; ++k) {
        const std::int32_t first = static_cast<std::int32_t>(std::int64_t{height} * k / count);
        OffsetInput& input = inputs[static_cast<std::size_t>(k)];
        input.file = stream;
        input.offset = static_cast<std::uint64_t>(rasterAt) + static_cast<std::uint64_t>(first) * width * 3;
        input.buffer.reset(new (std::nothrow) unsigned char[kReadBufferBytes]);
        if (!input.buffer) return;
        firstRows.push_back(first);
    }
    firstRows.push_back(height);
    bands.inputs = std::move(inputs);
    for (OffsetInput& input : bands.inputs) bands.readers.push_back(RasterReader{stream, nullptr, &input});
    bands.firstRows = std::move(firstRows);
}

}  // namespace

// Opens the file at `path` (or at `openAs`, where set) for a load.  A
// terminal is no file: reading it would wait for keys.  Where it cannot be
// opened, says so as the load does and returns null.
UniqueFile OpenToLoad(const char* path, const char* openAs, PpmLoadReport* report)
{
    UniqueFile file(OpenInput(openAs ? openAs : path));
    if (file && !IsTerminal(file.get())) return file;
    if (report) report->systemError = errno;
    FailLoad(report, file ? PpmProblem::kTerminal : PpmProblem::kCannotOpen);
    Message(report, "\nCannot find %s.", path);
    return nullptr;
}

// After a Netpbm raster was read: false, with the report saying why, when
// it proved not valid, or with `strict` ran short or was rounded.
bool CheckNetpbmRaster(const NetpbmRaster& raster, const LoadOptions& options, PpmLoadReport* report)
{
    const NetpbmHeader& header = raster.header;
    if (report) {
        report->rounded = raster.rounded;
        if (header.plain && raster.ended) report->missingSamples = header.samples - raster.samplesRead;
    }
    if (raster.problem != PpmProblem::kNone) {
        if (report) {
            report->sample = raster.found;
            report->found[0] = static_cast<unsigned char>(raster.found);
            report->foundLength = 1;
            report->refusedX = static_cast<std::int64_t>(raster.pixel % static_cast<std::uint64_t>(header.width));
            report->refusedY = static_cast<std::int64_t>(raster.pixel / static_cast<std::uint64_t>(header.width));
        }
        return FailLoad(report, raster.problem);
    }
    if ((options.strict || options.wholeRaster) && header.plain && raster.ended) {
        return FailLoad(report, PpmProblem::kShortRaster);
    }
    if (options.strict && raster.rounded > 0) return FailLoad(report, PpmProblem::kRounded);
    return true;
}

std::size_t ReadOffsetBytes(OffsetInput& input, unsigned char* out, std::size_t count)
{
    std::size_t got = 0;
    while (got < count && input.error == 0) {
        if (input.at < input.end) {
            const std::size_t taken = std::min(count - got, input.end - input.at);
            std::memcpy(out + got, input.buffer.get() + input.at, taken);
            input.at += taken;
            got += taken;
            continue;
        }
        // Whole buffers go straight to `out`; the rest through the buffer.
        const bool direct = count - got >= kReadBufferBytes;
        unsigned char* into = direct ? out + got : input.buffer.get();
        const std::int64_t read = ReadFileAt(input.file, into, direct ? count - got : kReadBufferBytes, input.offset);
        if (read <= 0) {
            if (read < 0) input.error = errno;
            break;
        }
        input.offset += static_cast<std::uint64_t>(read);
        if (direct) {
            got += static_cast<std::size_t>(read);
        } else {
            input.at = 0;
            input.end = static_cast<std::size_t>(read);
        }
    }
    if (got < count) std::memset(out + got, 0xFF, count - got);
    return got;
}

bool FailToReadLoad(std::FILE* stream, PpmLoadReport* report)
{
    if (report && std::ferror(stream)) report->systemError = errno;
    return FailLoad(report, std::ferror(stream) ? PpmProblem::kReadError : PpmProblem::kEndsEarly);
}

bool ReadHeaderChar(std::FILE* stream, int& ch)
{
    int byte = std::getc(stream);
    if (byte == '#') {
        do {
            byte = std::getc(stream);
        } while (byte != EOF && !IsLineEnd(byte));
    }
    if (byte == EOF) return false;
    ch = byte;
    return true;
}

bool ReadHeaderNumber(std::FILE* stream, std::int32_t& value, PpmLoadReport* report)
{
    int ch = 0;
    do {
        if (!ReadHeaderChar(stream, ch)) return FailToReadLoad(stream, report);
    } while (IsHeaderSpace(ch));
    if (!IsDigit(ch)) {
        if (report) {
            report->found[0] = static_cast<unsigned char>(ch);
            report->foundLength = 1;
        }
        return FailLoad(report, PpmProblem::kNotANumber);
    }

    return ReadHeaderDigits(stream, ch, value, report);
}

bool ReadHeaderDigits(std::FILE* stream, int ch, std::int32_t& value, PpmLoadReport* report)
{
    std::int32_t number = 0;
    do {
        const int digit = ch - '0';
        if (number > (kLargestNumber - digit) / 10) return FailLoad(report, PpmProblem::kNumberTooLarge);
        number = number * 10 + digit;
        if (!ReadHeaderChar(stream, ch)) return FailToReadLoad(stream, report);
    } while (IsDigit(ch));
    value = number;
    return true;
}

bool ReadPpmNumbers(std::FILE* stream, std::int32_t& width, std::int32_t& height, std::int32_t& maxValue,
                    PpmLoadReport* report)
{
    unsigned char magic[2];
    const std::size_t got = std::fread(magic, 1, 2, stream);
    if (got != 2 || magic[0] != 'P' || magic[1] != '6') return FailOnMagic(stream, magic, got, report);

    // Each number goes into the report as soon as it is read, so that a
    // failure further on can name the ones before it.
    const struct {
        HeaderField field;
        std::int32_t& value;
        std::int32_t PpmLoadReport::*reported;
    } numbers[] = {{HeaderField::kWidth, width, &PpmLoadReport::width},
                   {HeaderField::kHeight, height, &PpmLoadReport::height},
                   {HeaderField::kMaxValue, maxValue, &PpmLoadReport::maxValue}};
    for (const auto& number : numbers) {
        if (report) report->field = number.field;
        if (!ReadHeaderNumber(stream, number.value, report)) return false;
        if (report) report->*number.reported = number.value;
    }
    return true;
}

bool ReadPpmHeader(std::FILE* stream, std::int32_t& width, std::int32_t& height,
                   std::int32_t& maxValue, PpmLoadReport* report)
{
    if (!ReadPpmNumbers(stream, width, height, maxValue, report)) return false;
    if (maxValue > kLargestMaxValue) return FailLoad(report, PpmProblem::kTwoByteSamples);

    if (report) report->field = HeaderField::kRaster;
    const std::uint64_t rasterBytes =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3;
    std::uint64_t bytesLeft = 0;
    const bool skipped = rasterBytes > 0 && BytesLeftInRegularFile(stream, bytesLeft) && bytesLeft >= rasterBytes
                             ? SkipSeparatorBounded(stream, bytesLeft, rasterBytes)
                             : SkipSeparator(stream);
    return skipped || FailToReadLoad(stream, report);
}

HBITMAP CreateImageBitmap(std::int32_t width, std::int32_t height, int depth, const LoadOptions& limits,
                          PpmLoadReport* report, void** pixels)
{
    // The caller's limits, before anything is allocated.
    const std::uint64_t pixelCount = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t bitmapBytes = BmpStride(static_cast<std::uint64_t>(width), depth) * static_cast<std::uint64_t>(height);
    if ((limits.maxPixels && pixelCount > limits.maxPixels) || (limits.maxBytes && bitmapBytes > limits.maxBytes)) {
        return FailLoad(report, PpmProblem::kOverLimit), nullptr;
    }
    // The header and what follows it: one color entry at the indexed
    // depths, the red, green and blue masks at 16 bits (RGB565) and 32
    // (blue, green, red, alpha bytes).
    struct {
        BITMAPINFOHEADER bmiHeader;
        DWORD follows[3];
    } info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // positive: rows are stored bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(depth);
    if (depth == 16 || depth == 32) {
        const std::uint32_t* masks = depth == 16 ? kRgb565Masks : kBgraMasks;
        info.bmiHeader.biCompression = BI_BITFIELDS;
        info.follows[0] = masks[0];
        info.follows[1] = masks[1];
        info.follows[2] = masks[2];
    } else {
        info.bmiHeader.biClrUsed = 1;
        info.bmiHeader.biClrImportant = 1;
    }
    // A bitmap that no BMP file could hold is refused here as well, whatever
    // the bitmap object would accept, so the next depth gets its chance.
    const bool fits = FitsInBmpFile(width, height, depth);
    HBITMAP bitmap = fits ? CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                             pixels, nullptr, 0)
                          : nullptr;
    if (!bitmap) {
        FailLoad(report, width == 0 || height == 0 ? PpmProblem::kNoPixels
                     : fits                    ? PpmProblem::kNoMemory
                                               : PpmProblem::kTooLargeForBmp);
    }
    return bitmap;
}

HBITMAP LoadPpm(const char* path, int depth, PpmLoadReport* report, const LoadOptions& options)
{
    UniqueFile file = OpenToLoad(path, options.openAs, report);
    return file ? LoadOpenedPpm(std::move(file), depth, report, options) : nullptr;
}

namespace {

// Fills the bitmap with the image reduced as `options.reduce` asks: to the
// fixed palette, or to a table chosen from a first reading of the raster,
// after which the raster is read again from `rasterStart`.
bool ReduceAtDepth(std::FILE* file, std::int64_t rasterStart, RasterReader& raster, NetpbmRaster& netpbmRaster,
                   const NetpbmHeader& netpbm, Bands& bands, HBITMAP bitmap, unsigned char* bits, LONG bmHeight,
                   std::uint64_t rowLength, std::int32_t width, std::int32_t height, int depth,
                   const LoadOptions& options, PpmLoadReport* report)
{
    const ReductionRequest& request = *options.reduce;
    if (depth == 16) {
        if (!FillReducedTo565(raster, bits, bmHeight, rowLength, width, height, request.method)) {
            return FailLoad(report, PpmProblem::kNoMemory);
        }
        if (report) report->reduced = true;
        return true;
    }
    PaletteTable table;
    if (request.colors > 0) {
        ColorHistogram histogram;
        if (!StartHistogram(histogram)) return FailLoad(report, PpmProblem::kNoMemory);
        HistogramOfRaster(raster, width, height, histogram);
        ChooseColors(histogram, request.colors, table);
        std::int64_t at = 0;
        if (std::ferror(file) || !StreamPosition(file, at) || !SeekFromCurrent(file, rasterStart - at)) {
            return FailToReadLoad(file, report);
        }
        if (raster.netpbm) {
            netpbmRaster = NetpbmRaster();
            StartNetpbmRaster(netpbmRaster, file, netpbm);
            netpbmRaster.background = options.background;
        }
    } else {
        table = *options.palette;
    }
    ReductionMeasure measure;
    const int bandCount = static_cast<int>(bands.firstRows.size()) - 1;
    const bool filled =
        bandCount > 1 ? FillReducedInBands(bands.readers.data(), bands.firstRows.data(), bandCount, bitmap, bits,
                                           bmHeight, rowLength, width, depth, request, table)
                      : FillReduced(raster, bitmap, bits, bmHeight, rowLength, width, height, depth, request, table,
                                    request.measure ? &measure : nullptr);
    if (!filled) return FailLoad(report, PpmProblem::kNoMemory);
    if (report) {
        report->colors = table.count;
        report->reduced = true;
        report->colorsBefore = measure.distinctColors;
        report->meanDelta = measure.pixels > 0 ? measure.deltaSum / static_cast<double>(measure.pixels) : 0;
    }
    return true;
}

}  // namespace

HBITMAP LoadOpenedPpm(UniqueFile stream, int depth, PpmLoadReport* report, const LoadOptions& options)
{
    // The stream reads through a buffer of its own size, declared first so
    // that it outlives the stream.  A row is read by itself and is rarely a
    // multiple of the C library's 4 KiB, so with that buffer a 1500-pixel row
    // cost two system calls; with this one, rows of any width come in large
    // reads.  Without the memory the stream keeps its own buffer.
    std::unique_ptr<char[]> readBuffer(new (std::nothrow) char[kReadBufferBytes]);
    UniqueFile file = std::move(stream);
    if (readBuffer) std::setvbuf(file.get(), readBuffer.get(), _IOFBF, kReadBufferBytes);
    if (report) report->depth = depth;

    // The header: P6 by the plain rules, or any Netpbm form the Netpbm way.
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t maxValue = 0;
    NetpbmHeader netpbm;
    std::uint64_t rasterBytes = 0;  // 0 where the raster's length in bytes is not fixed
    if (options.netpbm) {
        if (!ReadNetpbmHeader(file.get(), netpbm, report)) return nullptr;
        width = netpbm.width;
        height = netpbm.height;
        maxValue = netpbm.maxValue;
        rasterBytes = netpbm.rasterBytes;
    } else {
        if (!ReadPpmHeader(file.get(), width, height, maxValue, report)) return nullptr;
        rasterBytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3;
    }

    // A raster shorter than the header says, where the file's length tells:
    // white pixels, or with `strict` a failure before anything is made.
    std::uint64_t bytesLeft = 0;
    const bool regularFile = rasterBytes > 0 && BytesLeftInRegularFile(file.get(), bytesLeft);
    const std::uint64_t missingBytes = regularFile && bytesLeft < rasterBytes ? rasterBytes - bytesLeft : 0;
    if (report) report->missingBytes = missingBytes;
    const bool shortFails = options.strict || options.wholeRaster;
    if (shortFails && missingBytes > 0) return FailLoad(report, PpmProblem::kShortRaster), nullptr;
    // A plain raster takes a byte a sample at the fewest (PBM's digits may
    // touch), and a digit and a separator between samples otherwise: a file
    // too short for that fails as surely, before anything is made.
    if (shortFails && options.netpbm && netpbm.plain && BytesLeftInRegularFile(file.get(), bytesLeft)) {
        const std::uint64_t samples = netpbm.samples;
        const std::uint64_t fit = netpbm.bits ? bytesLeft : (bytesLeft + 1) / 2;
        if (fit < samples) {
            if (report) {
                report->missingSamples = samples - fit;
                report->missingAtLeast = true;
            }
            return FailLoad(report, PpmProblem::kShortRaster), nullptr;
        }
    }

    std::int64_t rasterStart = 0;
    if ((options.reduce || options.netpbm) && !StreamPosition(file.get(), rasterStart)) {
        return FailToReadLoad(file.get(), report), nullptr;
    }
    if (options.reduce && width > kMostReducedWidth) {
        if (report) report->width = width;
        return FailLoad(report, PpmProblem::kTooWideToReduce), nullptr;
    }

    void* pixels = nullptr;
    UniqueBitmap bitmap(CreateImageBitmap(width, height, depth, options, report, &pixels));
    if (!bitmap) {
        if (report && report->problem == PpmProblem::kOverLimit) return nullptr;
        file.reset();
        Message(report, "\nCould not create bitmap.");
        return nullptr;
    }

    BITMAP bm{};
    GetObjectA(bitmap.get(), sizeof(BITMAP), &bm);
    unsigned char* bits = static_cast<unsigned char*>(pixels);
    const std::uint64_t rowLength = RowLength(bm);

    // P6 at maximum value 255 is read straight from the stream, with or
    // without --netpbm; every other form through its reader.
    NetpbmRaster netpbmRaster;
    RasterReader raster{file.get()};
    if (options.netpbm && !IsPlainRgb(netpbm)) {
        StartNetpbmRaster(netpbmRaster, file.get(), netpbm);
        netpbmRaster.background = options.background;
        raster.netpbm = &netpbmRaster;
    }
    // A large whole P6 raster in a regular file is filled in bands, one a
    // thread, each read from its own offsets of the one file.
    Bands bands;
    // Reduction by bayer, pixel by pixel, fills bands too; the other methods
    // carry error from row to row, and -v's measure counts on one thread.
    const bool bandsReduce = !options.reduce || (options.reduce->method == DitherMethod::kBayer && !options.reduce->measure);
    if (options.bands > 1 && bandsReduce && !raster.netpbm && regularFile && missingBytes == 0 && rasterBytes >= kBandsFrom) {
        MakeBands(bands, file.get(), options, width, height);
    }
    const int bandCount = static_cast<int>(bands.firstRows.size()) - 1;
    if (!RowKindFor(depth)) {
        Message(report, "\nbad bitdepth %d", depth);
        return nullptr;
    }
    IndexedFill found;
    if (options.reduce) {
        const bool to565 = depth == 16 && !options.palette && options.reduce->colors <= 0;
        if (!to565 && (!RowKindFor(depth)->indexed || (!options.palette && options.reduce->colors <= 0))) {
            Message(report, "\nbad bitdepth %d", depth);
            return nullptr;
        }
        if (!ReduceAtDepth(file.get(), rasterStart, raster, netpbmRaster, netpbm, bands, bitmap.get(), bits, bm.bmHeight,
                           rowLength, width, height, depth, options, report)) {
            return nullptr;
        }
    } else if (!FillAtDepth(bandCount > 1 ? bands.readers.data() : &raster, bands.firstRows.data(), bandCount,
                            bitmap.get(), bits, bm.bmHeight, rowLength, width, height, depth, options.palette,
                            found)) {
        // A sample met so far that makes the file invalid is the cause.
        if (raster.netpbm && netpbmRaster.problem != PpmProblem::kNone) {
            return CheckNetpbmRaster(netpbmRaster, options, report), nullptr;
        }
        if (report) RecordColorRefusal(*report, found, options.palette != nullptr, depth);
        return nullptr;
    } else if (options.mostColors > 0 && found.colors > options.mostColors) {
        // More colors than asked for: as refused for them.
        if (report) report->problem = PpmProblem::kTooManyColors;
        return nullptr;
    } else if (report) {
        report->colors = found.colors;
    }
    // The fills stop at the first byte they cannot read.  At the end of the
    // file that is a short raster, which loads; a read error is no end of
    // the image, and its pixels are unknown.
    if (std::ferror(file.get())) {
        FailToReadLoad(file.get(), report);
        return nullptr;
    }
    for (const OffsetInput& band : bands.inputs) {
        if (band.error != 0) {
            if (report) report->systemError = band.error;
            FailLoad(report, PpmProblem::kReadError);
            return nullptr;
        }
    }
    if (raster.netpbm && !CheckNetpbmRaster(netpbmRaster, options, report)) return nullptr;
    // Another image after a raw raster, as far as the bytes at hand show
    // (a plain raster's reader has read ahead of its end).
    if (options.netpbm && !netpbm.plain && missingBytes == 0) {
        std::int64_t at = 0;
        const bool more = StreamPosition(file.get(), at) &&
                          SeekFromCurrent(file.get(), rasterStart + static_cast<std::int64_t>(rasterBytes) - at) &&
                          MoreImagesFollow(file.get());
        if (more && options.strict) return FailLoad(report, PpmProblem::kMoreImages), nullptr;
        if (report) report->moreImages = more;
    }
    return bitmap.release();
}

HBITMAP LoadPixels(MemoryRaster source, std::int32_t width, std::int32_t height, int depth, const LoadOptions& options,
                   PpmLoadReport& report)
{
    report.depth = depth;
    report.width = width;
    report.height = height;
    const ReductionRequest* reduce = options.reduce;
    const PaletteTable* fixed = options.palette;
    if (reduce && width > kMostReducedWidth) return FailLoad(&report, PpmProblem::kTooWideToReduce), nullptr;
    void* pixels = nullptr;
    UniqueBitmap bitmap(CreateImageBitmap(width, height, depth, options, &report, &pixels));
    if (!bitmap) return nullptr;
    BITMAP bm{};
    GetObjectA(bitmap.get(), sizeof(BITMAP), &bm);
    RasterReader reader{nullptr};
    reader.memory = &source;
    auto* bits = static_cast<unsigned char*>(pixels);
    if (reduce && depth == 16) {
        if (!FillReducedTo565(reader, bits, bm.bmHeight, RowLength(bm), width, height, reduce->method)) {
            return FailLoad(&report, PpmProblem::kNoMemory), nullptr;
        }
        report.reduced = true;
        return bitmap.release();
    }
    if (reduce) {
        PaletteTable table;
        if (fixed) {
            table = *fixed;
        } else {
            // The colors are chosen from a first reading of the pixels.
            ColorHistogram histogram;
            if (!StartHistogram(histogram)) return FailLoad(&report, PpmProblem::kNoMemory), nullptr;
            MemoryRaster first = source;
            RasterReader counting{nullptr};
            counting.memory = &first;
            HistogramOfRaster(counting, width, height, histogram);
            ChooseColors(histogram, reduce->colors, table);
        }
        ReductionMeasure measure;
        if (!FillReduced(reader, bitmap.get(), bits, bm.bmHeight, RowLength(bm), width, height, depth, *reduce, table,
                         reduce->measure ? &measure : nullptr)) {
            return FailLoad(&report, PpmProblem::kNoMemory), nullptr;
        }
        report.colors = table.count;
        report.reduced = true;
        report.colorsBefore = measure.distinctColors;
        report.meanDelta = measure.pixels > 0 ? measure.deltaSum / static_cast<double>(measure.pixels) : 0;
        return bitmap.release();
    }
    IndexedFill found;
    if (!FillAtDepth(&reader, nullptr, 1, bitmap.get(), bits, bm.bmHeight, RowLength(bm), width, height, depth, fixed,
                     found)) {
        RecordColorRefusal(report, found, fixed != nullptr, depth);
        return nullptr;
    }
    if (options.mostColors > 0 && found.colors > options.mostColors) {
        return FailLoad(&report, PpmProblem::kTooManyColors), nullptr;
    }
    report.colors = found.colors;
    return bitmap.release();
}

int ReductionDepth(const DepthList& depths, const FixedPalette* palette, const ReductionRequest& request)
{
    int chosen = 0;
    // A method alone: to the colors of 16 bits, where the list has them.
    if (!palette && request.colors <= 0) {
        for (int i = 0; i < depths.count; ++i) {
            if (depths.depths[i] == 16) return 16;
        }
        return 0;
    }
    for (int i = 0; i < depths.count; ++i) {
        const int depth = depths.depths[i];
        if (!RowKindFor(depth)->indexed) continue;
        if (request.colors > 0) {
            if ((1 << depth) >= request.colors && (chosen == 0 || depth < chosen)) chosen = depth;
            continue;
        }
        PaletteTable table;
        if (palette && PaletteAtDepth(*palette, depth, table)) return depth;
    }
    return chosen;
}

HBITMAP LoadPpmAtSmallestDepth(const PpmSource& source, const Conversion& conversion, PpmLoadReport* report)
{
    const bool hold = report && report->holdMessages;
    std::string held;
    // What a failure is put down to: the first cause that is not a color
    // the depth could not take, or else the last attempt's.
    PpmLoadReport cause;
    bool causeFound = false;
    // The first depth whose fixed palette lacked a color of the image.
    PpmLoadReport missed;
    // The file is opened once, and each depth reads it again from its start
    // through that descriptor, at offsets of its own where it is filled in
    // bands: every byte of the conversion comes from the one file first
    // opened, whatever happens to its name meanwhile.
    UniqueFile opened;
    PpmLoadReport openFailure;
    openFailure.holdMessages = true;
    if (!source.kept && !source.image) opened = OpenToLoad(source.path, source.openAs, &openFailure);
    std::FILE* start = source.kept ? source.kept : opened.get();
    PaletteTable table;
    // With a reduction asked for, the depth where an image that no indexed
    // depth holds exactly is reduced, tried after the listed ones; true
    // color is then not tried.
    const int reduceDepth =
        conversion.reduce ? ReductionDepth(conversion.depths, conversion.palette, *conversion.reduce) : 0;
    const int attempts = conversion.depths.count + (reduceDepth > 0 ? 1 : 0);
    for (int i = 0; i < attempts; ++i) {
        const bool reducing = i == conversion.depths.count;
        const int depth = reducing ? reduceDepth : conversion.depths.depths[i];
        if (reduceDepth > 0 && !RowKindFor(depth)->indexed && !(depth == 16 && reduceDepth == 16)) continue;
        if (reducing && !IsColorRefusal(cause.problem)) break;
        const bool fixed = conversion.palette && RowKindFor(depth)->indexed;
        if (fixed && !PaletteAtDepth(*conversion.palette, depth, table)) continue;
        LoadOptions options;
        options.palette = fixed ? &table : nullptr;
        if (conversion.reduce) options.mostColors = conversion.reduce->colors;
        if (reducing) options.reduce = conversion.reduce;
        options.strict = conversion.strict;
        options.netpbm = conversion.netpbm;
        options.background = conversion.background;
        options.maxPixels = conversion.maxPixels;
        options.maxBytes = conversion.maxBytes;
        const ThreadLoan& loan = conversion.loan;
        const int borrowed = loan.borrow ? loan.borrow(loan.context) : 0;
        // No more bands than processors to run them: a band without one
        // of its own only costs.
        options.bands = std::min(conversion.threads + borrowed, UsableProcessors());
        PpmLoadReport attempt;
        attempt.holdMessages = hold;
        HBITMAP bitmap = nullptr;
        if (source.image) {
            // Each depth starts from what reading the image found.
            const PixelImage& image = *source.image;
            if (image.found) attempt = *image.found;
            attempt.holdMessages = hold;
            attempt.messages.clear();
            bitmap = LoadPixels(*image.pixels, image.width, image.height, depth, options, attempt);
        } else if (!start) {
            // As each attempt that could not open the file says.
            attempt.systemError = openFailure.systemError;
            attempt.problem = openFailure.problem;
            attempt.messages = openFailure.messages;
            if (!hold) {
                std::fputs(openFailure.messages.c_str(), stderr);
                std::fflush(stderr);
            }
        } else if (UniqueFile again = ReadAgain(start)) {
            bitmap = LoadOpenedPpm(std::move(again), depth, &attempt, options);
        } else {
            attempt.problem = PpmProblem::kReadError;
            attempt.systemError = errno;
        }
        if (borrowed > 0) loan.giveBack(loan.context, borrowed);
        held += attempt.messages;
        if (bitmap) {
            if (report) {
                *report = attempt;
                report->messages = held;
                if (missed.depth > 0 && !reducing) {
                    report->missedDepth = missed.depth;
                    report->refusedColor = missed.refusedColor;
                    report->refusedX = missed.refusedX;
                    report->refusedY = missed.refusedY;
                }
            }
            return bitmap;
        }
        if (attempt.problem == PpmProblem::kNotInPalette && missed.depth == 0) missed = attempt;
        if (!causeFound) {
            cause = attempt;
            causeFound = !IsColorRefusal(attempt.problem);
        }
    }
    // Refused for its colors at every depth: unless the file proves invalid
    // further on, which a fill that stopped early did not read.
    if (IsColorRefusal(cause.problem) && conversion.netpbm && start && !source.image) {
        PpmLoadReport invalid = cause;
        if (UniqueFile again = ReadAgain(start)) {
            if (!NetpbmRasterIsValid(std::move(again), invalid, conversion.background)) cause = invalid;
        }
    }
    if (report) {
        *report = cause;
        report->holdMessages = hold;
        report->messages = held;
    }
    return nullptr;
}

bool LoadPaletteImage(const char* path, bool netpbm, FixedPalette& palette, PpmLoadReport& report)
{
    report.holdMessages = true;
    LoadOptions options;
    options.netpbm = netpbm;
    options.wholeRaster = true;
    UniqueBitmap bitmap(LoadPpm(path, 8, &report, options));
    if (!bitmap) return false;
    RGBQUAD entries[256];
    UniqueDc dc(CreateCompatibleDC(nullptr));
    if (!dc) return false;
    SelectObject(dc.get(), bitmap.get());
    const UINT read = GetDIBColorTable(dc.get(), 0, static_cast<UINT>(report.colors), entries);
    palette.gray = false;
    ClearPalette(palette.colors);
    for (UINT i = 0; i < read; ++i) {
        PaletteIndexOf(palette.colors, MakeColorKey(entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue), 256);
    }
    return palette.colors.count == report.colors;
}
