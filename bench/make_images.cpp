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
//   textured a photograph-like image: soft light, shapes, texture at several
//            scales and sensor noise (24-bit output)
//   quant256 `textured` reduced to 256 colors without dithering, each channel
//            to its nearest level (6 x 7 x 6 levels and 4 grays): colors
//            change every few pixels in textured parts (8-bit output)
//   quant16  `textured` reduced to 16 colors the same way (2 x 4 x 2 levels)
//   noise16  every pixel drawn at random from 16 colors
//   noise256 every pixel drawn at random from 256 colors
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// A smooth random field: value noise at one scale, 0 to 255.
double ValueNoise(long x, long y, long scale, std::uint32_t seed)
{
    const long cx = x / scale, cy = y / scale;
    const double fx = double(x % scale) / scale, fy = double(y % scale) / scale;
    auto corner = [&](long i, long j) {
        return double(Mix(static_cast<std::uint32_t>(i * 73856093 ^ j * 19349663) ^ seed) & 255);
    };
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double top = corner(cx, cy) * (1 - sx) + corner(cx + 1, cy) * sx;
    const double bottom = corner(cx, cy + 1) * (1 - sx) + corner(cx + 1, cy + 1) * sx;
    return top * (1 - sy) + bottom * sy;
}

int Clamp(double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }

void Textured(long x, long y, long width, long height, int rgb[3])
{
    const std::uint32_t n = Mix(static_cast<std::uint32_t>(y * width + x) ^ 0x51ED270Bu);
    const double light = 255.0 * (x + y) / (width + height);
    const double shapes = ValueNoise(x, y, width / 6 + 1, 1) - 128;
    const double texture = (ValueNoise(x, y, 24, 2) - 128) * 0.5 + (ValueNoise(x, y, 5, 3) - 128) * 0.25;
    for (int c = 0; c < 3; ++c) {
        const double tint = ValueNoise(x, y, width / 3 + 1, 10 + c) - 128;
        const double noise = static_cast<int>((n >> (8 * c)) & 15) - 7.5;
        rgb[c] = Clamp(light * 0.8 + 25 + shapes * 0.9 + tint * 1.1 + texture * 1.3 + noise * 1.5);
    }
}

// The level of `levels` evenly spaced ones nearest to `value`.
int Nearest(int value, int levels)
{
    const int step = (value * (levels - 1) + 127) / 255;
    return step * 255 / (levels - 1);
}

}  // namespace

// Writes a row of RGB pixels in the file's form: P6 as it is, P6 of two-byte
// samples (each value times 257, exact), the row's grays as P5 or as P6,
// PAM RGB, or plain P3.
bool WriteRow(const std::vector<unsigned char>& row, const std::string& form, std::FILE* out)
{
    std::vector<unsigned char> bytes;
    const auto gray = [&row](std::size_t i) {
        return static_cast<unsigned char>((row[3 * i] * 77 + row[3 * i + 1] * 150 + row[3 * i + 2] * 29) >> 8);
    };
    const std::size_t pixels = row.size() / 3;
    if (form == "p6" || form == "pam") {
        bytes = row;
    } else if (form == "p6-16") {
        for (unsigned char v : row) bytes.insert(bytes.end(), {v, v});
    } else if (form == "p5-gray") {
        for (std::size_t i = 0; i < pixels; ++i) bytes.push_back(gray(i));
    } else if (form == "p6-gray") {
        for (std::size_t i = 0; i < pixels; ++i) bytes.insert(bytes.end(), {gray(i), gray(i), gray(i)});
    } else if (form == "p3") {
        std::string text;
        for (std::size_t i = 0; i < row.size(); ++i) text += std::to_string(row[i]) + (i % 12 == 11 ? "\n" : " ");
        bytes.assign(text.begin(), text.end());
        bytes.push_back('\n');
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: make_images photo|spread|sixteen|cycle|textured|quant256|quant16|noise16|noise256 "
                     "WIDTH HEIGHT OUT [p6|p6-16|p5-gray|p6-gray|pam|p3]\n");
        return 2;
    }
    const char* kind = argv[1];
    const long width = std::atol(argv[2]);
    const long height = std::atol(argv[3]);
    const std::string form = argc == 6 ? argv[5] : "p6";
    std::FILE* out = std::fopen(argv[4], "wb");
    if (!out || width <= 0 || height <= 0) return 1;
    if (form == "pam") {
        std::fprintf(out, "P7\nWIDTH %ld\nHEIGHT %ld\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", width, height);
    } else if (form == "p6" || form == "p6-16" || form == "p6-gray" || form == "p5-gray" || form == "p3") {
        std::fprintf(out, "%s\n%ld %ld\n%d\n", form == "p5-gray" ? "P5" : form == "p3" ? "P3" : "P6", width, height,
                     form == "p6-16" ? 65535 : 255);
    } else {
        return 2;
    }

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
            } else if (!std::strcmp(kind, "textured") || !std::strcmp(kind, "quant256") ||
                       !std::strcmp(kind, "quant16")) {
                int rgb[3];
                Textured(x, y, width, height, rgb);
                if (!std::strcmp(kind, "quant256")) {
                    const int spread = std::max({rgb[0], rgb[1], rgb[2]}) - std::min({rgb[0], rgb[1], rgb[2]});
                    if (spread < 6 && (rgb[0] + 8) / 51 != (rgb[0] + 25) / 51) {
                        // Near-grays between the cube's levels: four grays of their own.
                        const int gray = 25 + 51 * (rgb[0] / 51);
                        rgb[0] = rgb[1] = rgb[2] = std::min(gray, 229);
                    } else {
                        rgb[0] = Nearest(rgb[0], 6);
                        rgb[1] = Nearest(rgb[1], 7);
                        rgb[2] = Nearest(rgb[2], 6);
                    }
                } else if (!std::strcmp(kind, "quant16")) {
                    rgb[0] = Nearest(rgb[0], 2);
                    rgb[1] = Nearest(rgb[1], 4);
                    rgb[2] = Nearest(rgb[2], 2);
                }
                for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(rgb[c]);
            } else if (!std::strcmp(kind, "noise16") || !std::strcmp(kind, "noise256")) {
                const int colors = kind[5] == '1' ? 16 : 256;
                PaletteColor(static_cast<int>(Mix(static_cast<std::uint32_t>(y * width + x) ^ 0xA5A5A5A5u) % colors), p);
            } else {
                return 2;
            }
        }
        if (!WriteRow(row, form, out)) return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
