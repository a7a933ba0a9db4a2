// The stand-in bitmap object for platforms without GDI.  See bitmap_object.h
// for the behaviour it promises.
#include "bitmap/bitmap_object.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace gdi_stand_in {

struct BitmapObject {
    DIBSECTION section;       // everything GetObjectA reports
    RGBQUAD colors[256];
    UINT colorCount;          // entries in the color table: 2^depth up to 8 bits, else 0
    std::size_t mappedBytes;  // the pixel buffer's mapping, or 0 when it came from calloc
    PixelRelease release;     // set when the buffer came from an installed allocator
    std::size_t pixelBytes;
};

struct DeviceContext {
    BitmapObject* selected;
};

namespace {

std::atomic<int> liveObjects{0};
PixelAllocator installedAllocate = nullptr;
PixelRelease installedRelease = nullptr;

bool IsSupportedDepth(WORD depth)
{
    return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// Large pixel buffers are mapped straight from the system: they start zeroed
// without a pass over them, go back to the system when deleted, and are
// backed by huge pages where the system offers them, which saves most of
// the page faults of filling them.
constexpr std::size_t kMapFrom = 1 << 20;
constexpr std::size_t kHugePage = 2 << 20;

void* AllocatePixels(std::size_t bytes, std::size_t& mappedBytes)
{
    mappedBytes = 0;
    if (bytes < kMapFrom) return std::calloc(bytes, 1);
    const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* pixels = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pixels == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(pixels, length, MADV_HUGEPAGE);
#endif
    mappedBytes = length;
    return pixels;
}

void FreePixels(void* pixels, std::size_t mappedBytes)
{
    if (mappedBytes) {
        munmap(pixels, mappedBytes);
    } else {
        std::free(pixels);
    }
}

}  // namespace

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits,
                         HANDLE section, DWORD)
{
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section) return nullptr;

    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biWidth <= 0 || header.biHeight <= 0) return nullptr;
    if (!IsSupportedDepth(header.biBitCount)) return nullptr;
    const bool bitfields = header.biCompression == BI_BITFIELDS && header.biSize >= sizeof(BITMAPINFOHEADER) &&
                           (header.biBitCount == 16 || header.biBitCount == 32);
    if (header.biCompression != BI_RGB && !bitfields) return nullptr;

    if (!FitsInBmpFile(header.biWidth, header.biHeight, header.biBitCount)) return nullptr;
    const std::uint64_t stride = BmpStride(static_cast<std::uint64_t>(header.biWidth), header.biBitCount);
    const std::uint64_t pixelBytes = stride * static_cast<std::uint64_t>(header.biHeight);
    const UINT colorCount = header.biBitCount <= 8 ? 1u << header.biBitCount : 0u;
    if (pixelBytes > SIZE_MAX) return nullptr;

    BitmapObject* object = new (std::nothrow) BitmapObject{};
    if (!object) return nullptr;
    object->pixelBytes = static_cast<std::size_t>(pixelBytes);
    void* pixels = nullptr;
    if (installedAllocate) {
        object->release = installedRelease;
        pixels = installedAllocate(object->pixelBytes);
    } else {
        pixels = AllocatePixels(object->pixelBytes, object->mappedBytes);
    }
    if (!pixels) {
        delete object;
        return nullptr;
    }

    BITMAP& bm = object->section.dsBm;
    bm.bmWidth = header.biWidth;
    bm.bmHeight = header.biHeight;
    bm.bmWidthBytes = stride <= 0x7FFFFFFF ? static_cast<LONG>(stride) : 0;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = header.biBitCount;
    bm.bmBits = pixels;

    BITMAPINFOHEADER& own = object->section.dsBmih;
    own.biSize = sizeof(BITMAPINFOHEADER);
    own.biWidth = header.biWidth;
    own.biHeight = header.biHeight;
    own.biPlanes = 1;
    own.biBitCount = header.biBitCount;
    own.biCompression = header.biCompression;
    if (bitfields) {
        // The masks follow the header, wherever its size puts them.
        std::memcpy(object->section.dsBitfields, reinterpret_cast<const unsigned char*>(info) + header.biSize,
                    sizeof object->section.dsBitfields);
    }
    own.biSizeImage = static_cast<DWORD>(pixelBytes);
    own.biClrUsed = colorCount;
    own.biClrImportant = header.biClrImportant;

    object->colorCount = colorCount;
    // The creation header's colors become the first entries of the table; a
    // biClrUsed of 0 means a full table follows the header.
    const UINT given = header.biClrUsed == 0 ? colorCount : std::min<UINT>(header.biClrUsed, colorCount);
    std::memcpy(object->colors, info->bmiColors, given * sizeof(RGBQUAD));

    ++liveObjects;
    if (bits) *bits = pixels;
    return object;
}

int GetObjectA(HANDLE handle, int size, void* record)
{
    const BitmapObject* object = static_cast<const BitmapObject*>(handle);
    if (!object || !record || size < 0) return 0;
    if (static_cast<std::size_t>(size) >= sizeof(DIBSECTION)) {
        std::memcpy(record, &object->section, sizeof(DIBSECTION));
        return sizeof(DIBSECTION);
    }
    if (static_cast<std::size_t>(size) >= sizeof(BITMAP)) {
        std::memcpy(record, &object->section.dsBm, sizeof(BITMAP));
        return sizeof(BITMAP);
    }
    return 0;
}

HDC CreateCompatibleDC(HDC)
{
    DeviceContext* dc = new (std::nothrow) DeviceContext{};
    if (dc) ++liveObjects;
    return dc;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    if (!dc || !object) return nullptr;
    BitmapObject* previous = dc->selected;
    dc->selected = static_cast<BitmapObject*>(object);
    return previous;
}

namespace {

// Entries that a table call starting at `start` for `count` entries reaches.
UINT EntriesReached(const BitmapObject& object, UINT start, UINT count)
{
    if (start >= object.colorCount) return 0;
    return std::min(count, object.colorCount - start);
}

}  // namespace

UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors)
{
    if (!dc || !dc->selected || !colors) return 0;
    const UINT n = EntriesReached(*dc->selected, start, count);
    std::memcpy(dc->selected->colors + start, colors, n * sizeof(RGBQUAD));
    return n;
}

UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors)
{
    if (!dc || !dc->selected || !colors) return 0;
    const UINT n = EntriesReached(*dc->selected, start, count);
    std::memcpy(colors, dc->selected->colors + start, n * sizeof(RGBQUAD));
    return n;
}

BOOL DeleteDC(HDC dc)
{
    if (!dc) return 0;
    delete dc;
    --liveObjects;
    return 1;
}

BOOL DeleteObject(HGDIOBJ handle)
{
    BitmapObject* object = static_cast<BitmapObject*>(handle);
    if (!object) return 0;
    if (object->release) {
        object->release(object->section.dsBm.bmBits, object->pixelBytes);
    } else {
        FreePixels(object->section.dsBm.bmBits, object->mappedBytes);
    }
    delete object;
    --liveObjects;
    return 1;
}

int StandInLiveObjects()
{
    return liveObjects;
}

void StandInUsePixelMemory(PixelAllocator allocate, PixelRelease release)
{
    installedAllocate = allocate && release ? allocate : nullptr;
    installedRelease = allocate && release ? release : nullptr;
}

}  // namespace gdi_stand_in
