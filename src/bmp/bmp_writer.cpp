#include "bmp/bmp_writer.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "bmp/run_length.h"
#include "files/file_ops.h"

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
// At 32 bits the header is a BITMAPV5HEADER: the 40 bytes, then the four
// masks, the color space and what follows it.
constexpr std::size_t kV5HeaderSize = 124;
constexpr std::uint32_t kLcsSrgb = 0x73524742;  // "sRGB"
constexpr std::uint32_t kLcsGmImages = 4;       // rendering intent: perceptual
constexpr UINT kMaxColors = 256;
constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;

// Appends little-endian fields to a byte buffer.
struct ByteWriter {
    unsigned char* at;

    void U8(std::uint32_t value) { *at++ = static_cast<unsigned char>(value); }
    void U16(std::uint32_t value)
    {
        U8(value & 0xFF);
        U8(value >> 8 & 0xFF);
    }
    void U32(std::uint32_t value)
    {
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

// A BMP file's bytes: the headers and the color table as one block, then the
// bitmap's own pixel rows, or those rows run-length encoded.
struct BmpBytes {
    unsigned char head[kHeadersSize + 4 * kMaxColors];  // the color table, the masks or the V5 header at most
    std::size_t headSize;
    const void* pixels;
    std::size_t pixelBytes;  // encoded: the stream's length
    bool encoded;
    BITMAP bm;  // encoded: the rows to encode
};

// Lays out the file for `bitmap`; false, with errno set, for a bitmap that
// no BMP file can hold.
bool LayOutBmp(HBITMAP bitmap, const BmpWriteOptions& options, BmpBytes& bytes)
{
    DIBSECTION ds{};
    if (GetObjectA(bitmap, sizeof(DIBSECTION), &ds) != static_cast<int>(sizeof(DIBSECTION)) ||
        ds.dsBm.bmHeight < 0 || !ds.dsBm.bmBits) {
        errno = EINVAL;
        return false;
    }

    RGBQUAD table[kMaxColors];
    const UINT colors = ReadColorTable(bitmap, table);
    // Pixels of bit fields have their masks after the header instead, or
    // at 32 bits in a header of their own, alpha among them.
    const bool v5 = ds.dsBmih.biCompression == BI_BITFIELDS && ds.dsBm.bmBitsPixel == 32;
    const bool masks = ds.dsBmih.biCompression == BI_BITFIELDS && !v5;

    // At most 2^32 * 2^31 here, so the product cannot wrap; the file limit
    // below bounds it.
    std::uint64_t pixelBytes = RowLength(ds.dsBm) * static_cast<std::uint64_t>(ds.dsBm.bmHeight);
    BITMAPINFOHEADER header = ds.dsBmih;
    const int depth = ds.dsBm.bmBitsPixel;
    bytes.encoded = options.rle && (depth == 4 || depth == 8);
    if (bytes.encoded) {
        // The stream is counted first, and encoded again as it is written.
        const std::int64_t encoded = EncodeRunLength(static_cast<const unsigned char*>(ds.dsBm.bmBits), RowLength(ds.dsBm),
                                                     ds.dsBm.bmWidth, ds.dsBm.bmHeight, depth, RleSink{});
        pixelBytes = static_cast<std::uint64_t>(encoded);
        header.biCompression = depth == 8 ? BI_RLE8 : BI_RLE4;
        header.biSizeImage = static_cast<DWORD>(pixelBytes);  // checked against the file's limit below
        bytes.bm = ds.dsBm;
    }
    const std::uint64_t offBits = v5 ? kFileHeaderSize + kV5HeaderSize : kHeadersSize + (masks ? 12 : 4 * std::uint64_t{colors});
    const std::uint64_t fileSize = offBits + pixelBytes;
    if (fileSize > kLargestFile || pixelBytes > SIZE_MAX) {
        errno = EFBIG;
        return false;
    }

    ByteWriter out{bytes.head};
    out.U8('B');
    out.U8('M');
    out.U32(static_cast<std::uint32_t>(fileSize));
    out.U16(0);
    out.U16(0);
    out.U32(static_cast<std::uint32_t>(offBits));
    if (v5) header.biSize = kV5HeaderSize;
    PutInfoHeader(out, header);
    if (masks) {
        for (const DWORD mask : ds.dsBitfields) out.U32(mask);
    }
    if (v5) {
        for (const DWORD mask : ds.dsBitfields) out.U32(mask);
        out.U32(0xFF000000);  // alpha: the byte the others leave
        out.U32(kLcsSrgb);
        for (int i = 0; i < 9 + 3; ++i) out.U32(0);  // endpoints and gammas: unused with sRGB
        out.U32(kLcsGmImages);
        out.U32(0);  // no profile: its offset,
        out.U32(0);  // its size,
        out.U32(0);  // and the reserved field
    }
    for (UINT i = 0; i < colors; ++i) {
        out.U8(table[i].rgbBlue);
        out.U8(table[i].rgbGreen);
        out.U8(table[i].rgbRed);
        out.U8(table[i].rgbReserved);
    }
    bytes.headSize = static_cast<std::size_t>(out.at - bytes.head);
    bytes.pixels = ds.dsBm.bmBits;
    bytes.pixelBytes = static_cast<std::size_t>(pixelBytes);
    return true;
}

using Write = bool (*)(void* context, const void* data, std::size_t size);

// Hands the file to `write`: the head, then the pixels as they are or
// encoded.
bool WriteBmpBytes(const BmpBytes& bytes, Write write, void* context)
{
    if (!write(context, bytes.head, bytes.headSize)) return false;
    if (!bytes.encoded) return write(context, bytes.pixels, bytes.pixelBytes);
    const BITMAP& bm = bytes.bm;
    return EncodeRunLength(static_cast<const unsigned char*>(bm.bmBits), RowLength(bm), bm.bmWidth, bm.bmHeight,
                           bm.bmBitsPixel, RleSink{write, context}) == static_cast<std::int64_t>(bytes.pixelBytes);
}

bool WriteToPending(void* context, const void* data, std::size_t size)
{
    return WritePendingFile(*static_cast<PendingFile*>(context), data, size);
}

bool WriteToStream(void* context, const void* data, std::size_t size)
{
    return WriteAll(static_cast<std::FILE*>(context), data, size);
}

}  // namespace

int SaveBmp(HBITMAP bitmap, const char* path)
{
    return SaveBmpNotifying(bitmap, path, TemporaryNotice{});
}

int SaveBmpNotifying(HBITMAP bitmap, const char* path, const TemporaryNotice& notify, const BmpWriteOptions& options)
{
    BmpBytes bytes;
    if (!LayOutBmp(bitmap, options, bytes)) return -1;
    PendingFile pending;
    pending.notice = notify;
    if (!CreatePendingFile(path, pending)) return -1;
    if (!WriteBmpBytes(bytes, WriteToPending, &pending) || !CommitPendingFile(pending, path)) return -1;
    return 0;
}

int WriteBmp(HBITMAP bitmap, std::FILE* stream, const BmpWriteOptions& options)
{
    BmpBytes bytes;
    if (!LayOutBmp(bitmap, options, bytes)) return -1;
    return WriteBmpBytes(bytes, WriteToStream, stream) && std::fflush(stream) == 0 ? 0 : -1;
}

int WriteBmpThrough(HBITMAP bitmap, Write write, void* context, const BmpWriteOptions& options)
{
    BmpBytes bytes;
    if (!LayOutBmp(bitmap, options, bytes)) return -1;
    return WriteBmpBytes(bytes, write, context) ? 0 : -1;
}

std::uint64_t BmpFileSize(HBITMAP bitmap, const BmpWriteOptions& options)
{
    BmpBytes bytes;
    return LayOutBmp(bitmap, options, bytes) ? bytes.headSize + bytes.pixelBytes : 0;
}
