// Fuzzes a whole conversion: arbitrary bytes as a PPM file, loaded at the
// smallest of 4, 8 and 24 bits that holds it, as the command line does,
// written as BMP, and the BMP checked against what the reader took from the
// input.
//
// Large claimed sizes: a header may claim any size up to the BMP file limit
// (widths to 2^31 - 1, rows of nearly 4 GiB, a billion rows) with only a few
// bytes of raster behind it.  Such inputs go through the real LoadPpm at
// every depth too, so its loops run to their last pixel, row and byte
// offset under the sanitizers; what keeps them cheap:
//   - memory: their pixel buffers come from SharedPixels below, one 2 MiB
//     piece of memory mapped over and over (a huge page where the system
//     has one), ending at an inaccessible page, so a 4 GiB bitmap costs
//     2 MiB and a write past its end crashes;
//   - time: once the file has ended, the reader fills the rest of a row and
//     every later row in bulk, so the pixel-by-pixel work is bounded by the
//     input's length and the rest is memset and memcpy at cache speed.
// A large claim still takes a tenth of a second or so, a thousand times a
// small input's time, so PIXCONV_FUZZ_LARGE=0 in the environment leaves them
// at parsing the header, for runs that want many inputs a second; CI runs
// both ways.
// Their pixels cannot be read back (bytes 2 MiB apart are one byte), so for
// them the target checks the depth chosen (the smallest that holds the
// colors and whose file fits), the geometry and the color table in order of
// first appearance, and leaves the writer to the extreme-size tests.
//
// Build and run (clang):
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DPIXCONV_FUZZ=ON
//   cmake --build build-fuzz --target ppm_to_bmp_fuzzer
//   mkdir -p fuzz-out && build-fuzz/fuzz/ppm_to_bmp_fuzzer -dict=fuzz/ppm.dict fuzz-out fuzz/corpus
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "bmp/bmp_writer.h"
#include "fileio/file_ops.h"
#include "ppm/ppm_reader.h"

