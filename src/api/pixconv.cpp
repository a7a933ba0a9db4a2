// The C API (include/pixconv/pixconv.h) over the core: the depth rule,
// the fills, the BMP writer and the safe replace, with no state of its own
// beyond each call's options.
#include "pixconv/pixconv.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "bitmap/bitmap_object.h"
#include "bmp/bmp_writer.h"
#include "files/file_ops.h"
#include "palette/exact_palette.h"
#include "input/fills.h"
#include "input/ppm_reader.h"
#include "input/raster_input.h"

// Options object behind the C API's opaque handle: a default-constructed value means the smallest
// exact depths, no palette, no limits, no reduction, no flattening and no temporary-file callback,
// and each setter below changes only its own fields.
struct pixconv_options {
    DepthList depths = kSmallestExactDepths;
    FixedPalette palette;
    bool fixed = false;  // `palette` holds colors, or the gray ramps
    // Zero means no pixel limit: Encode checks it only when nonzero, and both limits go to the
    // core unchanged.
    std::uint64_t maxPixels = 0;
    std::uint64_t maxBytes = 0;
    bool strict = false;
    int colors = 0;       // reduce to this many colors (0: never)
    bool dither = false;  // a method set: reduce to the palette too
    // Stays Floyd-Steinberg while dithering is off; it matters only when `dither` or `colors` asks
    // for a reduction.
    DitherMethod method = DitherMethod::kFloydSteinberg;
    BmpWriteOptions writing;  // run-length encoding
    bool flatten = false;     // transparency flattened onto `background`
    unsigned char background[3] = {};
    // Called only from pixconv_convert_file, through TellTemporary, and only when non-null;
    // `tempContext` is passed back to it as given.
    pixconv_temp_fn tempNotify = nullptr;
    void* tempContext = nullptr;
};

