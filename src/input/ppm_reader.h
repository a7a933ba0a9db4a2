// Reads binary PPM ("P6") files into bitmap objects.
//
// The format as pixconv reads it:
//
//   +------+-------+--------+----------+-----------+--------------------+
//   | "P6" | width | height | maxValue | separator | raster             |
//   +------+-------+--------+----------+-----------+--------------------+
//
//   magic      the bytes 0x50 0x36 at the very start of the file.
//   numbers    width, height and maxValue: decimal digits only, each after
//              any run of whitespace (space, \t, \n, \v, \f, \r) and
//              comments.  Any non-digit ends a number and is consumed with
//              it, so "P6 3x2x255x" is a valid header.  A number above
//              2147483647 or a maxValue above 255 makes the header invalid.
//              maxValue is checked, not used: samples are taken unchanged.
//   comment    "#" up to the next \n or \r; it stands for that line end.
//   separator  the character that ended maxValue, then every further
//              space, \t, \n, \r and comment -- but on a regular file that
//              holds at least width * height * 3 bytes after that character,
//              only while more than width * height * 3 bytes are left, so
//              the skip never eats raster bytes.
//   raster     height rows, top row first; width pixels a row; three bytes
//              a pixel: red, green, blue.  Samples missing at the end of the
//              file read as 255; bytes after the raster are ignored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bitmap/bitmap_object.h"
#include "files/file_ops.h"
#include "palette/exact_palette.h"
#include "input/fills.h"
#include "input/load_report.h"
#include "input/netpbm.h"
#include "rows/row_kinds.h"

struct MemoryRaster;  // raster_input.h

// How one load reads and fills, beyond the plain rules.
struct LoadOptions {
    // The color table of an indexed depth, fixed in advance (FillIndexed).
    const PaletteTable* palette = nullptr;
    // A raster shorter than the header says fails the load (kShortRaster)
    // before the bitmap is made, instead of loading with white pixels (a
    // regular file, whose length is known; a plain Netpbm raster, once read),
    // and so does a Netpbm sample that does not map exactly to 8 bits.
    bool strict = false;
    // A raster shorter than the header says fails as with `strict`, but a
    // sample that does not map exactly to 8 bits does not.
    bool wholeRaster = false;
    // Every Netpbm form, read as Netpbm reads it (netpbm.h), instead of P6
    // by the rules above.
    bool netpbm = false;
    // The most pixels, and the most bytes of bitmap, that the load may
    // make (kOverLimit, before anything is allocated); 0: no limit.
    std::uint64_t maxPixels = 0;
    std::uint64_t maxBytes = 0;
    // The path to open, where it is not the name shown in messages (a file
    // found on disk, reached by DiskPath).
    const char* openAs = nullptr;
    // Threads the fill may use: a large whole P6 raster of a regular file is
    // filled in that many bands at once, each read at its own offsets.
    int bands = 1;
    // An indexed depth holds at most this many colors (0: 2^depth).
    int mostColors = 0;
    // Where set, the image is reduced to `palette` or, with `colors`, to a
    // table chosen for it, instead of taken exactly (FillReduced).
    const ReductionRequest* reduce = nullptr;
    // Where set (red, green, blue), a Netpbm image with alpha is flattened
    // onto this color as it is read (NetpbmRaster::background).
    const unsigned char* background = nullptr;
};

// Threads that a caller lends to a load for a while: `borrow(context)`
// gives how many it lends now (0 or more), `giveBack(context, count)` takes
// those back.  Both null: none.
struct ThreadLoan {
    int (*borrow)(void* context) = nullptr;
    void (*giveBack)(void* context, int count) = nullptr;
    void* context = nullptr;
};

