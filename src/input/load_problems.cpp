// The texts that say why a load failed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/ppm_reader.h"

namespace {

// The bytes as text between quotes, with anything but printable ASCII as \xNN.
std::string Quoted(const unsigned char* bytes, int length)
{
    // Each byte adds one character or four, so the bytes 'P', '9', 0x0A become "P9\x0A" between
    // quotes.
    std::string text = "\"";
    for (int i = 0; i < length; ++i) {
        // The longest piece is four characters ("\xFF") plus its terminator, so eight bytes always
        // hold it.
        char escaped[8];
        // A quote and a backslash are escaped as well, so a byte 0x22 shows as \x22 and the
        // closing quote stays unambiguous.
        const bool plain = bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"' && bytes[i] != '\\';
        // The unsigned char is promoted to int, so %02X prints 0x80 to 0xFF as two uppercase hex
        // digits and never sign-extends.
        std::snprintf(escaped, sizeof escaped, plain ? "%c" : "\\x%02X", bytes[i]);
        text += escaped;
    }
    return text + "\"";
}

const char* FieldName(HeaderField field)
{
    // With no default case, kRaster and any value outside the enum both leave the switch and get
    // "raster".
    switch (field) {
    case HeaderField::kWidth: return "width";
    case HeaderField::kHeight: return "height";
    case HeaderField::kMaxValue: return "maximum value";
    case HeaderField::kRaster: break;
    }
    return "raster";
}

// The Netpbm format that a magic "P1" to "P7" names.
const char* NetpbmFormat(unsigned char digit)
{
    // The digit comes from found[1] or netpbmKind; any other byte, including a netpbmKind of 0,
    // gives the generic text.
    switch (digit) {
    case '1': return "a plain-text PBM, black and white (P1)";
    case '2': return "a plain-text PGM, grayscale (P2)";
    case '3': return "a plain-text PPM (P3)";
    case '4': return "a binary PBM, black and white (P4)";
    case '5': return "a binary PGM, grayscale (P5)";
    case '6': return "a binary PPM (P6)";
    case '7': return "a PAM (P7)";
    default: return "a Netpbm image";
    }
}

// The size in bytes of a BMP file, or of its pixels alone, for an image of
// that size and depth with the color table the bitmap gets (2^depth entries
// up to 8 bits).  Cannot overflow: at most 2^31 rows of at most 6.5e9 bytes.
std::uint64_t BmpBytes(const PpmLoadReport& report, bool pixelsOnly)
{
    // The width is widened to 64 bits before the stride and the product, so a stride times a
    // height near 2^31 does not wrap.
    const std::uint64_t pixels = BmpStride(static_cast<std::uint64_t>(report.width), report.depth) *
                                 static_cast<std::uint64_t>(report.height);
    // kNoMemory passes true for the bitmap's pixels alone; kTooLargeForBmp passes false for the
    // whole file with its head.
    return pixelsOnly ? pixels : BmpHeadBytes(report.depth) + pixels;
}

// "(x, y)" of the pixel at fault.
std::string Position(const PpmLoadReport& report)
{
    return "(" + std::to_string(report.refusedX) + ", " + std::to_string(report.refusedY) + ")";
}

}  // namespace