namespace {

// Stands in for a null options pointer, so every entry point treats null as the defaults without
// allocating.
const pixconv_options kDefaults{};

const pixconv_options& OptionsOf(const pixconv_options* options) { return options ? *options : kDefaults; }

// The error code a load's problem comes to.
pixconv_error ErrorFor(PpmProblem problem)
{
    // Each problem of a load maps to one public code; kNone, which means success, maps to
    // PIXCONV_OK.
    switch (problem) {
    case PpmProblem::kNone: return PIXCONV_OK;
    case PpmProblem::kCannotOpen:
    case PpmProblem::kReadError:
    case PpmProblem::kTerminal:
    case PpmProblem::kNotKept:
    case PpmProblem::kNoRoomToKeep:
    // Opening, reading and temporary-file problems all come out as EREAD, the one code for which
    // FailFromReport passes the system error on.
    case PpmProblem::kKeptBound: return PIXCONV_EREAD;
    case PpmProblem::kTooLargeForBmp: return PIXCONV_ETOOLARGE;
    case PpmProblem::kNoMemory: return PIXCONV_ENOMEM;
    case PpmProblem::kTooManyColors:
    case PpmProblem::kNotRgb565: return PIXCONV_ECOLORS;
    case PpmProblem::kNotInPalette: return PIXCONV_EPALETTE;
    case PpmProblem::kShortRaster: return PIXCONV_ESHORT;
    case PpmProblem::kNotOpaque: return PIXCONV_ETRANSPARENT;
    case PpmProblem::kRounded: return PIXCONV_EROUNDED;
    case PpmProblem::kOverLimit:
    case PpmProblem::kTooWideToReduce: return PIXCONV_ELIMIT;
    case PpmProblem::kEmpty:
    case PpmProblem::kNotPpm:
    case PpmProblem::kNotNetpbm:
    case PpmProblem::kOtherNetpbm:
    case PpmProblem::kEndsEarly:
    case PpmProblem::kNotANumber:
    case PpmProblem::kNumberTooLarge:
    case PpmProblem::kTwoByteSamples:
    case PpmProblem::kNoPixels:
    case PpmProblem::kMaxValueRange:
    case PpmProblem::kPamHeader:
    case PpmProblem::kSampleAboveMax:
    case PpmProblem::kMoreImages:
    case PpmProblem::kRasterJunk: return PIXCONV_EFORMAT;
    }
    // Reached only for a value outside the enumerators.
    return PIXCONV_EFORMAT;
}

// Returns `error`, filling in `detail` where one is given.
int Fail(pixconv_detail* detail, pixconv_error error, const std::string& message = "")
{
    // The whole detail is reset first, so no field from an earlier call survives; with an empty
    // message the text is pixconv_strerror's, and "%s" with the buffer's size truncates a long
    // message.
    if (detail) {
        *detail = pixconv_detail{};
        detail->error = error;
        std::snprintf(detail->message, sizeof detail->message, "%s",
                      message.empty() ? pixconv_strerror(error) : message.c_str());
    }
    return error;
}

// Returns the error a failed load's report comes to, with its detail.
int FailFromReport(pixconv_detail* detail, const PpmLoadReport& report, const char* name)
{
    const pixconv_error error = ErrorFor(report.problem);
    if (!detail) return error;
    Fail(detail, error, DescribeLoadProblem(report, name, false));
    // The saved errno is reported only for EREAD; every other code gets 0.
    detail->system_error = error == PIXCONV_EREAD ? report.systemError : 0;
    detail->depth = report.depth;
    const ColorKey color = report.refusedColor;
    // Swaps the lowest and third bytes of the key and drops anything above them: a key of 0x112233
    // comes out as 0x332211.
    detail->color = (color & 0xFF) << 16 | (color >> 8 & 0xFF) << 8 | (color >> 16 & 0xFF);
    detail->x = report.refusedX;
    detail->y = report.refusedY;
    detail->sample = report.sample;
    // The count of missing samples when there is one, otherwise the count of missing bytes.
    detail->missing = report.missingSamples ? report.missingSamples : report.missingBytes;
    return error;
}

// The core's options of a load under the API's options.
LoadOptions LoadOptionsOf(const pixconv_options& options)
{
    LoadOptions load;
    // Any Netpbm input is accepted, not only P6; no depth list is set, since Decode always loads
    // at 24 bits.
    load.netpbm = true;
    load.strict = options.strict;
    // Null when flattening is off, so the core gets no background to compose onto.
    load.background = options.flatten ? options.background : nullptr;
    load.maxPixels = options.maxPixels;
    load.maxBytes = options.maxBytes;
    return load;
}

// Why no depth was tried: the fixed palette fits none of the list's.
std::string NoDepthTakesThePalette(const pixconv_options& options)
{
    // Explains a load that tried no depth, in terms of the gray ramps or of the fixed palette's
    // color count.
    return options.palette.gray ? "the gray palette needs an indexed depth (1, 4 or 8) in the list"
                                : "the palette's " + std::to_string(options.palette.colors.count) +
                                      " colors fit no depth of the list";
}

// The reduction that the options ask for, in `request`: null when they ask
// for none, and when they cannot be used, with `problem` saying why.
const ReductionRequest* ReductionOf(const pixconv_options& options, ReductionRequest& request, std::string& problem)
{
    // Null is returned both when no reduction is asked for and when the request cannot be used;
    // callers tell the two apart by whether `problem` is empty.
    if (options.colors == 0 && !options.dither) return nullptr;
    // A color count and a fixed palette exclude each other.
    if (options.colors > 0 && options.fixed) {
        problem = "colors and a fixed palette cannot be used together";
    } else if (options.colors == 0 && !options.fixed &&
               ReductionDepth(options.depths, nullptr, ReductionRequest{options.method, 0, false}) == 0) {
        // Dithering alone needs something to reduce to: a fixed palette, or a depth that
        // ReductionDepth accepts with zero colors.
        problem = "a method of dithering needs colors, a fixed palette or 16 in the depths";
    }
    request.method = options.method;
    request.colors = options.colors;
    // The final check is skipped once a problem is known; with colors 200 and a list where
    // ReductionDepth finds no depth, the message is "no depth of the list holds 200 colors".
    if (problem.empty() && ReductionDepth(options.depths, options.fixed ? &options.palette : nullptr, request) == 0) {
        problem = options.colors > 0 ? "no depth of the list holds " + std::to_string(options.colors) + " colors"
                                     : NoDepthTakesThePalette(options);
    }
    // Points at the caller's `request`, which therefore has to outlive the conversion that uses
    // it.
    return problem.empty() ? &request : nullptr;
}

// RGBA pixels flattened onto `background` as RGB, three bytes a pixel,
// rows packed; null without the memory.
std::unique_ptr<unsigned char[]> Flattened(const unsigned char* rgba, std::uint32_t width, std::uint32_t height,
                                           std::size_t stride, const unsigned char* background)
{
    // Rows come out packed at width * 3 bytes, which is why Encode resets the stride to that after
    // flattening.
    std::unique_ptr<unsigned char[]> rgb(new (std::nothrow) unsigned char[std::size_t{width} * height * 3]);
    if (!rgb) return nullptr;
    unsigned char* out = rgb.get();
    for (std::uint32_t y = 0; y < height; ++y) {
        const unsigned char* in = rgba + static_cast<std::size_t>(y) * stride;
        for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
            // Each of red, green and blue is composed from its sample and the pixel's alpha onto
            // an opaque background channel.
            for (int c = 0; c < 3; ++c) out[c] = OverBackground(in[c], in[3], background[c], 255);
        }
    }
    return rgb;
}

