#include "input/netpbm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "input/ppm_reader.h"
#include "input/raster_input.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::int32_t kLargestNumber = 2147483647;
constexpr std::int32_t kLargestMaxValue = 65535;
constexpr std::size_t kLongestPamLine = 1024;
constexpr std::size_t kLongestTupleType = 255;

bool IsDigit(int ch) { return ch >= '0' && ch <= '9'; }

// Whitespace in the C locale's sense, between the words of a PAM header.

// What Netpbm passes over before a number or a plain PBM's bit.
bool IsBlank(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

bool FailWith(PpmLoadReport* report, PpmProblem problem, unsigned char found)
{
    if (report) {
        report->found[0] = found;
        report->foundLength = 1;
    }
    return FailLoad(report, problem);
}

bool FailPam(PpmLoadReport* report, const std::string& detail)
{
    if (report) report->detail = detail;
    return FailLoad(report, PpmProblem::kPamHeader);
}

// One header number, as Netpbm reads it: spaces, tabs, line ends and
// comments before it (a vertical tab or form feed there is no number),
// decimal digits, and one byte after them, whatever it is, or a comment,
// which stands for its line end.  After the last number of a header that
// byte is all there is: the raster follows.
bool ReadNumber(std::FILE* stream, HeaderField field, std::int32_t& value, PpmLoadReport* report)
{
    if (report) report->field = field;
    int ch = 0;
    do {
        if (!ReadHeaderChar(stream, ch)) return FailToReadLoad(stream, report);
    } while (IsBlank(ch));
    if (!IsDigit(ch)) return FailWith(report, PpmProblem::kNotANumber, static_cast<unsigned char>(ch));
    return ReadHeaderDigits(stream, ch, value, report);
}

// The words of a PAM header line, split at whitespace.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && IsNetpbmSpace(line[at])) ++at;
        const std::size_t start = at;
        while (at < line.size() && !IsNetpbmSpace(line[at])) ++at;
        if (at > start) words.push_back(line.substr(start, at - start));
    }
    return words;
}

bool PamNumber(const std::vector<std::string>& words, std::int32_t& value, PpmLoadReport* report)
{
    const std::string& word = words.size() == 2 ? words[1] : std::string();
    if (word.empty() || word.size() > 10 || !std::all_of(word.begin(), word.end(), IsDigit) ||
        std::stoll(word) > kLargestNumber) {
        return FailPam(report, QuotedBytes(words[0]) + " needs one number of 0 to 2147483647");
    }
    value = static_cast<std::int32_t>(std::stoll(word));
    return true;
}

