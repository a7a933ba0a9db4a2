#include "input/frames.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "files/file_ops.h"
#include "input/raster_input.h"

namespace {

// The most bytes read from the stream at once into a frame: the frame's
// memory grows with what arrives, never with what a header claims.
constexpr std::size_t kFrameChunk = 1 << 20;

// Makes room for `more` bytes after the frame's `size`, keeping them;
// false when there is no memory for it.
bool Reserve(Frame& frame, std::size_t more)
{
    if (frame.capacity - frame.size >= more) return true;
    const std::size_t capacity = std::max(frame.size + more, frame.capacity * 2);
    std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[capacity]);
    if (!grown) return false;
    if (frame.size > 0) std::memcpy(grown.get(), frame.rgb.get(), frame.size);
    frame.rgb = std::move(grown);
    frame.capacity = capacity;
    return true;
}

// P6 at maximum value 255: the raster's bytes are the pixels.
bool ReadPlainRgb(std::FILE* stream, Frame& frame)
{
    const std::uint64_t total = frame.header.rasterBytes;
    while (frame.size < total) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kFrameChunk, total - frame.size));
        if (!Reserve(frame, want)) return false;
        const std::size_t read = std::fread(frame.rgb.get() + frame.size, 1, want, stream);
        frame.size += read;
        if (read < want) break;
    }
    frame.found.missingBytes = total - frame.size;
    return true;
}

// Any other form through its reader, a block of pixels at a time.
bool ReadOtherForm(std::FILE* stream, Frame& frame, NetpbmRaster& raster, const unsigned char* background)
{
    const NetpbmHeader& header = frame.header;
    StartNetpbmRaster(raster, stream, header, false);
    raster.background = background;
    const std::uint64_t total = static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
    std::uint64_t done = 0;
    while (done < total) {
        // Blocks stay within a row.
        const std::uint64_t x = done % static_cast<std::uint64_t>(header.width);
        const std::int64_t count = static_cast<std::int64_t>(
            std::min<std::uint64_t>(kRasterBlockPixels, static_cast<std::uint64_t>(header.width) - x));
        if (!Reserve(frame, static_cast<std::size_t>(count) * 3)) return false;
        const bool whole = ReadNetpbmPixels(raster, frame.rgb.get() + frame.size, count);
        frame.size += static_cast<std::size_t>(count) * 3;
        done += static_cast<std::uint64_t>(count);
        if (!whole) {
            // A raw raster that ended in this block lacks at least the
            // samples after it; a plain one says how many it lacks.
            if (!header.plain && raster.ended) {
                frame.found.missingSamples = std::max<std::uint64_t>(1, (total - done) * static_cast<std::uint64_t>(header.channels));
                frame.found.missingAtLeast = true;
            }
            break;
        }
    }
    return true;
}

}  // namespace

FrameRead ReadFrame(std::FILE* stream, const Conversion& conversion, Frame& frame)
{
    frame.size = 0;
    frame.found = PpmLoadReport();
    frame.found.holdMessages = true;
    PpmLoadReport& report = frame.found;
    // Whitespace between images, as Netpbm's own programs allow it.
    int ch = 0;
    while ((ch = std::getc(stream)) != EOF && IsNetpbmSpace(ch)) {
    }
    if (ch == EOF) {
        if (!std::ferror(stream)) return FrameRead::kEnd;
        report.systemError = errno;
        return FailLoad(&report, PpmProblem::kReadError), FrameRead::kInvalid;
    }
    std::ungetc(ch, stream);
    if (!ReadNetpbmHeader(stream, frame.header, &report)) return FrameRead::kInvalid;
    const NetpbmHeader& header = frame.header;
    report.width = header.width;
    report.height = header.height;
    report.maxValue = header.maxValue;
    bool fits = false;
    for (int i = 0; i < conversion.depths.count; ++i) {
        fits = fits || FitsInBmpFile(header.width, header.height, conversion.depths.depths[i]);
    }
    if (header.width == 0 || header.height == 0) return FailLoad(&report, PpmProblem::kNoPixels), FrameRead::kInvalid;
    if (!fits) {
        report.depth = conversion.depths.depths[0];
        return FailLoad(&report, PpmProblem::kTooLargeForBmp), FrameRead::kInvalid;
    }

    NetpbmRaster raster;
    const bool held = IsPlainRgb(header) ? ReadPlainRgb(stream, frame)
                                          : ReadOtherForm(stream, frame, raster, conversion.background);
    if (!held) {
        report.depth = 24;  // the frame takes about what its 24-bit bitmap does
        return FailLoad(&report, PpmProblem::kNoMemory), FrameRead::kInvalid;
    }
    if (std::ferror(stream)) return FailToReadLoad(stream, &report), FrameRead::kInvalid;
    LoadOptions options;
    options.strict = conversion.strict;
    options.netpbm = true;
    if (!IsPlainRgb(header) && !CheckNetpbmRaster(raster, options, &report)) return FrameRead::kInvalid;
    if (conversion.strict && (report.missingBytes > 0 || report.missingSamples > 0)) {
        return FailLoad(&report, PpmProblem::kShortRaster), FrameRead::kInvalid;
    }
    return FrameRead::kImage;
}

MemoryRaster FramePixels(const Frame& frame)
{
    MemoryRaster pixels;
    pixels.pixels = frame.rgb.get();
    pixels.width = frame.header.width;
    pixels.stride = static_cast<std::size_t>(frame.header.width) * 3;
    pixels.bytes = frame.size;
    return pixels;
}

bool MoreImagesFollow(std::FILE* stream)
{
    std::uint64_t left = 0;
    if (!BytesLeftInRegularFile(stream, left) || left == 0) return false;
    std::int64_t at = 0;
    if (!StreamPosition(stream, at)) return false;
    // An image begins with "P" and its form's digit, after any whitespace.
    int ch = 0;
    while ((ch = std::getc(stream)) != EOF && IsNetpbmSpace(ch)) {
    }
    const int digit = ch == 'P' ? std::getc(stream) : EOF;
    std::int64_t now = 0;
    if (StreamPosition(stream, now)) SeekFromCurrent(stream, at - now);
    return digit >= '1' && digit <= '7';
}