// The bitmap of pixels in memory at the first depth of the options that
// holds them; null with `error` set (and `detail`) otherwise.
HBITMAP Encode(const void* pixels, pixconv_format format, std::uint32_t width, std::uint32_t height, std::size_t stride,
               const pixconv_options& options, pixconv_detail* detail, int& error)
{
    // RGB8 has 3 bytes a pixel, GRAY8 1, RGBA8 4; any other format gets 0 and is refused just
    // below.
    const int bytesPerPixel = format == PIXCONV_RGB8 ? 3 : format == PIXCONV_GRAY8 ? 1 : format == PIXCONV_RGBA8 ? 4 : 0;
    const std::uint64_t rowBytes = std::uint64_t{width} * static_cast<std::uint64_t>(bytesPerPixel);
    // A stride of 0 means packed rows: a width of 10 in RGBA8 gives 40.
    if (stride == 0) stride = static_cast<std::size_t>(rowBytes);
    // Width and height must fit the int32 they are cast to for the load, and a row may not be
    // longer than its stride.
    if (!pixels || bytesPerPixel == 0 || width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        stride < rowBytes) {
        error = Fail(detail, PIXCONV_EINVAL);
        return nullptr;
    }
    // Checked before any pixel is read; the product is taken in 64 bits, so 70000 by 70000 gives
    // 4900000000 and does not wrap.
    if (options.maxPixels && std::uint64_t{width} * height > options.maxPixels) {
        error = Fail(detail, PIXCONV_ELIMIT);
        return nullptr;
    }
    const auto* bytes = static_cast<const unsigned char*>(pixels);
    DepthList depths = options.depths;
    std::unique_ptr<unsigned char[]> flattened;
    int pixelBytes = bytesPerPixel;
    bool holdsAlpha = false;
    // Whether 32 bits is among the depths, the only depth that keeps transparency.
    for (int i = 0; i < depths.count; ++i) holdsAlpha = holdsAlpha || depths.depths[i] == 32;
    // Only the first pixel whose alpha is not 255 decides; an image that is wholly opaque keeps
    // its 4-byte pixels and the full depth list.
    if (format == PIXCONV_RGBA8) {
        // Transparency: flattened onto the background, kept at 32 bits
        // alone, or refused.
        for (std::uint32_t y = 0; y < height; ++y) {
            const unsigned char* row = bytes + static_cast<std::size_t>(y) * stride;
            for (std::uint32_t x = 0; x < width; ++x) {
                if (row[4 * std::size_t{x} + 3] == 0xFF) continue;
                // Flattening takes precedence over keeping alpha, even when 32 is listed, and it
                // redoes the whole image rather than starting from this pixel.
                if (options.flatten) {
                    flattened = Flattened(bytes, width, height, stride, options.background);
                    if (!flattened) return error = Fail(detail, PIXCONV_ENOMEM), nullptr;
                    bytes = flattened.get();
                    stride = std::size_t{width} * 3;
                    pixelBytes = 3;
                    // Setting y to height and breaking ends both loops: the outer increment makes
                    // y height + 1, which cannot wrap because height is at most 0x7FFFFFFF.
                    y = height;
                    break;
                }
                if (holdsAlpha) {
                    // Every other depth is dropped, so the load either keeps the alpha at 32 bits
                    // or fails.
                    depths = DepthList{1, {32}};
                    y = height;
                    break;
                }
                // With neither flattening nor a 32-bit depth the image is refused, reporting the
                // first transparent pixel and its alpha.
                error = Fail(detail, PIXCONV_ETRANSPARENT,
                             "the pixel at (" + std::to_string(x) + ", " + std::to_string(y) + ") is not opaque (alpha " +
                                 std::to_string(row[4 * std::size_t{x} + 3]) + ")");
                if (detail) {
                    detail->x = x;
                    detail->y = y;
                    detail->sample = row[4 * std::size_t{x} + 3];
                }
                return nullptr;
            }
        }
    }
    MemoryRaster source;
    // Either the caller's pixels or the flattened copy, whose memory `flattened` holds until the
    // load is done.
    source.pixels = bytes;
    source.bytesPerPixel = pixelBytes;
    source.width = width;
    source.stride = stride;
    // The depths in turn, by the command line's rule.
    ReductionRequest request;
    std::string problem;
    // Checked only after the transparency scan, so a transparent pixel is reported ahead of
    // conflicting reduction options.
    const ReductionRequest* reduce = ReductionOf(options, request, problem);
    if (!problem.empty()) {
        error = Fail(detail, PIXCONV_EINVAL, problem);
        return nullptr;
    }
    Conversion conversion;
    conversion.depths = depths;
    conversion.palette = options.fixed ? &options.palette : nullptr;
    conversion.strict = options.strict;
    conversion.netpbm = true;
    conversion.maxPixels = options.maxPixels;
    conversion.maxBytes = options.maxBytes;
    // Transparency kept is never reduced.
    conversion.reduce = depths.count == 1 && depths.depths[0] == 32 ? nullptr : reduce;
    const PixelImage image{&source, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    PpmLoadReport report;
    report.holdMessages = true;
    // Loads from memory: no path and no streams, only the image description.
    HBITMAP bitmap = LoadPpmAtSmallestDepth({"", nullptr, nullptr, &image}, conversion, &report);
    if (bitmap) return bitmap;
    // No depth tried: the palette fits none of the list.
    error = report.problem == PpmProblem::kNone ? Fail(detail, PIXCONV_EINVAL, NoDepthTakesThePalette(options))
                                                : FailFromReport(detail, report, "");
    return nullptr;
}

// Appends to a growing buffer.
struct Buffer {
    // Capacity is set once in advance; the buffer never grows.
    unsigned char* data = nullptr;
    std::size_t size = 0, capacity = 0;
};

bool Append(void* context, const void* data, std::size_t size)
{
    auto& buffer = *static_cast<Buffer*>(context);
    // Refusing more than the capacity makes the BMP writer fail, and pixconv_encode then reports
    // ENOMEM.
    if (buffer.size + size > buffer.capacity) return false;
    std::memcpy(buffer.data + buffer.size, data, size);
    buffer.size += size;
    return true;
}

// Carries the caller's write function and its context through the writer's single context pointer.
struct Callback {
    pixconv_write_fn write;
    void* context;
};

bool CallWrite(void* context, const void* data, std::size_t size)
{
    const auto& callback = *static_cast<Callback*>(context);
    // In pieces that every caller's size type takes.
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // At most 2^30 bytes a call, so each piece fits in 32 bits: 2.5 GiB goes out as 1 GiB, 1
        // GiB and 0.5 GiB; any nonzero return stops the write.
        const std::size_t piece = size < (std::size_t{1} << 30) ? size : std::size_t{1} << 30;
        if (callback.write(callback.context, at, piece) != 0) return false;
        at += piece;
        size -= piece;
    }
    return true;
}