// PAM's header, after "P7": lines up to "ENDHDR".
bool ReadPamHeader(std::FILE* stream, NetpbmHeader& header, PpmLoadReport* report)
{
    std::int32_t fields[4] = {-1, -1, -1, -1};  // WIDTH, HEIGHT, DEPTH, MAXVAL
    static const char* const kFields[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    std::string tupleType;
    bool firstLine = true;
    for (;;) {
        std::string line;
        int ch = 0;
        while ((ch = std::getc(stream)) != EOF && ch != '\n') {
            if (line.size() == kLongestPamLine) return FailPam(report, "a header line longer than 1024 bytes");
            line += static_cast<char>(ch);
        }
        if (ch == EOF) {
            if (std::ferror(stream)) return FailToReadLoad(stream, report);
            return FailPam(report, "the file ends before the header's ENDHDR line");
        }
        const std::vector<std::string> words = Words(line);
        if (firstLine) {  // the rest of the line of "P7", which Netpbm passes over
            firstLine = false;
            continue;
        }
        if (words.empty() || words[0][0] == '#') continue;
        if (words[0] == "ENDHDR") break;
        if (words[0] == "TUPLTYPE") {
            std::string type = line.substr(line.find("TUPLTYPE") + 8);
            type.erase(0, type.find_first_not_of(" \t\v\f\r"));
            type.erase(type.find_last_not_of(" \t\v\f\r") + 1);
            if (type.empty()) return FailPam(report, "a TUPLTYPE line without a tuple type");
            tupleType += (tupleType.empty() ? "" : " ") + type;
            if (tupleType.size() > kLongestTupleType) return FailPam(report, "a TUPLTYPE longer than 255 bytes");
            continue;
        }
        const auto known = std::find(kFields, kFields + 4, words[0]);
        if (known == kFields + 4) return FailPam(report, "an unknown header line " + QuotedBytes(line.substr(0, 40)));
        if (!PamNumber(words, fields[known - kFields], report)) return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (fields[i] < 0) return FailPam(report, std::string("no ") + kFields[i] + " line");
    }
    header.width = fields[0];
    header.height = fields[1];
    header.maxValue = fields[3];
    const std::int32_t depth = fields[2];
    if (report) {
        report->width = header.width;
        report->height = header.height;
        report->maxValue = header.maxValue;
    }
    if (header.maxValue < 1 || header.maxValue > kLargestMaxValue) return FailLoad(report, PpmProblem::kMaxValueRange);

    // The tuple types read, with the depth each needs.
    static const struct {
        const char* type;
        int channels;
        bool alpha;
        bool blackAndWhite;
    } kTypes[] = {
        {"BLACKANDWHITE", 1, false, true}, {"GRAYSCALE", 1, false, false}, {"RGB", 3, false, false},
        {"BLACKANDWHITE_ALPHA", 2, true, true}, {"GRAYSCALE_ALPHA", 2, true, false}, {"RGB_ALPHA", 4, true, false},
    };
    if (tupleType.empty()) tupleType = depth == 1 ? "GRAYSCALE" : depth == 3 ? "RGB" : "";
    if (tupleType.empty()) return FailPam(report, "no TUPLTYPE, and a DEPTH of " + std::to_string(depth) + ", not 1 or 3");
    for (const auto& type : kTypes) {
        if (tupleType != type.type) continue;
        if (depth != type.channels) {
            return FailPam(report, "TUPLTYPE " + tupleType + " needs DEPTH " + std::to_string(type.channels) +
                                       ", not " + std::to_string(depth));
        }
        if (type.blackAndWhite && header.maxValue != 1) {
            return FailPam(report, "TUPLTYPE " + tupleType + " needs MAXVAL 1, not " + std::to_string(header.maxValue));
        }
        header.channels = type.channels;
        header.alpha = type.alpha;
        return true;
    }
    return FailPam(report, "TUPLTYPE " + QuotedBytes(tupleType) +
                               ", where pixconv reads BLACKANDWHITE, GRAYSCALE and RGB, each also _ALPHA");
}

// `a` * `b` * `c`, or the largest number where that does not fit.
std::uint64_t Product(std::uint64_t a, std::uint64_t b, std::uint64_t c)
{
    if (a == 0 || b == 0 || c == 0) return 0;
    if (a > UINT64_MAX / b || a * b > UINT64_MAX / c) return UINT64_MAX;
    return a * b * c;
}

constexpr unsigned char kWhite = 0xFF;

// Fills `count` pixels with white from `rgb` on.
void White(unsigned char* rgb, std::int64_t count)
{
    std::memset(rgb, kWhite, static_cast<std::size_t>(count) * 3);
}

// Marks the raster not valid at its pixel `at`; returns false.
bool Invalid(NetpbmRaster& raster, PpmProblem problem, std::uint32_t found, std::uint64_t at)
{
    raster.problem = problem;
    raster.found = found;
    raster.pixel = at;
    return false;
}

// The next character of a plain raster, or -1 at its end.
int NextChar(NetpbmRaster& raster)
{
    if (raster.textAt == raster.textEnd) {
        raster.textAt = 0;
        raster.textEnd = std::fread(raster.text.data(), 1, raster.text.size(), raster.stream);
        if (raster.textEnd == 0) return -1;
    }
    return raster.text[raster.textAt++];
}

// Passes a comment of a plain raster, from the byte after its "#" to the
// line end that ends it; -1 at the end of the file.
int AfterComment(NetpbmRaster& raster)
{
    int ch = 0;
    do {
        ch = NextChar(raster);
    } while (ch >= 0 && ch != '\n' && ch != '\r');
    return ch;
}

// The next sample of a plain raster, as Netpbm reads it: spaces, tabs, line
// ends and comments before it; a bit of a PBM raster is one character,
// and any other sample decimal digits and the one byte after them,
// whatever it is, or a comment.  False at the end of the file, or at a
// character that no sample can be (the raster's problem then says so).  A
// last sample that the end of the file ends is whole.
bool NextPlainSample(NetpbmRaster& raster, std::uint32_t& value, std::uint64_t pixel)
{
    int ch = NextChar(raster);
    for (;;) {
        while (ch >= 0 && IsBlank(ch)) ch = NextChar(raster);
        if (ch != '#') break;
        ch = AfterComment(raster);
    }
    if (ch < 0) return false;
    if (!IsDigit(ch)) return Invalid(raster, PpmProblem::kRasterJunk, static_cast<std::uint32_t>(ch), pixel);
    if (raster.header.bits) {  // PBM: one character a sample, with or without whitespace between
        value = static_cast<std::uint32_t>(ch - '0');
        return value <= 1 || Invalid(raster, PpmProblem::kRasterJunk, static_cast<std::uint32_t>(ch), pixel);
    }
    std::uint32_t number = 0;
    do {
        number = std::min<std::uint32_t>(number * 10 + static_cast<std::uint32_t>(ch - '0'), 1u << 20);
        ch = NextChar(raster);
    } while (ch >= 0 && IsDigit(ch));
    if (ch == '#') AfterComment(raster);
    value = number;
    return true;
}

// Turns the samples of one pixel into red, green, blue, and where the
// raster keeps it its opacity into `alpha`; false when one is above the
// maximum, or the pixel is not opaque and opacity is not kept.
bool PutPixel(NetpbmRaster& raster, const std::uint32_t* samples, unsigned char* rgb, std::uint64_t pixel,
              unsigned char* alpha = nullptr)
{
    const NetpbmHeader& header = raster.header;
    const std::uint32_t maxValue = static_cast<std::uint32_t>(header.maxValue);
    for (int c = 0; c < header.channels; ++c) {
        if (samples[c] > maxValue) return Invalid(raster, PpmProblem::kSampleAboveMax, samples[c], pixel);
    }
    const int colors = header.alpha ? header.channels - 1 : header.channels;
    if (header.alpha && raster.background) {
        for (int c = 0; c < 3; ++c) {
            rgb[c] = OverBackground(samples[colors == 1 ? 0 : c], samples[header.channels - 1], raster.background[c],
                                    maxValue);
        }
        if (alpha) *alpha = 0xFF;
        return true;
    }
    if (header.alpha && alpha) {
        const std::uint16_t entry = raster.scale[samples[header.channels - 1]];
        *alpha = static_cast<unsigned char>(entry);
        raster.rounded += entry >> 8;
    } else if (header.alpha && samples[header.channels - 1] != maxValue) {
        return Invalid(raster, PpmProblem::kNotOpaque, samples[header.channels - 1], pixel);
    }
    for (int c = 0; c < 3; ++c) {
        const std::uint16_t entry = raster.scale[samples[colors == 1 ? 0 : c]];
        rgb[c] = static_cast<unsigned char>(entry);
        if (colors == 3 || c == 0) raster.rounded += entry >> 8;
    }
    return true;
}

// The common case of the next plain sample, read straight from the text:
// a few separators, then up to five digits that end well before the text
// read ahead does.  False, having moved nothing, for anything else (a
// comment, the end of the text, junk, a PBM raster), which goes the long
// way.
inline bool QuickPlainSample(NetpbmRaster& raster, std::uint32_t& value)
{
    const unsigned char* at = raster.text.data() + raster.textAt;
    const unsigned char* end = raster.text.data() + raster.textEnd;
    while (at < end && (*at == ' ' || *at == '\n')) ++at;
    if (end - at < 8 || !IsDigit(*at)) return false;
    std::uint32_t number = 0;
    int digits = 0;
    for (; digits < 5 && IsDigit(*at); ++digits, ++at) number = number * 10 + static_cast<std::uint32_t>(*at - '0');
    if (IsDigit(*at) || *at == '#') return false;
    raster.textAt = static_cast<std::size_t>(at + 1 - raster.text.data());  // with the byte that ends it
    value = number;
    return true;
}

// Plain PGM (kChannels 1) and PPM (3): the samples straight to red, green,
// blue, each checked against the maximum and scaled.
template <int kChannels>
bool ReadPlainSamples(NetpbmRaster& raster, unsigned char* rgb, std::int64_t count)
{
    const std::uint32_t maxValue = static_cast<std::uint32_t>(raster.header.maxValue);
    const std::uint16_t* scale = raster.scale.data();
    for (std::int64_t i = 0; i < count; ++i) {
        for (int c = 0; c < kChannels; ++c) {
            std::uint32_t v = 0;
            if (!QuickPlainSample(raster, v) && !NextPlainSample(raster, v, raster.pixel + i)) {
                raster.ended = raster.problem == PpmProblem::kNone;
                White(rgb + 3 * i, count - i);
                return false;
            }
            ++raster.samplesRead;
            if (v > maxValue) {
                White(rgb + 3 * i, count - i);
                return Invalid(raster, PpmProblem::kSampleAboveMax, v, raster.pixel + i);
            }
            const std::uint16_t entry = scale[v];
            raster.rounded += entry >> 8;
            if (kChannels == 1) {
                rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<unsigned char>(entry);
            } else {
                rgb[3 * i + c] = static_cast<unsigned char>(entry);
            }
        }
    }
    raster.pixel += static_cast<std::uint64_t>(count);
    return true;
}

bool ReadPlainPixels(NetpbmRaster& raster, unsigned char* rgb, std::int64_t count)
{
    const NetpbmHeader& header = raster.header;
    if (!header.bits) return header.channels == 1 ? ReadPlainSamples<1>(raster, rgb, count)
                                                   : ReadPlainSamples<3>(raster, rgb, count);
    for (std::int64_t i = 0; i < count; ++i) {
        std::uint32_t samples[1];
        // Plain PBM: one sample a pixel, where 1 is black.
        if (!NextPlainSample(raster, samples[0], raster.pixel + i)) {
            raster.ended = raster.problem == PpmProblem::kNone;
            White(rgb + 3 * i, count - i);
            return false;
        }
        ++raster.samplesRead;
        samples[0] = 1 - samples[0];
        if (!PutPixel(raster, samples, rgb + 3 * i, raster.pixel + i)) {
            White(rgb + 3 * i, count - i);
            return false;
        }
    }
    raster.pixel += static_cast<std::uint64_t>(count);
    return true;
}

// Raw PBM: the block starts a byte, since rows do and blocks within a row
// start at multiples of 8 pixels.
bool ReadRawBits(NetpbmRaster& raster, unsigned char* rgb, std::int64_t count)
{
    const std::size_t wanted = static_cast<std::size_t>((count + 7) / 8);
    const std::size_t got = std::fread(raster.bytes.data(), 1, wanted, raster.stream);
    const std::int64_t present = std::min<std::int64_t>(count, static_cast<std::int64_t>(got) * 8);
    for (std::int64_t i = 0; i < present; ++i) {
        const bool black = raster.bytes[static_cast<std::size_t>(i / 8)] >> (7 - i % 8) & 1;
        std::memset(rgb + 3 * i, black ? 0 : kWhite, 3);
    }
    White(rgb + 3 * present, count - present);
    raster.pixel += static_cast<std::uint64_t>(count);
    raster.ended = got < wanted;
    return !raster.ended;
}

void ExpandGrayBytewise(const unsigned char* gray, unsigned char* rgb, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = gray[i];
}

#if PIXCONV_X86_SHUFFLE
// The same, sixteen grays a step with three byte shuffles (SSSE3).
__attribute__((target("ssse3"))) void ExpandGraySsse3(const unsigned char* gray, unsigned char* rgb,
                                                      std::size_t count)
{
    const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i third = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + i));
        unsigned char* out = rgb + 3 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(g, first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(g, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_shuffle_epi8(g, third));
    }
    ExpandGrayBytewise(gray + i, rgb + 3 * i, count - i);
}
#endif

