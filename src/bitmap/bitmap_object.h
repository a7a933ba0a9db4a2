// The device-independent bitmap in which an image lives between reading and
// writing.
//
// On Windows this header brings in the platform's own GDI declarations, so the
// reader, the palette code and the writer are built against the real bitmap
// object.  Everywhere else it declares a stand-in under the same names that
// behaves like the platform's object in everything pixconv relies on:
//
//   CreateDIBSection  refuses (returns null) a width or height of 0 or less,
//                     a depth other than 1, 4, 8, 16, 24 or 32, compression
//                     other than BI_RGB (or BI_BITFIELDS at 16 and 32 bits,
//                     whose three DWORD masks, red, green, blue, follow the
//                     header), a file mapping, an allocation failure, and a
//                     bitmap whose BMP file would not fit a 32-bit size
//                     field:
//                       BmpHeadBytes(depth) + stride * height
//                     must stay at most 4294967295, where
//                       stride = ((width * depth + 31) / 32) * 4
//                     is computed in 64 bits.  The pixel buffer starts all
//                     zero, bottom row first, every row `stride` bytes long.
//   color table       2^depth entries at depths up to 8, none above; entries
//                     start as the creation header's colors (its first
//                     biClrUsed entries), the rest zero.
//   GetObjectA        fills a BITMAP (given sizeof(BITMAP)) or a DIBSECTION
//                     (given sizeof(DIBSECTION)) and returns the bytes filled.
//                     bmWidthBytes is a LONG: it holds the stride when that
//                     is below 2^31 and 0 otherwise (8-bit rows of 2^31
//                     pixels, 24-bit rows from 715827882 pixels on, which a
//                     BMP file still admits); pixconv uses RowLength instead.
//                     dsBmih reports biSize 40, the width, the (positive)
//                     height, 1 plane, the depth, the creation's
//                     compression (its masks in dsBitfields), biSizeImage
//                     stride * height, zero resolutions, biClrUsed = the
//                     table's entry count and the creation's biClrImportant.
//   Set/GetDIBColorTable  copy min(count, entries from `start` to the end of
//                     the table) and return that number.
//   DeleteDC          frees the context; the bitmap stays valid.
//   DeleteObject      frees the bitmap and its pixel buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#else  // the stand-in

#include <cstdint>

// The stand-in's names live in a namespace of their own, brought into view
// below, so that a program linking the static library keeps the global
// names for itself.
namespace gdi_stand_in {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using BOOL = int;
using HANDLE = void*;
using HGDIOBJ = void*;

struct BitmapObject;      // what an HBITMAP refers to
struct DeviceContext;     // what an HDC refers to
using HBITMAP = BitmapObject*;
using HDC = DeviceContext*;

constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                         HANDLE section, DWORD offset);
int GetObjectA(HANDLE object, int size, void* record);
HDC CreateCompatibleDC(HDC reference);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors);
UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors);
BOOL DeleteDC(HDC dc);
BOOL DeleteObject(HGDIOBJ object);

// Stand-in only: how many bitmaps and device contexts exist right now, for
// tests that check nothing is left behind.
int StandInLiveObjects();

// Stand-in only, for the fuzz target: where pixel buffers come from.  An
// installed pair is used for every bitmap created until another is installed
// (two nulls bring back the stand-in's own).  `allocate` returns a zeroed
// buffer of the given size or null; `release` takes it back, with the same
// size, when the bitmap is deleted.
using PixelAllocator = void* (*)(std::size_t bytes);
using PixelRelease = void (*)(void* pixels, std::size_t bytes);
void StandInUsePixelMemory(PixelAllocator allocate, PixelRelease release);

}  // namespace gdi_stand_in

using namespace gdi_stand_in;

#endif  // _WIN32

// The length of one stored row: the row's bits rounded up to 32, in bytes.
inline std::uint64_t BmpStride(std::uint64_t width, int depth)
{
    return (width * static_cast<std::uint64_t>(depth) + 31) / 32 * 4;
}

// The length of one stored row of a bitmap, from the width and depth it
// reports.  This is what bmWidthBytes holds where it can: a BMP file admits
// rows of up to 4 GiB, and bmWidthBytes is a 32-bit LONG.
inline std::uint64_t RowLength(const BITMAP& bm)
{
    return bm.bmWidth > 0 ? BmpStride(static_cast<std::uint64_t>(bm.bmWidth), bm.bmBitsPixel) : 0;
}

// The bytes before the pixels in a BMP file of a bitmap at this depth: the
// headers and the color table the bitmap object gives it (2^depth entries up
// to 8 bits, none above), the three masks after the header at 16 bits, and
// at 32 bits a 124-byte header (BITMAPV5HEADER) instead of the 40-byte one.
inline std::uint64_t BmpHeadBytes(int depth)
{
    if (depth == 16) return 54 + 12;
    if (depth == 32) return 14 + 124;
    return 54 + (depth <= 8 ? std::uint64_t{4} << depth : 0);
}

// Whether a bitmap of this size and depth fits in a BMP file, whose size
// field takes at most 4294967295 bytes:
//   BmpHeadBytes(depth) + ((width * depth + 31) / 32 * 4) * height
// Computed in 64 bits.  Negative sizes and depths outside 1 to 32 do not fit.
inline bool FitsInBmpFile(std::int64_t width, std::int64_t height, int depth)
{
    constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;
    if (width < 0 || height < 0 || depth < 1 || depth > 32 || width > static_cast<std::int64_t>(kLargestFile)) {
        return false;
    }
    const std::uint64_t stride = BmpStride(static_cast<std::uint64_t>(width), depth);
    const std::uint64_t head = BmpHeadBytes(depth);
    // Dividing first keeps stride * height from overflowing.
    return height == 0 || stride <= (kLargestFile - head) / static_cast<std::uint64_t>(height);
}

// Owning handles, so that a bitmap or a memory context is released on every
// path that does not hand it over.
struct BitmapDeleter {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using UniqueDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;
