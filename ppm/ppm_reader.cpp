#include "ppm/ppm_reader.h"

#include <cstring>
#include <memory>
#include <new>

#include "fileio/file_ops.h"

// The 24-bit fill swaps red and blue with a byte shuffle where the processor
// has one; elsewhere byte by byte.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define PIXCONV_X86_SHUFFLE 1
#include <immintrin.h>
#else
#define PIXCONV_X86_SHUFFLE 0
#endif
#include "ppm/raster_input.h"

namespace {

constexpr std::int32_t kLargestNumber = 2147483647;
constexpr std::int32_t kLargestMaxValue = 255;

// The input stream's buffer: large enough for few system calls, small enough
// to come from the heap's reused memory rather than fresh pages on each of
// the three attempts.
constexpr std::size_t kReadBufferBytes = 64 * 1024;

bool IsDigit(int ch) { return ch >= '0' && ch <= '9'; }

// Whitespace in the C locale's sense.
bool IsHeaderSpace(int ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// What the skip after the maximum value passes over.
bool IsSeparator(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

bool IsLineEnd(int ch) { return ch == '\n' || ch == '\r'; }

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

// Copies `pixels` pixels of red, green, blue from `rgb` to `bgr` as blue,
// green, red.
void CopySwappingBytewise(unsigned char* bgr, const unsigned char* rgb, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i, bgr += 3, rgb += 3) {
        bgr[0] = rgb[2];
        bgr[1] = rgb[1];
        bgr[2] = rgb[0];
    }
}

#if PIXCONV_X86_SHUFFLE
// The same, five pixels a step with one byte shuffle (SSSE3).  Each 16-byte
// store also writes the first byte of the next pixel, unswapped; the next
// step, or the bytewise tail, writes that pixel whole.
__attribute__((target("ssse3"))) void CopySwappingSsse3(unsigned char* bgr, const unsigned char* rgb,
                                                        std::size_t pixels)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::size_t i = 0;
    for (; i + 6 <= pixels; i += 5) {  // 16 bytes from pixel i stay inside pixel i + 5
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 3 * i), _mm_shuffle_epi8(bytes, order));
    }
    CopySwappingBytewise(bgr + 3 * i, rgb + 3 * i, pixels - i);
}
#endif

void CopySwappingRedAndBlue(unsigned char* bgr, const unsigned char* rgb, std::size_t pixels)
{
#if PIXCONV_X86_SHUFFLE
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        CopySwappingSsse3(bgr, rgb, pixels);
        return;
    }
#endif
    CopySwappingBytewise(bgr, rgb, pixels);
}

}  // namespace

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

bool ReadHeaderNumber(std::FILE* stream, std::int32_t& value)
{
    int ch = 0;
    do {
        if (!ReadHeaderChar(stream, ch)) return false;
    } while (IsHeaderSpace(ch));
    if (!IsDigit(ch)) return false;

    std::int32_t number = 0;
    do {
        const int digit = ch - '0';
        if (number > (kLargestNumber - digit) / 10) return false;
        number = number * 10 + digit;
        if (!ReadHeaderChar(stream, ch)) return false;
    } while (IsDigit(ch));
    value = number;
    return true;
}

bool ReadPpmHeader(std::FILE* stream, std::int32_t& width, std::int32_t& height,
                   std::int32_t& maxValue)
{
    unsigned char magic[2];
    if (std::fread(magic, 2, 1, stream) != 1 || magic[0] != 'P' || magic[1] != '6') return false;
    if (!ReadHeaderNumber(stream, width) || !ReadHeaderNumber(stream, height) ||
        !ReadHeaderNumber(stream, maxValue)) {
        return false;
    }
    if (maxValue > kLargestMaxValue) return false;

    const std::uint64_t rasterBytes =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3;
    std::uint64_t bytesLeft = 0;
    if (rasterBytes > 0 && BytesLeftInRegularFile(stream, bytesLeft) && bytesLeft >= rasterBytes) {
        return SkipSeparatorBounded(stream, bytesLeft, rasterBytes);
    }
    return SkipSeparator(stream);
}