// Copies a 24-bit bitmap into packed rows of red, green, blue, top row
// first.
void CopyRgb(HBITMAP bitmap, std::uint8_t* rgb)
{
    // The bitmap keeps blue, green, red with rows bottom-up; RowStart maps output row y to its
    // buffer row, and the output rows carry no padding.
    BITMAP bm{};
    GetObjectA(bitmap, sizeof bm, &bm);
    const auto* bits = static_cast<const unsigned char*>(bm.bmBits);
    const std::uint64_t rowLength = RowLength(bm);
    for (LONG y = 0; y < bm.bmHeight; ++y) {
        const unsigned char* row = RowStart(const_cast<unsigned char*>(bits), bm.bmHeight, rowLength, y);
        for (LONG x = 0; x < bm.bmWidth; ++x, rgb += 3) {
            rgb[0] = row[3 * x + 2];
            rgb[1] = row[3 * x + 1];
            rgb[2] = row[3 * x];
        }
    }
}

// Tells the caller's temporary-file callback, whose options are `context`,
// of an event of the file layer, whose numbers are the API's.
int TellTemporary(void* context, int event, const char* path)
{
    // The event numbers of both layers agree, so the cast below passes each event on unchanged.
    static_assert(PIXCONV_TEMP_CREATING == kTemporaryCreating && PIXCONV_TEMP_CREATED == kTemporaryCreated &&
                      PIXCONV_TEMP_WITHDRAWN == kTemporaryGone,
                  "the file layer's events");
    // The context is the options object itself; this function is installed only when `tempNotify`
    // is non-null.
    const auto& options = *static_cast<const pixconv_options*>(context);
    return options.tempNotify(options.tempContext, static_cast<pixconv_temp_event>(event), path);
}


