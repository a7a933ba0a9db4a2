#include "bmp/run_length.h"

#include <algorithm>

namespace {

// Collects the stream in a buffer of its own, handed to the sink whenever
// it fills, and counts it.
class RleOut {
public:
    explicit RleOut(const RleSink& sink) : sink_(sink) {}

    void Byte(unsigned value)
    {
        if (used_ == sizeof buffer_) Flush();
        buffer_[used_++] = static_cast<unsigned char>(value);
        ++total_;
    }
    void Pair(unsigned first, unsigned second)
    {
        Byte(first);
        Byte(second);
    }
    // Hands on what is buffered; false once the sink has stopped.
    bool Flush()
    {
        if (sink_.write && used_ > 0 && !failed_) failed_ = !sink_.write(sink_.context, buffer_, used_);
        used_ = 0;
        return !failed_;
    }
    bool Failed() const { return failed_; }
    std::int64_t Total() const { return total_; }

private:
    RleSink sink_;
    unsigned char buffer_[64 * 1024];
    std::size_t used_ = 0;
    std::int64_t total_ = 0;
    bool failed_ = false;
};

// The longest run handed to one pair, and an absolute run's bounds.
constexpr std::int64_t kLongestRun = 255;
constexpr std::int64_t kShortestAbsolute = 3;

// 8 bits: runs of equal pixels are encoded; between them, stretches of
// pixels that no run of 3 or more interrupts go as absolute runs (a run of
// 2 costs as much either way), or as single pixels when shorter than 3.
void EncodeRow8(const unsigned char* row, std::int64_t width, RleOut& out)
{
    const auto runAt = [&](std::int64_t x) {
        std::int64_t n = 1;
        while (x + n < width && n < kLongestRun && row[x + n] == row[x]) ++n;
        return n;
    };
    std::int64_t x = 0;
    while (x < width) {
        const std::int64_t run = runAt(x);
        if (run >= 2) {
            out.Pair(static_cast<unsigned>(run), row[x]);
            x += run;
            continue;
        }
        std::int64_t end = x + 1;
        while (end < width && end - x < kLongestRun && runAt(end) < 3) ++end;
        const std::int64_t count = end - x;
        if (count < kShortestAbsolute) {
            for (; x < end; ++x) out.Pair(1, row[x]);
            continue;
        }
        out.Pair(0, static_cast<unsigned>(count));
        for (; x < end; ++x) out.Byte(row[x]);
        if (count % 2) out.Byte(0);
    }
}

// 4 bits: an encoded run alternates two pixels, so any two pixels make
// one, and a run of one color or two alternating ones of 6 or more, or to
// the row's end, is encoded; between such runs, absolute runs of an even
// number of pixels.
void EncodeRow4(const unsigned char* row, std::int64_t width, RleOut& out)
{
    const auto pixel = [&](std::int64_t x) -> unsigned { return row[x / 2] >> (x % 2 ? 0 : 4) & 0x0F; };
    const auto runAt = [&](std::int64_t x) {
        std::int64_t n = std::min<std::int64_t>(2, width - x);
        while (x + n < width && n < kLongestRun && pixel(x + n) == pixel(x + n % 2)) ++n;
        return n;
    };
    constexpr std::int64_t kEncodedFrom = 6;
    constexpr std::int64_t kLongestEven = kLongestRun - 1;
    std::int64_t x = 0;
    while (x < width) {
        const std::int64_t run = runAt(x);
        // Absolute: two pixels at a time, up to where a long run begins.
        std::int64_t end = x;
        if (run < kEncodedFrom && x + run < width) {
            while (end + 2 <= width && end + 2 - x <= kLongestEven && (end == x || runAt(end) < kEncodedFrom)) end += 2;
        }
        const std::int64_t count = end - x;
        if (count < 4) {
            const unsigned second = run > 1 ? pixel(x + 1) : 0;
            out.Pair(static_cast<unsigned>(run), pixel(x) << 4 | second);
            x += run;
            continue;
        }
        out.Pair(0, static_cast<unsigned>(count));
        for (; x < end; x += 2) out.Byte(pixel(x) << 4 | pixel(x + 1));
        if (count / 2 % 2) out.Byte(0);
    }
}

}  // namespace

std::int64_t EncodeRunLength(const unsigned char* bits, std::uint64_t rowLength, std::int64_t width,
                             std::int64_t height, int depth, const RleSink& sink)
{
    RleOut out(sink);
    for (std::int64_t y = 0; y < height; ++y) {
        const unsigned char* row = bits + static_cast<std::size_t>(static_cast<std::uint64_t>(y) * rowLength);
        if (depth == 4) {
            EncodeRow4(row, width, out);
        } else {
            EncodeRow8(row, width, out);
        }
        out.Pair(0, y + 1 < height ? 0 : 1);  // end of line, or of the bitmap after the last row
        if (out.Failed()) return -1;
    }
    return out.Flush() ? out.Total() : -1;
}