std::string QuotedBytes(const std::string& bytes)
{
    // Reading the chars as unsigned char makes bytes above 0x7F compare as 0x80 to 0xFF rather
    // than as negatives.
    return Quoted(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

std::string MissingPart(const PpmLoadReport& report)
{
    // A plain raster counts missing samples; otherwise the count is missingBytes.
    const bool samples = report.missingSamples > 0;
    const std::uint64_t count = samples ? report.missingSamples : report.missingBytes;
    // A raw raster 9 bytes short gives "9 bytes"; a plain one refused by length, 1 sample short,
    // gives "at least 1 sample".
    return (report.missingAtLeast ? "at least " : "") + std::to_string(count) + (samples ? " sample" : " byte") +
           (count == 1 ? "" : "s");
}

std::string DescribeLoadProblem(const PpmLoadReport& report, const char* path, bool standardInput)
{
    // The snprintf cases write here; a text longer than 255 characters would be cut short.
    char text[256];
    switch (report.problem) {
    case PpmProblem::kNotKept:
        return "could not be kept in a temporary file in " + report.tempFolder + ": " +
               std::strerror(report.systemError);
    case PpmProblem::kNoRoomToKeep:
    case PpmProblem::kKeptBound:
        return report.detail;
    case PpmProblem::kTerminal:
        return "is a terminal, not a file";
    case PpmProblem::kCannotOpen:
    case PpmProblem::kReadError:
        // For the standard input the path names no file, so the folder, device and errno tests
        // below are skipped.
        if (standardInput) return std::string("could not be read: ") + std::strerror(report.systemError);
#ifdef _WIN32
        // A wildcard that matched nothing stays as it was typed.
        if (std::strpbrk(path + LastComponentAt(path), "*?")) return "no file matches";
#endif
        // The folder test runs before the errno tests, so a folder reads as "is a folder" whatever
        // systemError holds.
        if (IsFolder(path)) return "is a folder";
        if (report.systemError == ENODEV) return "is a device, not a file";
        if (report.systemError == ENOENT) return "no such file";
        // EACCES and EPERM both give the same text.
        if (report.systemError == EACCES || report.systemError == EPERM) return "permission denied";
        // Other errno values: a read error gets a prefix, while an open failure shows only the
        // system's text.
        if (report.problem == PpmProblem::kReadError) {
            return std::string("could not be read: ") + std::strerror(report.systemError);
        }
        return std::strerror(report.systemError);
    case PpmProblem::kEmpty:
        return standardInput ? "the standard input is empty" : "the file is empty";
    case PpmProblem::kNotPpm:
        // found holds the one or two magic bytes read and, after two, up to two more, so one to
        // four bytes are quoted.
        return "not a PPM image: it starts with " + Quoted(report.found, report.foundLength) +
               ", where a PPM image starts with \"P6\"";
    case PpmProblem::kNotNetpbm:
        return "not a Netpbm image: it starts with " + Quoted(report.found, report.foundLength) +
               ", where a Netpbm image starts with \"P1\" to \"P7\" (PBM, PGM, PPM or PAM)";
    case PpmProblem::kOtherNetpbm:
        // found[1] is the magic digit, so "P3" gives "a plain-text PPM (P3): only binary PPM (P6)
        // is supported".
        return std::string(NetpbmFormat(report.found[1])) + ": only binary PPM (P6) is supported";
    case PpmProblem::kEndsEarly:
        // kRaster means that all the numbers were read but the file ended before the byte that
        // separates the raster.
        if (report.field == HeaderField::kRaster) return "the header ends early: no raster after the maximum value";
        return std::string("the header ends early, at the ") + FieldName(report.field);
    case PpmProblem::kNotANumber:
        return "the header is not valid: " + Quoted(report.found, report.foundLength) + " where the " +
               FieldName(report.field) + " should be a number";
    case PpmProblem::kNumberTooLarge:
        return std::string("a header number too large: the ") + FieldName(report.field) + " is above 2147483647";
    case PpmProblem::kTwoByteSamples:
        std::snprintf(text, sizeof text,
                      "samples of two bytes (maximum value %d, above 255) are not supported",
                      report.maxValue);
        return text;
    case PpmProblem::kNoPixels:
        // A header of 0 by 5 gives "the image is 0x5 pixels".
        std::snprintf(text, sizeof text, "the image is %dx%d pixels: a BMP file needs a width and a height of 1 or more",
                      report.width, report.height);
        return text;
    case PpmProblem::kTooLargeForBmp:
        std::snprintf(text, sizeof text,
                      "too large for a BMP file: %dx%d pixels take %llu bytes at %d bit%s, over the format's "
                      "limit of 4 GiB (4294967295 bytes)",
                      report.width, report.height, static_cast<unsigned long long>(BmpBytes(report, false)),
                      report.depth, report.depth == 1 ? "" : "s");
        return text;
    case PpmProblem::kNoMemory:
        std::snprintf(text, sizeof text, "not enough memory for its %d-bit bitmap of %llu bytes", report.depth,
                      static_cast<unsigned long long>(BmpBytes(report, true)));
        return text;
    case PpmProblem::kTooManyColors:
        // 1 << depth gives the table size: depth 8 gives "more than 256 colors, more than 8 bits
        // can index".
        std::snprintf(text, sizeof text, "more than %d colors, more than %d bit%s can index", 1 << report.depth,
                      report.depth, report.depth == 1 ? "" : "s");
        return text;
    case PpmProblem::kNotInPalette:
        std::snprintf(text, sizeof text, "the color #%02X%02X%02X, first at (%lld, %lld), is not in the palette",
                      report.refusedColor & 0xFF, report.refusedColor >> 8 & 0xFF, report.refusedColor >> 16 & 0xFF,
                      static_cast<long long>(report.refusedX), static_cast<long long>(report.refusedY));
        return text;
    case PpmProblem::kMoreImages:
        return "more images follow; --frames converts them";
    case PpmProblem::kNotRgb565:
        std::snprintf(text, sizeof text,
                      "the color #%02X%02X%02X, first at (%lld, %lld), is not exact in 16 bits (RGB565)",
                      report.refusedColor & 0xFF, report.refusedColor >> 8 & 0xFF, report.refusedColor >> 16 & 0xFF,
                      static_cast<long long>(report.refusedX), static_cast<long long>(report.refusedY));
        return text;
    case PpmProblem::kShortRaster:
        return "the file ends " + MissingPart(report) + " short of its raster";
    case PpmProblem::kMaxValueRange:
        // netpbmKind names the format read; a P2 header with a maximum value of 0 gives "a
        // plain-text PGM, grayscale (P2) with the maximum value 0: it must be 1 to 65535".
        return std::string(NetpbmFormat(report.netpbmKind)) + " with the maximum value " +
               std::to_string(report.maxValue) + ": it must be 1 to 65535";
    case PpmProblem::kPamHeader:
        return "a PAM (P7) header not valid: " + report.detail;
    case PpmProblem::kSampleAboveMax:
        return "a sample of " + std::to_string(report.sample) + " at " + Position(report) +
               ", above the maximum value " + std::to_string(report.maxValue);
    case PpmProblem::kNotOpaque:
        return "the pixel at " + Position(report) + " is not opaque (alpha " + std::to_string(report.sample) + " of " +
               std::to_string(report.maxValue) + "), and a BMP file of these depths holds no transparency: " +
               "-d 32 keeps it, --background COLOR flattens it";
    case PpmProblem::kRasterJunk:
        // Only found[0], the one byte that stood where a sample should begin, is quoted.
        return "the plain raster holds " + Quoted(report.found, 1) + " at " + Position(report) +
               ", where a sample should be";
    case PpmProblem::kRounded:
        // "sample" is plural unless exactly one sample was rounded.
        return std::to_string(report.rounded) + " sample" + (report.rounded == 1 ? "" : "s") + " of maximum value " +
               std::to_string(report.maxValue) + " do not map exactly to 0 to 255";
    case PpmProblem::kOverLimit:
        std::snprintf(text, sizeof text, "%dx%d pixels at %d bits are over the limits set", report.width,
                      report.height, report.depth);
        return text;
    case PpmProblem::kTooWideToReduce:
        return "rows of " + std::to_string(report.width) + " pixels are too wide to reduce (at most " +
               std::to_string(kMostReducedWidth) + ")";
    // kNone leaves the switch and gets the generic text below.
    case PpmProblem::kNone:
        break;
    }
    // Reached by kNone and by any value outside the enum.
    return "could not be converted";
}