// Takes ownership of the stream and always loads at 24 bits, whatever depths the options list.
int Decode(UniqueFile stream, const char* name, const pixconv_options* given, pixconv_image* image, pixconv_detail* detail)
{
    const pixconv_options& options = OptionsOf(given);
    PpmLoadReport report;
    report.holdMessages = true;
    UniqueBitmap bitmap(LoadOpenedPpm(std::move(stream), 24, &report, LoadOptionsOf(options)));
    if (!bitmap) return FailFromReport(detail, report, name);
    BITMAP bm{};
    GetObjectA(bitmap.get(), sizeof bm, &bm);
    const std::size_t bytes = static_cast<std::size_t>(bm.bmWidth) * static_cast<std::size_t>(bm.bmHeight) * 3;
    // A zero size still gets a one-byte block, so `rgb` is non-null after any success.
    auto* rgb = static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1));
    // The bitmap is released by its owner on this return; `image` stays as the caller zeroed it.
    if (!rgb) return Fail(detail, PIXCONV_ENOMEM);
    CopyRgb(bitmap.get(), rgb);
    // The image is filled only on success, and its pixels are released with pixconv_image_free.
    image->width = static_cast<std::uint32_t>(bm.bmWidth);
    image->height = static_cast<std::uint32_t>(bm.bmHeight);
    image->rgb = rgb;
    if (detail) *detail = pixconv_detail{};
    return PIXCONV_OK;
}

}  // namespace