// Gray bytes to red, green, blue.
void ExpandGray(const unsigned char* gray, unsigned char* rgb, std::size_t count)
{
#if PIXCONV_X86_SHUFFLE
    if (HasByteShuffle()) {
        ExpandGraySsse3(gray, rgb, count);
        return;
    }
#endif
    ExpandGrayBytewise(gray, rgb, count);
}

// Scales `count` raw samples of gray or RGB without alpha, of kBytes bytes
// each, into `rgb`, each written kCopies times (3 for gray); false at a
// sample above the maximum.  The loop that the forms other than P6 at 255
// spend their time in: one table look-up a sample, and no test of the
// maximum where no sample can pass it.
template <int kBytes, int kCopies, bool kMayPass>
bool ScaleSamplesOf(NetpbmRaster& raster, const unsigned char* in, std::int64_t count, unsigned char* rgb)
{
    const std::uint32_t maxValue = static_cast<std::uint32_t>(raster.header.maxValue);
    const std::uint16_t* scale = raster.scale.data();
    std::uint64_t rounded = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint32_t v = kBytes == 1 ? in[i] : static_cast<std::uint32_t>(in[2 * i] << 8 | in[2 * i + 1]);
        if (kMayPass && v > maxValue) {
            raster.rounded += rounded;
            const std::uint64_t channels = static_cast<std::uint64_t>(raster.header.channels);
            return Invalid(raster, PpmProblem::kSampleAboveMax, v, raster.pixel + static_cast<std::uint64_t>(i) / channels);
        }
        const std::uint16_t entry = scale[v];
        rounded += entry >> 8;
        for (int k = 0; k < kCopies; ++k) rgb[i * kCopies + k] = static_cast<unsigned char>(entry);
    }
    raster.rounded += rounded;
    return true;
}