namespace {

// Images above this many pixels are loaded but not written out or compared
// pixel by pixel (see above).
constexpr std::uint64_t kMaxPixels = 1 << 14;

#define CHECK(condition)                                                          \
    do {                                                                          \
        if (!(condition)) {                                                       \
            std::fprintf(stderr, "invariant failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

// The folder for this process's input and output files, removed at exit.
// A plain array, so that it outlives every exit handler.
char scratchFolder[64];

void RemoveScratchFolder()
{
    std::remove((std::string(scratchFolder) + "/in.ppm").c_str());
    std::remove((std::string(scratchFolder) + "/out.bmp").c_str());
    rmdir(scratchFolder);
}

std::string ScratchFolder()
{
    if (!scratchFolder[0]) {
        std::snprintf(scratchFolder, sizeof scratchFolder, "%s/pixconv-fuzz-XXXXXX",
                      access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        CHECK(mkdtemp(scratchFolder) != nullptr);
        std::atexit(RemoveScratchFolder);
    }
    return scratchFolder;
}

std::vector<unsigned char> ReadAll(const std::string& path)
{
    std::vector<unsigned char> bytes;
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    CHECK(file);
    unsigned char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file.get())) > 0;) {
        bytes.insert(bytes.end(), block, block + n);
    }
    return bytes;
}

std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Pixel buffers for large claims: `bytes` rounded up to whole pages, placed
// so that they end at a 2 MiB boundary followed by an inaccessible page.
// The whole 2 MiB pieces are one piece of memory mapped again and again
// (a huge page when one can be had: one page-table entry per piece); the
// partial piece at the start is one of ordinary pages.
constexpr std::size_t kPiece = 2 << 20;
constexpr std::size_t kPage = 4096;

struct SharedMapping {
    void* reserved;
    std::size_t reservedBytes;
};
SharedMapping sharedMapping;  // one large bitmap exists at a time

int PieceOfMemory(bool huge)
{
    const int fd = memfd_create("pixconv-fuzz-pixels", MFD_CLOEXEC | (huge ? MFD_HUGETLB : 0));
    if (fd >= 0 && ftruncate(fd, kPiece) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void* SharedPixels(std::size_t bytes)
{
    CHECK(!sharedMapping.reserved);
    const std::size_t length = (bytes + kPage - 1) / kPage * kPage;
    const std::size_t reservedBytes = length + 2 * kPiece;
    void* reserved = mmap(nullptr, reservedBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    CHECK(reserved != MAP_FAILED);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(reserved) + length + kPiece - 1) / kPiece * kPiece;
    auto* base = reinterpret_cast<unsigned char*>(end - length);

    int huge = PieceOfMemory(true);
    const int small = PieceOfMemory(false);
    CHECK(small >= 0);
    const std::size_t head = length % kPiece;
    bool mapped = head == 0 || mmap(base, head, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, small, 0) != MAP_FAILED;
    for (std::size_t at = head; mapped && at < length; at += kPiece) {
        if (huge >= 0 && mmap(base + at, kPiece, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, huge, 0) != MAP_FAILED) {
            continue;
        }
        if (huge >= 0) {  // no huge page to be had after all
            close(huge);
            huge = -1;
        }
        mapped = mmap(base + at, kPiece, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, small, 0) != MAP_FAILED;
    }
    if (huge >= 0) close(huge);
    close(small);
    CHECK(mapped);
    sharedMapping = {reserved, reservedBytes};
    return base;
}

void ReleaseSharedPixels(void*, std::size_t)
{
    munmap(sharedMapping.reserved, sharedMapping.reservedBytes);
    sharedMapping = {};
}

struct Claim {
    bool valid;            // the header reads
    std::int32_t width, height;
    std::size_t rasterAt;  // where the raster starts in the input
};

Claim ReadClaim(const std::string& path)
{
    Claim claim{};
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    std::int32_t maxValue = 0;
    claim.valid = ReadPpmHeader(file.get(), claim.width, claim.height, maxValue);
    if (claim.valid) claim.rasterAt = static_cast<std::size_t>(std::ftell(file.get()));
    return claim;
}

// A claim of more pixels than are worth writing out: its colors come from
// the few bytes present and then white.  Checks what LoadPpm makes of it.
void CheckLargeClaim(const std::string& inPath, const Claim& claim, const std::uint8_t* data,
                     std::size_t size)
{
    // The colors in order of first appearance, the file's and then white.
    const std::uint64_t rasterBytes =
        static_cast<std::uint64_t>(claim.width) * static_cast<std::uint64_t>(claim.height) * 3;
    const std::size_t present = static_cast<std::size_t>(
        std::min<std::uint64_t>(size - std::min(size, claim.rasterAt), rasterBytes));
    std::vector<std::uint32_t> order;
    auto meet = [&order](std::uint32_t key) {
        if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
    };
    for (std::size_t i = 0; i < present; i += 3) {
        const auto sample = [&](std::size_t k) -> std::uint32_t {
            return i + k < present ? data[claim.rasterAt + i + k] : 0xFF;
        };
        meet(sample(0) | sample(1) << 8 | sample(2) << 16);
    }
    if ((present + 2) / 3 * 3 < rasterBytes) meet(0xFFFFFF);

    int expected = 0;
    for (int depth : {4, 8, 24}) {
        if ((depth == 24 || order.size() <= (1u << depth)) && FitsInBmpFile(claim.width, claim.height, depth)) {
            expected = depth;
            break;
        }
    }

    StandInUsePixelMemory(SharedPixels, ReleaseSharedPixels);
    UniqueBitmap bitmap(LoadPpmAtSmallestDepth({inPath.c_str()}, kSmallestExactDepths));
    StandInUsePixelMemory(nullptr, nullptr);
    CHECK(static_cast<bool>(bitmap) == (expected != 0));
    if (!bitmap) return;

    BITMAP bm{};
    CHECK(GetObjectA(bitmap.get(), sizeof bm, &bm) == sizeof bm);
    CHECK(bm.bmWidth == claim.width && bm.bmHeight == claim.height && bm.bmBitsPixel == expected);
    if (expected == 24) return;
    RGBQUAD table[256];
    UniqueDc dc(CreateCompatibleDC(nullptr));
    SelectObject(dc.get(), bitmap.get());
    CHECK(GetDIBColorTable(dc.get(), 0, 256, table) == (1u << expected));
    for (std::size_t i = 0; i < order.size(); ++i) {
        CHECK(table[i].rgbRed == (order[i] & 0xFF) && table[i].rgbGreen == (order[i] >> 8 & 0xFF) &&
              table[i].rgbBlue == (order[i] >> 16) && table[i].rgbReserved == 0);
    }
}

void CheckBmp(const std::string& outPath)
{
    // What the reader took from the input, as a 24-bit bitmap.
    const std::string inPath = ScratchFolder() + "/in.ppm";
    UniqueBitmap reference(LoadPpm(inPath.c_str(), 24));
    CHECK(reference);
    BITMAP ref{};
    CHECK(GetObjectA(reference.get(), sizeof ref, &ref) == sizeof ref);
    const auto* refBits = static_cast<const unsigned char*>(ref.bmBits);

    std::vector<std::uint32_t> colors;
    for (LONG y = 0; y < ref.bmHeight; ++y) {
        for (LONG x = 0; x < ref.bmWidth; ++x) {
            const unsigned char* p = refBits + std::size_t(y) * ref.bmWidthBytes + 3 * std::size_t(x);
            colors.push_back(p[0] | p[1] << 8 | p[2] << 16);
        }
    }
    std::sort(colors.begin(), colors.end());
    const std::size_t distinct = std::unique(colors.begin(), colors.end()) - colors.begin();
    const int smallestDepth = distinct <= 16 ? 4 : distinct <= 256 ? 8 : 24;

    const std::vector<unsigned char> bmp = ReadAll(outPath);
    CHECK(bmp.size() >= 54);
    const int depth = bmp[28] | bmp[29] << 8;
    const std::uint32_t entries = depth == 24 ? 0 : 1u << depth;
    CHECK(depth == smallestDepth);
    CHECK(bmp[0] == 'B' && bmp[1] == 'M');
    CHECK(U32(bmp, 2) == bmp.size());
    CHECK(U32(bmp, 10) == 54 + 4 * entries);
    CHECK(static_cast<LONG>(U32(bmp, 18)) == ref.bmWidth);
    CHECK(static_cast<LONG>(U32(bmp, 22)) == ref.bmHeight);

    const std::size_t stride = (std::size_t(ref.bmWidth) * depth + 31) / 32 * 4;
    CHECK(bmp.size() == 54 + 4 * entries + stride * ref.bmHeight);
    const unsigned char* table = bmp.data() + 54;
    const unsigned char* pixels = table + 4 * entries;
    // Entries past the colors found stay black.
    for (std::size_t i = std::min<std::size_t>(distinct, entries); i < entries; ++i) {
        CHECK(table[4 * i] == 0 && table[4 * i + 1] == 0 && table[4 * i + 2] == 0 && table[4 * i + 3] == 0);
    }
    for (LONG y = 0; y < ref.bmHeight; ++y) {
        const unsigned char* row = pixels + std::size_t(y) * stride;
        const unsigned char* want = refBits + std::size_t(y) * ref.bmWidthBytes;
        for (LONG x = 0; x < ref.bmWidth; ++x) {
            const unsigned char* bgr;
            if (depth == 24) {
                bgr = row + 3 * std::size_t(x);
            } else {
                const unsigned index = depth == 8 ? row[x] : (x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4);
                CHECK(index < distinct);
                bgr = table + 4 * index;
            }
            CHECK(bgr[0] == want[3 * x] && bgr[1] == want[3 * x + 1] && bgr[2] == want[3 * x + 2]);
        }
        // Padding is zero.
        const std::size_t used = (std::size_t(ref.bmWidth) * depth + 7) / 8;
        for (std::size_t i = used; i < stride; ++i) CHECK(row[i] == 0);
        if (depth == 4 && ref.bmWidth % 2) CHECK((row[used - 1] & 0x0F) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string inPath = ScratchFolder() + "/in.ppm";
    const std::string outPath = ScratchFolder() + "/out.bmp";
    {
        UniqueFile in(std::fopen(inPath.c_str(), "wb"));
        CHECK(in && std::fwrite(data, 1, size, in.get()) == size);
        CHECK(CloseChecked(in));
    }
    const Claim claim = ReadClaim(inPath);
    const std::uint64_t pixels = static_cast<std::uint64_t>(claim.width) * static_cast<std::uint64_t>(claim.height);
    if (claim.valid && pixels == 0) return 0;  // no bitmap at any depth: nothing to check
    if (claim.valid && pixels > kMaxPixels) {
        static const bool checkLarge = !std::getenv("PIXCONV_FUZZ_LARGE") ||
                                       std::string(std::getenv("PIXCONV_FUZZ_LARGE")) != "0";
        if (checkLarge) CheckLargeClaim(inPath, claim, data, size);
        CHECK(StandInLiveObjects() == 0);
        return 0;
    }

    UniqueBitmap bitmap(LoadPpmAtSmallestDepth({inPath.c_str()}, kSmallestExactDepths));
    if (bitmap) {
        CHECK(SaveBmp(bitmap.get(), outPath.c_str()) == 0);
        CheckBmp(outPath);
        bitmap.reset();
    }
    CHECK(StandInLiveObjects() == 0);
    return 0;
}
