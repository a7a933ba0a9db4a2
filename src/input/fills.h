// The fills: a raster, read block by block as RGB pixels, into the rows of
// a bitmap through the row kind of its depth (rows/row_kinds.h).
#pragma once

#include <cstdint>

#include "bitmap/bitmap_object.h"
#include "input/load_report.h"
#include "palette/exact_palette.h"
#include "reduce/dither.h"
#include "reduce/quantizer.h"
#include "rows/row_kinds.h"

struct RasterReader;  // raster_input.h

// Fills `height` rows of the bitmap whose first byte is `bits` and whose
// rows are `bmWidthBytes` long (RowLength: 64 bits), file row 0 at the
// bottom row, from the raster through `kind`, with `state` carried across
// the rows.  A file that ends early gives white pixels for the rest of its
// row and every later row, the later rows made as copies of the last one,
// padding included; `copiesFrom`, where given, is set to the first of the
// rows that are copies (`height` when none are).  False as soon as the kind
// cannot write a pixel exactly.
bool FillRows(RasterReader& raster, const RowKind& kind, RowState& state, unsigned char* bits, LONG bmHeight,
              std::uint64_t bmWidthBytes, std::int32_t width, std::int32_t height,
              std::int32_t* copiesFrom = nullptr);

// Fills a 1-, 4- or 8-bit bitmap from the raster that `raster` reads and
// installs the color table: the image's colors in order of first appearance
// or, where `fixed` is given, that table whole, whose colors alone the image
// may use.  Returns false, having printed nothing, as soon as the image
// shows more distinct colors than 2^depth, or a color that `fixed` lacks;
// the caller then deletes the bitmap.  `bmWidthBytes` is the row length in
// 64 bits (RowLength), since an 8-bit row may reach 2^31 bytes.  `found`,
// where given, tells what the fill found.
bool FillIndexed(RasterReader& raster, HBITMAP bitmap, unsigned char* bits, LONG bmHeight,
                 std::uint64_t bmWidthBytes, std::int32_t width, std::int32_t height, int depth,
                 const PaletteTable* fixed = nullptr, IndexedFill* found = nullptr);

// The same over bands of rows filled at once, each on a thread of its own:
// band k reads file rows firstRows[k] to firstRows[k + 1] - 1 through
// bands[k], which stands at its first row, into its own palette.  The
// palettes are then merged in order of first appearance and the later
// bands' indexes rewritten, so the bitmap and its color table are those of
// one fill; more colors in all than 2^depth is a refusal, as with one fill.
// The raster must be whole: no band may end early.
bool FillIndexedInBands(RasterReader* bands, const std::int32_t* firstRows, int bandCount, HBITMAP bitmap,
                        unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes, std::int32_t width,
                        int depth, const PaletteTable* fixed = nullptr, IndexedFill* found = nullptr);

// Fills the bitmap at `depth` through its kind: FillTrueColor or
// FillIndexed from readers[0] where `bandCount` is 1 or less, otherwise in
// bands at once, band k read by readers[k] from file row firstRows[k] on.
// False when an indexed depth refuses a color, which `found` then tells;
// on success `found` holds the colors of the table.
bool FillAtDepth(RasterReader* readers, const std::int32_t* firstRows, int bandCount, HBITMAP bitmap,
                 unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes, std::int32_t width,
                 std::int32_t height, int depth, const PaletteTable* fixed, IndexedFill& found);

// Counts the colors of the raster's `width` x `height` pixels, white for
// those after the end of a short file.
void HistogramOfRaster(RasterReader& raster, std::int64_t width, std::int32_t height, ColorHistogram& histogram);

// What a reduction asks for: how pixels are mapped to the table, a table of
// `colors` colors chosen for the image (0: the fixed table given), and
// whether to measure it (ReductionMeasure).
struct ReductionRequest {
    DitherMethod method = DitherMethod::kFloydSteinberg;
    int colors = 0;
    bool measure = false;
};

// The widest rows that a reduction takes: it keeps about 40 bytes a column
// (the row's pixels and three rows of error), so at most 640 MiB.
constexpr std::int32_t kMostReducedWidth = 1 << 24;

// Fills an indexed bitmap from the raster with the image reduced to `table`
// by `request.method` (reduce/dither.h), and installs the color table: the
// fixed table whole, in its order, or a chosen one (`request.colors`) in
// order of first appearance with the colors used alone, at 1 bit darker
// first.  `table` ends as the color table installed.  False when there is
// no memory for it.
bool FillReduced(RasterReader& raster, HBITMAP bitmap, unsigned char* bits, LONG bmHeight,
                 std::uint64_t bmWidthBytes, std::int32_t width, std::int32_t height, int depth,
                 const ReductionRequest& request, PaletteTable& table, ReductionMeasure* measure);

// Fills a 16-bit bitmap from the raster with the image reduced to RGB565
// by `method` (Rgb565Reducer).  A short file's missing pixels are white,
// the rows after its end copies of one white row.  False when there is no
// memory for it.
bool FillReducedTo565(RasterReader& raster, unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes,
                      std::int32_t width, std::int32_t height, DitherMethod method);

// The same by bayer over bands of rows at once, as FillIndexedInBands
// fills them: the pixels are those of one fill, and a chosen table's order
// of first appearance is merged across the bands.  The raster must be
// whole.  Bayer alone: the other methods carry error from row to row.
bool FillReducedInBands(RasterReader* bands, const std::int32_t* firstRows, int bandCount, HBITMAP bitmap,
                        unsigned char* bits, LONG bmHeight, std::uint64_t bmWidthBytes, std::int32_t width, int depth,
                        const ReductionRequest& request, PaletteTable& table);

// Records in the report the refusal of a color that `found` tells by a
// depth: too many colors, with a fixed palette a color it lacks, at 16 bits
// a color they do not hold.
inline void RecordColorRefusal(PpmLoadReport& report, const IndexedFill& found, bool fixed, int depth)
{
    report.refusedColor = found.refused;
    report.refusedX = found.x;
    report.refusedY = found.y;
    report.problem = !RowKindFor(depth)->indexed ? PpmProblem::kNotRgb565
                     : fixed                     ? PpmProblem::kNotInPalette
                                                 : PpmProblem::kTooManyColors;
}