// How a conversion loads an image: the depths to try, the fixed palette
// where there is one, and whether a short raster fails.
struct Conversion {
    DepthList depths = kSmallestExactDepths;
    const FixedPalette* palette = nullptr;
    bool strict = false;
    bool netpbm = false;
    std::uint64_t maxPixels = 0;  // limits of each load (LoadOptions); 0: none
    std::uint64_t maxBytes = 0;
    int threads = 1;  // threads a large image's fill may use
    // Where set, more threads lent for a while: each depth's load borrows
    // what it can have for its fill, on top of `threads`, and gives them
    // back when it ends.
    ThreadLoan loan = {};
    // Where set, an image that no indexed depth holds exactly is reduced
    // instead (FillReduced): with `colors`, to that many colors at the
    // smallest listed indexed depth that holds them, and an image of more
    // is never written exactly; otherwise to the fixed palette at the first
    // listed indexed depth that takes it, before any true-color depth.
    const ReductionRequest* reduce = nullptr;
    // Where set, images with alpha are flattened onto this color (LoadOptions).
    const unsigned char* background = nullptr;
};

// Where an image that no listed depth holds exactly is reduced: with
// `request.colors`, the smallest listed indexed depth that holds that many
// colors; with `palette`, the first listed indexed depth that takes it;
// with neither, 16 bits (RGB565) where the list has them.  0: none.
int ReductionDepth(const DepthList& depths, const FixedPalette* palette, const ReductionRequest& request);

// The bytes kept of an input that can be read only once beyond its header
// and the raster that the header asks for: room for the blank lines and
// comments that the header's end may skip before the raster.
constexpr std::uint64_t kKeptMargin = 64 * 1024;
// The most bytes kept of an input whose header has not ended.
constexpr std::uint64_t kKeptHeaderLimit = 1 << 20;

// Keeps what a load can read of a stream that can be read only once (the
// standard input, a pipe) in a temporary file, which is then read like a
// regular file that ends there: the header, the raster that it asks for and
// kKeptMargin bytes more, and no further, so an endless stream after an
// image costs nothing.  A header whose image fits no BMP file at any depth
// of the conversion, or that is not valid, is kept alone.  With --netpbm the
// header is read the Netpbm way, and a plain raster up to its last sample.  False, with the report
// saying why (kNotKept, kReadError), when the stream cannot be read or kept.
bool KeepPpmInput(std::FILE* in, const Conversion& conversion, UniqueFile& kept, PpmLoadReport& report);

// An image whose pixels are in memory already: a frame read from a stream
// (frames.h), or pixels handed to the C API.
struct PixelImage {
    const MemoryRaster* pixels;  // at its first pixel
    std::int32_t width, height;
    // What reading it found (its format, rounded samples, a short raster),
    // where it was read: each depth's report starts from it.
    const PpmLoadReport* found = nullptr;
};

// Where an image comes from: the file at `path`, or, where `kept` is set,
// that stream (an input kept in a temporary file), read again from its
// start for each depth, or, where `image` is set, pixels in memory.
// `path` names the input in messages either way.
struct PpmSource {
    const char* path;
    std::FILE* kept = nullptr;
    const char* openAs = nullptr;       // the path to open, where it is not `path`
    const PixelImage* image = nullptr;
};

// Loads the image at each depth of the conversion's list in turn, each
// attempt a whole load of its own as LoadPpm's, and returns the first bitmap
// obtained, which the caller owns; null when no depth holds the image.  With
// a fixed palette, each indexed depth takes it as its color table, and a
// depth that it does not fit is not tried.  A report, where given, ends up
// with what the successful attempt found or, on failure, with the first
// cause that is not a color the depth could not take (the attempts fail
// alike but for that), or else the last attempt's.  When it holds
// messages, it holds those of every attempt, in order.
HBITMAP LoadPpmAtSmallestDepth(const PpmSource& source, const Conversion& conversion,
                               PpmLoadReport* report = nullptr);

// Reads the colors of the image at `path`, in order of first appearance, as
// a fixed palette of 1 to 256 colors.  Strict: false when the image cannot
// be loaded at 8 bits (the report says why; kTooManyColors for more than
// 256 colors) or its raster is short (the report's missingBytes).  Prints
// nothing: the reader's messages are held in the report.
bool LoadPaletteImage(const char* path, bool netpbm, FixedPalette& palette, PpmLoadReport& report);