#if defined(__SSE2__)
// Samples of 16 bits at maximum 65535, each to its own byte, eight a step:
// (v * 255 + 32767) / 65535 is ((v * 0xFF01 >> 16) + 0x80) >> 8 for every
// v, and a sample is exact where it is its byte times 257.  Returns how
// many it did, a multiple of 8; the rest go the plain way.
std::int64_t ScaleWideSamplesSse2(const unsigned char* in, std::int64_t count, unsigned char* out,
                                  std::uint64_t& rounded)
{
    const __m128i factor = _mm_set1_epi16(static_cast<short>(0xFF01));
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i times257 = _mm_set1_epi16(257);
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        const __m128i v = _mm_or_si128(_mm_slli_epi16(raw, 8), _mm_srli_epi16(raw, 8));  // big-endian
        const __m128i bytes = _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epu16(v, factor), half), 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(bytes, bytes));
        const int exact = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_mullo_epi16(bytes, times257), v));
        rounded += 8 - static_cast<unsigned>(__builtin_popcount(static_cast<unsigned>(exact))) / 2;
    }
    return i;
}
#endif

template <int kBytes, int kCopies>
bool ScaleSamples(NetpbmRaster& raster, const unsigned char* in, std::int64_t count, unsigned char* rgb)
{
#if defined(__SSE2__)
    if (kBytes == 2 && kCopies == 1 && raster.header.maxValue == 65535) {
        const std::int64_t done = ScaleWideSamplesSse2(in, count, rgb, raster.rounded);
        in += 2 * done;
        rgb += done;
        count -= done;
    }
#endif
    const bool mayPass = static_cast<std::uint32_t>(raster.header.maxValue) < (kBytes == 1 ? 255u : 65535u);
    return mayPass ? ScaleSamplesOf<kBytes, kCopies, true>(raster, in, count, rgb)
                   : ScaleSamplesOf<kBytes, kCopies, false>(raster, in, count, rgb);
}

