// Fuzzes a whole conversion: arbitrary bytes as a PPM file, loaded at 4, 8
// and 24 bits as the command line does, the first bitmap obtained written as
// BMP, and the BMP checked against what the reader took from the input.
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

#include <unistd.h>

#include "bmp/bmp_writer.h"
#include "fileio/file_ops.h"
#include "ppm/ppm_reader.h"

namespace {

// Images above this many pixels are only parsed: filling them is slow and
// proves nothing that smaller ones do not.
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

// Whether the header is one whose pixels are worth filling.
bool WorthFilling(const std::string& path)
{
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    std::int32_t width = 0, height = 0, maxValue = 0;
    if (!ReadPpmHeader(file.get(), width, height, maxValue)) return true;  // fails fast, silently
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return pixels > 0 && pixels <= kMaxPixels;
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
    if (!WorthFilling(inPath)) return 0;

    UniqueBitmap bitmap;
    for (int depth : {4, 8, 24}) {
        bitmap.reset(LoadPpm(inPath.c_str(), depth));
        if (bitmap) break;
    }
    if (bitmap) {
        CHECK(SaveBmp(bitmap.get(), outPath.c_str()) == 0);
        CheckBmp(outPath);
        bitmap.reset();
    }
    CHECK(StandInLiveObjects() == 0);
    return 0;
}