// Creates the bitmap of an image of `width` x `height` pixels at `depth`
// bits, as a load creates it: rows bottom-up, the one color entry that the
// creation header carries.  Null, with the report saying why, when the
// limits' maxPixels or maxBytes are passed (kOverLimit, before anything is
// allocated), no BMP file could hold it (kTooLargeForBmp), it has no pixel
// (kNoPixels) or there is no memory (kNoMemory).  Prints nothing.
HBITMAP CreateImageBitmap(std::int32_t width, std::int32_t height, int depth, const LoadOptions& limits,
                          PpmLoadReport* report, void** pixels);

// Loads pixels in memory (`source`, read from its first pixel on) into a
// new bitmap at `depth`, as LoadOpenedPpm loads a file: exactly, refused
// for a color the depth cannot take, or reduced as `options.reduce` asks;
// the options' palette, mostColors and limits count as for a file.  Null,
// with the report saying why, when the depth cannot hold them.
HBITMAP LoadPixels(MemoryRaster source, std::int32_t width, std::int32_t height, int depth, const LoadOptions& options,
                   PpmLoadReport& report);

// Opens the file at `path` (or at `openAs`, where set) for a load.  A
// terminal is no file: reading it would wait for keys.  Where it cannot be
// opened, says so as the load does ("Cannot find NAME.") and returns null.
UniqueFile OpenToLoad(const char* path, const char* openAs, PpmLoadReport* report);

// After a Netpbm raster was read: false, with the report saying why, when
// it proved not valid, or with `strict` ran short or was rounded.
bool CheckNetpbmRaster(const NetpbmRaster& raster, const LoadOptions& options, PpmLoadReport* report);

// Loads `path` into a new bitmap of `depth` bits per pixel (1, 4, 8, 16 or 24).
// Returns null when the file cannot be opened or read, its header is invalid,
// the bitmap cannot be created, or the image has more colors than an indexed
// depth can hold; the first and third print a message to the standard error.
// On success the caller owns the bitmap and deletes it with DeleteObject.
// A report, where given, tells why a load failed.
HBITMAP LoadPpm(const char* path, int depth, PpmLoadReport* report = nullptr, const LoadOptions& options = {});

// The same from a stream opened for reading at the start of the image (never
// null), which is closed before the call returns.
HBITMAP LoadOpenedPpm(UniqueFile stream, int depth, PpmLoadReport* report = nullptr,
                      const LoadOptions& options = {});

// Reads the magic and the three numbers of the header, with the character
// that ends the last.
bool ReadPpmNumbers(std::FILE* stream, std::int32_t& width, std::int32_t& height, std::int32_t& maxValue,
                    PpmLoadReport* report = nullptr);

// Reads the header.  On success the stream stands at the first raster byte.
bool ReadPpmHeader(std::FILE* stream, std::int32_t& width, std::int32_t& height,
                   std::int32_t& maxValue, PpmLoadReport* report = nullptr);

// Reads one header number with the whitespace and comments before it, and
// consumes the character that ends it.
bool ReadHeaderNumber(std::FILE* stream, std::int32_t& value, PpmLoadReport* report = nullptr);

// Reads the digits of a header number whose first digit `ch` was just read,
// and consumes the character that ends them.  Fails on a number above
// 2147483647 (kNumberTooLarge) and at the end of the file.
bool ReadHeaderDigits(std::FILE* stream, int ch, std::int32_t& value, PpmLoadReport* report);

// Reads one header character; a comment reads as the line end that ends it.
// Fails at the end of the file.
bool ReadHeaderChar(std::FILE* stream, int& ch);

struct RasterReader;  // raster_input.h

// Fills a 24-bit bitmap's rows, whose first byte is `bits` and which are
// `bmWidthBytes` long (RowLength: 64 bits, since a row may pass 2^31 bytes),
// bottom row first, from the raster that `raster` reads.  Bytes beyond
// 3 * width in each row are not written, except that the rows after the end
// of the file are made as copies of one row, padding included.
void FillTrueColor(RasterReader& raster, unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes,
                   std::int32_t width, std::int32_t height);
