/*
 * Turns a DIB section into a BMP file. SaveBmp reads the section's DIBSECTION and color table,
 * computes the pixel offset and file size, and refuses any file over the 32-bit size field.
 * ByteWriter lays out the 14-byte file header, the 40-byte info header copied from the section,
 * and the table as 4-byte BGRA entries, all in one stack buffer. That buffer and the section's
 * pixel bytes go to a pending file as two blocks, and the file is committed to the path only after
 * both writes succeed. SaveBmp returns 0 on success and -1 on any failure.
 */
#include "bmp/bmp_writer.h"

#include <cstddef>
#include <cstdint>

#include "fileio/file_ops.h"

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
constexpr UINT kMaxColors = 256;
constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;

// Appends little-endian fields to a byte buffer.
struct ByteWriter {
    // Advances past each byte written; SaveBmp takes the header length as at minus the buffer
    // start.
    unsigned char* at;

    void U8(std::uint32_t value) { *at++ = static_cast<unsigned char>(value); }
    void U16(std::uint32_t value)
    {
        U8(value & 0xFF);
        U8(value >> 8 & 0xFF);
    }
    void U32(std::uint32_t value)
    {
        // Low half first, so U32(0x12345678) writes 78 56 34 12.
        U16(value & 0xFFFF);
        U16(value >> 16);
    }
    void S32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
};

void PutInfoHeader(ByteWriter& out, const BITMAPINFOHEADER& header)
{
    out.U32(header.biSize);
    out.S32(header.biWidth);
    out.S32(header.biHeight);
    out.U16(header.biPlanes);
    out.U16(header.biBitCount);
    out.U32(header.biCompression);
    out.U32(header.biSizeImage);
    out.S32(header.biXPelsPerMeter);
    out.S32(header.biYPelsPerMeter);
    out.U32(header.biClrUsed);
    out.U32(header.biClrImportant);
}

UINT ReadColorTable(HBITMAP bitmap, RGBQUAD (&table)[kMaxColors])
{
    UniqueDc dc(CreateCompatibleDC(nullptr));
    if (!dc) return 0;
    SelectObject(dc.get(), bitmap);
    return GetDIBColorTable(dc.get(), 0, kMaxColors, table);
}

}  // namespace

int SaveBmp(HBITMAP bitmap, const char* path)
{
    DIBSECTION ds{};
    // A bitmap that is not a DIB section fills less than a DIBSECTION, so it is refused here.
    if (GetObjectA(bitmap, sizeof(DIBSECTION), &ds) != static_cast<int>(sizeof(DIBSECTION))) return -1;
    if (ds.dsBm.bmHeight < 0 || !ds.dsBm.bmBits) return -1;

    RGBQUAD table[kMaxColors];
    const UINT colors = ReadColorTable(bitmap, table);

    // At most 2^32 * 2^31 here, so the product cannot wrap; the file limit
    // below bounds it.
    const std::uint64_t pixelBytes = RowLength(ds.dsBm) * static_cast<std::uint64_t>(ds.dsBm.bmHeight);
    // With 256 table entries the pixels start at 54 + 1024 = 1078; with no entries, at 54.
    const std::uint64_t offBits = kHeadersSize + 4 * std::uint64_t{colors};
    const std::uint64_t fileSize = offBits + pixelBytes;
    // The SIZE_MAX test keeps the size_t cast of the pixel count exact where size_t is 32 bits.
    if (fileSize > kLargestFile || pixelBytes > SIZE_MAX) return -1;

    // Headers and color table go out as one block, the pixels as another.
    unsigned char head[kHeadersSize + 4 * kMaxColors];
    ByteWriter out{head};
    out.U8('B');
    out.U8('M');
    out.U32(static_cast<std::uint32_t>(fileSize));
    out.U16(0);
    out.U16(0);
    out.U32(static_cast<std::uint32_t>(offBits));
    PutInfoHeader(out, ds.dsBmih);
    for (UINT i = 0; i < colors; ++i) {
        out.U8(table[i].rgbBlue);
        out.U8(table[i].rgbGreen);
        out.U8(table[i].rgbRed);
        out.U8(table[i].rgbReserved);
    }

    PendingFile pending;
    if (!CreatePendingFile(path, pending)) return -1;
    if (!WritePendingFile(pending, head, static_cast<std::size_t>(out.at - head)) ||
        !WritePendingFile(pending, ds.dsBm.bmBits, static_cast<std::size_t>(pixelBytes)) ||
        !CommitPendingFile(pending, path)) {
        return -1;
    }
    return 0;
}