extern "C" {

const char* pixconv_version(void) { return PIXCONV_VERSION_STRING; }

// Fixed strings that must not be freed; Fail uses them as its default messages.
const char* pixconv_strerror(int error)
{
    switch (error) {
    case PIXCONV_OK: return "no error";
    case PIXCONV_EINVAL: return "an argument that cannot be used";
    case PIXCONV_ENOMEM: return "not enough memory";
    case PIXCONV_ELIMIT: return "more pixels or bytes than the limits allow";
    case PIXCONV_ETOOLARGE: return "too large for a BMP file at every depth of the list";
    case PIXCONV_ECOLORS: return "more colors than any depth of the list holds exactly";
    case PIXCONV_EPALETTE: return "a color that the fixed palette lacks";
    case PIXCONV_ETRANSPARENT: return "a pixel that is not opaque";
    case PIXCONV_EFORMAT: return "not a valid Netpbm image";
    case PIXCONV_ESHORT: return "the raster is shorter than its header says";
    case PIXCONV_EROUNDED: return "samples that do not map exactly to 8 bits";
    case PIXCONV_EREAD: return "the input cannot be opened or read";
    case PIXCONV_EWRITE: return "the output cannot be written";
    case PIXCONV_ECALLBACK: return "the write callback failed";
    case PIXCONV_EREFUSED: return "the temporary-file callback refused a new file";
    default: return "an unknown error";
    }
}

// Null when memory is short; otherwise a new object holding the same defaults as kDefaults.
pixconv_options* pixconv_options_new(void) { return new (std::nothrow) pixconv_options(); }

void pixconv_options_free(pixconv_options* options) { delete options; }

int pixconv_options_set_depths(pixconv_options* options, const int* depths, size_t count)
{
    // MakeDepthList validates the values, and the options change only once it succeeds.
    if (!options || !depths || count == 0) return PIXCONV_EINVAL;
    DepthList list{0, {}};
    if (!MakeDepthList(depths, count, list)) return PIXCONV_EINVAL;
    options->depths = list;
    return PIXCONV_OK;
}

int pixconv_options_set_palette(pixconv_options* options, const uint8_t* rgb, size_t count)
{
    // At most 256 colors; a null `rgb` is allowed only with a count of 0.
    if (!options || count > 256 || (count > 0 && !rgb)) return PIXCONV_EINVAL;
    FixedPalette palette;
    ClearPalette(palette.colors);
    for (size_t i = 0; i < count; ++i) {
        const ColorKey key = MakeColorKey(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        // A color whose index comes out other than its position, as a repeat does, fails the call
        // with the options unchanged.
        if (PaletteIndexOf(palette.colors, key, 256) != static_cast<int>(i)) return PIXCONV_EINVAL;  // a repeat
    }
    options->palette = palette;
    // A count of 0 stores an empty palette and turns the fixed palette off.
    options->fixed = count > 0;
    return PIXCONV_OK;
}

int pixconv_options_set_gray_palette(pixconv_options* options, int on)
{
    if (!options) return PIXCONV_EINVAL;
    options->palette.gray = on != 0;
    // Switching the gray ramps off also switches off a color palette set before.
    options->fixed = on != 0;
    return PIXCONV_OK;
}

int pixconv_options_set_limits(pixconv_options* options, uint64_t max_pixels, uint64_t max_bytes)
{
    // Zero for either value means no limit of that kind.
    if (!options) return PIXCONV_EINVAL;
    options->maxPixels = max_pixels;
    options->maxBytes = max_bytes;
    return PIXCONV_OK;
}

int pixconv_options_set_strict(pixconv_options* options, int on)
{
    if (!options) return PIXCONV_EINVAL;
    options->strict = on != 0;
    return PIXCONV_OK;
}

int pixconv_options_set_colors(pixconv_options* options, int colors)
{
    // 0 turns reduction off; 1 and anything above 256 are refused.
    if (!options || colors < 0 || colors == 1 || colors > 256) return PIXCONV_EINVAL;
    options->colors = colors;
    return PIXCONV_OK;
}

int pixconv_options_set_dither(pixconv_options* options, pixconv_dither method)
{
    static const DitherMethod kMethods[] = {DitherMethod::kNone, DitherMethod::kFloydSteinberg,
                                            DitherMethod::kAtkinson, DitherMethod::kBayer};
    if (!options || method < PIXCONV_DITHER_OFF || method > PIXCONV_DITHER_BAYER) return PIXCONV_EINVAL;
    // Off clears `dither` and puts the method back to Floyd-Steinberg; other values are looked up
    // in kMethods at method - 1.
    options->dither = method != PIXCONV_DITHER_OFF;
    options->method = method == PIXCONV_DITHER_OFF ? DitherMethod::kFloydSteinberg : kMethods[method - 1];
    return PIXCONV_OK;
}

int pixconv_options_set_rle(pixconv_options* options, int on)
{
    if (!options) return PIXCONV_EINVAL;
    options->writing.rle = on != 0;
    return PIXCONV_OK;
}

int pixconv_options_set_background(pixconv_options* options, const uint8_t* rgb)
{
    if (!options) return PIXCONV_EINVAL;
    // Null turns flattening off but leaves the stored color bytes in place; otherwise three bytes,
    // red, green, blue, are copied.
    options->flatten = rgb != nullptr;
    if (rgb) std::memcpy(options->background, rgb, 3);
    return PIXCONV_OK;
}

int pixconv_options_set_temp_callback(pixconv_options* options, pixconv_temp_fn notify, void* context)
{
    if (!options) return PIXCONV_EINVAL;
    // A null `notify` means no notices; the context is kept as given.
    options->tempNotify = notify;
    options->tempContext = context;
    return PIXCONV_OK;
}

int pixconv_encode(const void* pixels, pixconv_format format, uint32_t width, uint32_t height, size_t stride,
                   const pixconv_options* options, void** bmp, size_t* bmp_size, pixconv_detail* detail)
{
    // The outputs are cleared before any work, so every later failure leaves a null buffer and a
    // size of 0.
    if (!bmp || !bmp_size) return Fail(detail, PIXCONV_EINVAL);
    *bmp = nullptr;
    *bmp_size = 0;
    int error = PIXCONV_OK;
    UniqueBitmap bitmap(Encode(pixels, format, width, height, stride, OptionsOf(options), detail, error));
    if (!bitmap) return error;
    const BmpWriteOptions& writing = OptionsOf(options).writing;
    // The exact size is computed first and the buffer allocated once; the caller frees it with
    // pixconv_free, which matches this malloc.
    const std::uint64_t size = BmpFileSize(bitmap.get(), writing);
    Buffer buffer;
    buffer.capacity = static_cast<std::size_t>(size);
    buffer.data = static_cast<unsigned char*>(std::malloc(buffer.capacity));
    if (!buffer.data) return Fail(detail, PIXCONV_ENOMEM);
    // A writer failure, or a file shorter than the computed size, discards the buffer and is
    // reported as ENOMEM.
    if (WriteBmpThrough(bitmap.get(), Append, &buffer, writing) != 0 || buffer.size != buffer.capacity) {
        std::free(buffer.data);
        return Fail(detail, PIXCONV_ENOMEM);
    }
    *bmp = buffer.data;
    *bmp_size = buffer.size;
    if (detail) *detail = pixconv_detail{};
    return PIXCONV_OK;
}

int pixconv_encode_to(const void* pixels, pixconv_format format, uint32_t width, uint32_t height, size_t stride,
                      const pixconv_options* options, pixconv_write_fn write, void* context, pixconv_detail* detail)
{
    if (!write) return Fail(detail, PIXCONV_EINVAL);
    int error = PIXCONV_OK;
    UniqueBitmap bitmap(Encode(pixels, format, width, height, stride, OptionsOf(options), detail, error));
    if (!bitmap) return error;
    Callback callback{write, context};
    // Bytes handed to the callback before a failure stay with the caller; the error is ECALLBACK
    // whatever went wrong.
    if (WriteBmpThrough(bitmap.get(), CallWrite, &callback, OptionsOf(options).writing) != 0) {
        return Fail(detail, PIXCONV_ECALLBACK);
    }
    if (detail) *detail = pixconv_detail{};
    return PIXCONV_OK;
}

void pixconv_free(void* memory) { std::free(memory); }

int pixconv_decode_memory(const void* data, size_t size, const pixconv_options* options, pixconv_image* image,
                          pixconv_detail* detail)
{
    // Null data is accepted only with a size of 0, which gives an empty input.
    if (!image || (!data && size > 0)) return Fail(detail, PIXCONV_EINVAL);
    *image = pixconv_image{};
    // The reader takes a stream: the bytes go into an unnamed temporary file.
    std::string folder;
    UniqueFile kept = CreateTemporaryFile(folder);
    if (!kept || !WriteAll(kept.get(), data, size) || std::fflush(kept.get()) != 0) {
        // errno is saved before Fail can change it.
        const int error = errno;
        Fail(detail, PIXCONV_EREAD, "could not be kept in a temporary file in " + folder);
        if (detail) detail->system_error = error;
        return PIXCONV_EREAD;
    }
    // A second stream on the kept file; `kept` stays open until this function returns, after
    // Decode has read it.
    UniqueFile stream = ReadAgain(kept.get());
    if (!stream) return Fail(detail, PIXCONV_EREAD);
    return Decode(std::move(stream), "", options, image, detail);
}

int pixconv_decode_file(const char* path, const pixconv_options* options, pixconv_image* image, pixconv_detail* detail)
{
    if (!path || !image) return Fail(detail, PIXCONV_EINVAL);
    *image = pixconv_image{};
    UniqueFile stream = OpenInput(path);
    if (!stream) {
        // Saved before building the message, since the string calls may change errno.
        const int error = errno;
        Fail(detail, PIXCONV_EREAD, std::string(path) + ": " + std::strerror(error));
        if (detail) detail->system_error = error;
        return PIXCONV_EREAD;
    }
    return Decode(std::move(stream), path, options, image, detail);
}

void pixconv_image_free(pixconv_image* image)
{
    // The image is reset after freeing, so a second call frees only a null pointer.
    if (!image) return;
    std::free(image->rgb);
    *image = pixconv_image{};
}

int pixconv_convert_file(const char* input, const char* output, const pixconv_options* given, pixconv_detail* detail)
{
    if (!input || !output) return Fail(detail, PIXCONV_EINVAL);
    const pixconv_options& options = OptionsOf(given);
    Conversion conversion;
    conversion.depths = options.depths;
    conversion.palette = options.fixed ? &options.palette : nullptr;
    conversion.strict = options.strict;
    conversion.netpbm = true;
    conversion.maxPixels = options.maxPixels;
    conversion.maxBytes = options.maxBytes;
    // Unlike Encode, depths here are not narrowed to 32 for transparency; the core applies the
    // background, if any.
    conversion.background = options.flatten ? options.background : nullptr;
    ReductionRequest request;
    std::string problem;
    conversion.reduce = ReductionOf(options, request, problem);
    if (!problem.empty()) return Fail(detail, PIXCONV_EINVAL, problem);
    PpmLoadReport report;
    report.holdMessages = true;
    UniqueBitmap bitmap(LoadPpmAtSmallestDepth({input}, conversion, &report));
    // No bitmap and no problem recorded: the fixed palette fits no depth of the list, so nothing
    // was tried.
    if (!bitmap && report.problem == PpmProblem::kNone) return Fail(detail, PIXCONV_EINVAL, NoDepthTakesThePalette(options));
    if (!bitmap) return FailFromReport(detail, report, input);
    TemporaryNotice notice;
    // Notices are wired only when a callback is set; TellTemporary only reads the options, which
    // the const_cast hands it.
    if (options.tempNotify) notice = {TellTemporary, const_cast<pixconv_options*>(&options)};
    if (SaveBmpNotifying(bitmap.get(), output, notice, options.writing) != 0) {
        const int error = errno;
        // ECANCELED from the save means the temporary-file callback refused the file, which has
        // its own code.
        const pixconv_error code = error == ECANCELED ? PIXCONV_EREFUSED : PIXCONV_EWRITE;
        Fail(detail, code, std::string(output) + ": " + std::strerror(error));
        if (detail) detail->system_error = error;
        return code;
    }
    if (detail) *detail = pixconv_detail{};
    return PIXCONV_OK;
}

}  // extern "C"