bool ReadRawPixels(NetpbmRaster& raster, unsigned char* rgb, std::int64_t count)
{
    const NetpbmHeader& header = raster.header;
    const int sampleBytes = header.maxValue > 255 ? 2 : 1;
    const std::size_t pixelBytes = static_cast<std::size_t>(header.channels * sampleBytes);
    const std::size_t wanted = static_cast<std::size_t>(count) * pixelBytes;
    const std::size_t got = std::fread(raster.bytes.data(), 1, wanted, raster.stream);
    const std::int64_t present = static_cast<std::int64_t>(got / pixelBytes);
    const unsigned char* in = raster.bytes.data();

    if (sampleBytes == 1 && header.channels == 1 && header.maxValue == 255) {
        // Gray of 8 bits: every value is a sample, and exact.
        ExpandGray(in, rgb, static_cast<std::size_t>(present));
    } else if (!header.alpha) {
        const std::int64_t samples = present * header.channels;
        const bool gray = header.channels == 1;
        const bool valid = sampleBytes == 1 ? (gray ? ScaleSamples<1, 3> : ScaleSamples<1, 1>)(raster, in, samples, rgb)
                                            : (gray ? ScaleSamples<2, 3> : ScaleSamples<2, 1>)(raster, in, samples, rgb);
        if (!valid) {
            White(rgb, count);
            return false;
        }
    } else {
        for (std::int64_t i = 0; i < present; ++i, in += pixelBytes) {
            std::uint32_t samples[4];
            for (int c = 0; c < header.channels; ++c) {
                samples[c] = sampleBytes == 1 ? in[c] : static_cast<std::uint32_t>(in[2 * c] << 8 | in[2 * c + 1]);
            }
            unsigned char* alpha = raster.alpha ? raster.alpha + i : nullptr;
            if (!PutPixel(raster, samples, rgb + 3 * i, raster.pixel + static_cast<std::uint64_t>(i), alpha)) {
                White(rgb + 3 * i, count - i);
                return false;
            }
        }
    }
    White(rgb + 3 * present, count - present);
    raster.pixel += static_cast<std::uint64_t>(count);
    raster.ended = got < wanted;
    return !raster.ended;
}

}  // namespace

