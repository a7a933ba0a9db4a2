// Writes the benchmark's deterministic PPM images.
//
//   make_images KIND WIDTH HEIGHT OUT
//
// KIND is one of:
//   photo    smooth gradients with noise: millions of colors (24-bit output)
//   spread   exactly 256 colors, each in its own region of the whole image
//   sixteen  exactly 16 colors in regions (4-bit output)
//   cycle    256 colors cycling pixel by pixel (8-bit output; the worst case
//            for a palette lookup by linear search)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::uint32_t Mix(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

void PaletteColor(int k, unsigned char* out)
{
    const std::uint32_t h = Mix(static_cast<std::uint32_t>(k) + 1);
    out[0] = static_cast<unsigned char>(k);  // distinct for k < 256
    out[1] = static_cast<unsigned char>(h >> 8);
    out[2] = static_cast<unsigned char>(h >> 16);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_images photo|spread|sixteen|cycle WIDTH HEIGHT OUT\n");
        return 2;
    }
    const char* kind = argv[1];
    const long width = std::atol(argv[2]);
    const long height = std::atol(argv[3]);
    std::FILE* out = std::fopen(argv[4], "wb");
    if (!out || width <= 0 || height <= 0) return 1;
    std::fprintf(out, "P6\n%ld %ld\n255\n", width, height);

    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x) {
            unsigned char* p = &row[static_cast<std::size_t>(x) * 3];
            if (!std::strcmp(kind, "photo")) {
                const std::uint32_t n = Mix(static_cast<std::uint32_t>(y * width + x)) & 7;
                p[0] = static_cast<unsigned char>((x * 255 / width + n) & 0xFF);
                p[1] = static_cast<unsigned char>((y * 255 / height + n) & 0xFF);
                p[2] = static_cast<unsigned char>(((x + y) * 255 / (width + height)) ^ n);
            } else if (!std::strcmp(kind, "spread")) {
                // A 16 x 16 grid of regions, one color each.
                PaletteColor(static_cast<int>(y * 16 / height * 16 + x * 16 / width), p);
            } else if (!std::strcmp(kind, "sixteen")) {
                PaletteColor(static_cast<int>(y * 4 / height * 4 + x * 4 / width), p);
            } else if (!std::strcmp(kind, "cycle")) {
                PaletteColor(static_cast<int>((y * width + x) % 256), p);
            } else {
                return 2;
            }
        }
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