void FillTrueColor(std::FILE* stream, unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes,
                   std::int32_t width, std::int32_t height)
{
    const std::int64_t rowPixels = width > 0 ? width : 0;
    unsigned char block[3 * kRasterBlockPixels];
    for (std::int32_t row = 0; row < height; ++row) {
        unsigned char* out = RowStart(bits, bmHeight, bmWidthBytes, row);
        // The file's red, green, blue go through a block on the stack and
        // land as blue, green, red; past the end of the file they read as 255.
        std::int64_t next = 0;
        bool ended = false;
        while (next < rowPixels && !ended) {
            const std::int64_t count = ReadRowBlock(stream, block, rowPixels - next, ended);
            CopySwappingRedAndBlue(out + static_cast<std::size_t>(next) * 3, block, static_cast<std::size_t>(count));
            next += count;
        }
        if (!ended) continue;

        // The file has ended: the rest of this row and every later row are white.
        std::memset(out + static_cast<std::size_t>(next) * 3, 0xFF, static_cast<std::size_t>(rowPixels - next) * 3);
        const std::int64_t rowsLeft = std::int64_t{height} - 1 - row;
        if (rowsLeft > 0) {
            unsigned char* lowest = RowStart(bits, bmHeight, bmWidthBytes, height - 1);
            std::memset(lowest, 0xFF, static_cast<std::size_t>(rowPixels) * 3);
            RepeatRow(lowest, bmWidthBytes, static_cast<std::uint64_t>(rowsLeft));
        }
        break;
    }
}

HBITMAP LoadPpm(const char* path, int depth)
{
    // The stream reads through a buffer of its own size, declared first so
    // that it outlives the stream.  A row is read by itself and is rarely a
    // multiple of the C library's 4 KiB, so with that buffer a 1500-pixel row
    // cost two system calls; with this one, rows of any width come in large
    // reads.  Without the memory the stream keeps its own buffer.
    std::unique_ptr<char[]> readBuffer(new (std::nothrow) char[kReadBufferBytes]);
    UniqueFile file(std::fopen(path, "rb"));
    if (!file) {
        std::fprintf(stderr, "\nCannot find %s.", path);
        std::fflush(stderr);
        return nullptr;
    }
    if (readBuffer) std::setvbuf(file.get(), readBuffer.get(), _IOFBF, kReadBufferBytes);

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t maxValue = 0;
    if (!ReadPpmHeader(file.get(), width, height, maxValue)) return nullptr;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // positive: rows are stored bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(depth);
    info.bmiHeader.biClrUsed = 1;
    info.bmiHeader.biClrImportant = 1;

    // A bitmap that no BMP file could hold is refused here as well, whatever
    // the bitmap object would accept, so the next depth gets its chance.
    void* pixels = nullptr;
    UniqueBitmap bitmap;
    if (FitsInBmpFile(width, height, depth)) {
        bitmap.reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
    }
    if (!bitmap) {
        file.reset();
        std::fprintf(stderr, "\nCould not create bitmap.");
        std::fflush(stderr);
        return nullptr;
    }

    BITMAP bm{};
    GetObjectA(bitmap.get(), sizeof(BITMAP), &bm);
    unsigned char* bits = static_cast<unsigned char*>(pixels);
    const std::uint64_t rowLength = RowLength(bm);

    switch (depth) {
    case 24:
        FillTrueColor(file.get(), bits, bm.bmHeight, rowLength, width, height);
        break;
    case 4:
    case 8:
        if (!FillIndexed(file.get(), bitmap.get(), bits, bm.bmHeight, rowLength, width,
                         height, depth)) {
            return nullptr;
        }
        break;
    default:
        std::fprintf(stderr, "\nbad bitdepth %d", depth);
        std::fflush(stderr);
        return nullptr;
    }
    return bitmap.release();
}