bool ReadNetpbmHeader(std::FILE* stream, NetpbmHeader& header, PpmLoadReport* report)
{
    header = NetpbmHeader{};
    unsigned char magic[2];
    const std::size_t got = std::fread(magic, 1, 2, stream);
    if (got == 0) return std::ferror(stream) ? FailToReadLoad(stream, report) : FailLoad(report, PpmProblem::kEmpty);
    if (got < 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') {
        if (report) {
            std::memcpy(report->found, magic, got);
            report->foundLength = static_cast<int>(got);
            if (got == 2) report->foundLength += static_cast<int>(std::fread(report->found + 2, 1, 2, stream));
        }
        return FailLoad(report, PpmProblem::kNotNetpbm);
    }
    header.kind = static_cast<char>(magic[1]);
    if (report) report->netpbmKind = header.kind;
    if (header.kind == '7') {
        if (!ReadPamHeader(stream, header, report)) return false;
    } else {
        const bool bitmap = header.kind == '1' || header.kind == '4';
        header.plain = header.kind <= '3';
        header.bits = bitmap;
        header.channels = header.kind == '3' || header.kind == '6' ? 3 : 1;
        if (!ReadNumber(stream, HeaderField::kWidth, header.width, report)) return false;
        if (report) report->width = header.width;
        if (!ReadNumber(stream, HeaderField::kHeight, header.height, report)) return false;
        if (report) report->height = header.height;
        header.maxValue = 1;
        if (!bitmap) {
            if (!ReadNumber(stream, HeaderField::kMaxValue, header.maxValue, report)) return false;
            if (report) report->maxValue = header.maxValue;
            if (header.maxValue < 1 || header.maxValue > kLargestMaxValue) {
                return FailLoad(report, PpmProblem::kMaxValueRange);
            }
        }
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
    header.samples = pixels * static_cast<std::uint64_t>(header.channels);
    if (header.plain) return true;
    if (header.bits) {
        header.rasterBytes = Product((static_cast<std::uint64_t>(header.width) + 7) / 8,
                                     static_cast<std::uint64_t>(header.height), 1);
    } else {
        header.rasterBytes = Product(pixels, static_cast<std::uint64_t>(header.channels), header.maxValue > 255 ? 2 : 1);
    }
    return true;
}

bool IsPlainRgb(const NetpbmHeader& header)
{
    return !header.plain && header.channels == 3 && !header.alpha && header.maxValue == 255;
}

void StartNetpbmRaster(NetpbmRaster& raster, std::FILE* stream, const NetpbmHeader& header, bool readsAhead)
{
    raster.stream = stream;
    raster.header = header;
    // Each sample's 8-bit value, with 0x100 where it does not map exactly.
    const std::uint32_t maxValue = static_cast<std::uint32_t>(header.maxValue);
    raster.scale.resize(maxValue + 1);
    for (std::uint32_t v = 0; v <= maxValue; ++v) {
        raster.scale[v] = static_cast<std::uint16_t>((v * 255 + maxValue / 2) / maxValue |
                                                     ((v * 255) % maxValue ? 0x100 : 0));
    }
    if (header.plain) {
        raster.text.resize(readsAhead ? std::size_t{1} << 16 : 1);
    } else {
        raster.bytes.resize(static_cast<std::size_t>(kRasterBlockPixels) * 8);  // 4 samples of 2 bytes
    }
}

bool ReadNetpbmPixels(NetpbmRaster& raster, unsigned char* rgb, std::int64_t count)
{
    if (raster.problem != PpmProblem::kNone || raster.ended) {
        White(rgb, count);
        return false;
    }
    if (raster.header.plain) return ReadPlainPixels(raster, rgb, count);
    if (raster.header.bits) return ReadRawBits(raster, rgb, count);
    return ReadRawPixels(raster, rgb, count);
}
