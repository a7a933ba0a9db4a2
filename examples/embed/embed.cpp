// The same from C++, through the C header, with an options handle that is
// released on every path.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <pixconv/pixconv.h>

int main()
{
    // The deleter frees the options handle on both return paths.
    const std::unique_ptr<pixconv_options, decltype(&pixconv_options_free)> options(pixconv_options_new(),
                                                                                     pixconv_options_free);
    const int depths[] = {1, 4, 8, 24};
    pixconv_options_set_depths(options.get(), depths, 4);
    std::vector<std::uint8_t> rgb(16 * 16 * 3);
    // Only red is set: even pixels are black and odd ones pure red. With two colors, 1 bit, the
    // smallest listed depth, holds the image.
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = (i / 3) % 2 ? 255 : 0;  // two colors: 1 bit
    std::vector<std::uint8_t> bmp;
    // The context is the output vector; each chunk handed over is appended to it, and every call
    // returns 0.
    const auto append = [](void* context, const void* data, std::size_t size) {
        auto& out = *static_cast<std::vector<std::uint8_t>*>(context);
        out.insert(out.end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        return 0;
    };
    pixconv_detail detail{};
    if (pixconv_encode_to(rgb.data(), PIXCONV_RGB8, 16, 16, 0, options.get(), append, &bmp, &detail) != PIXCONV_OK) {
        std::fprintf(stderr, "embed: %s\n", detail.message);
        return 1;
    }
    // Byte 28 is the low byte of the BMP header's bits-per-pixel field, so the exit code is 0 only
    // for a 1-bit file.
    std::printf("%zu bytes at %d bits\n", bmp.size(), bmp[28]);
    return bmp[28] == 1 ? 0 : 1;
}
