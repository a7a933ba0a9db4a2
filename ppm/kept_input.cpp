// Keeping the inputs that can be read only once, as much as a load reads.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "ppm/ppm_reader.h"

namespace {

// How far the header of the bytes kept so far goes.
enum class HeaderSoFar { kIncomplete, kInvalid, kComplete };

// What the header of the kept bytes says: where it ends, how many bytes the
// raster takes (0 for a plain Netpbm raster, whose samples are counted
// instead), and whether the image fits a BMP file at any depth tried.
struct KeptHeader {
    std::uint64_t end = 0;
    std::uint64_t rasterBytes = 0;
    std::uint64_t plainSamples = 0;
    bool bits = false;  // a plain PBM raster: a character a sample
    bool fits = false;
};

HeaderSoFar ReadKeptHeader(std::FILE* kept, const Conversion& conversion, std::uint64_t keptBytes, KeptHeader& header)
{
    UniqueFile again = ReadAgain(kept);
    if (!again) return HeaderSoFar::kInvalid;
    std::int32_t width = 0, height = 0, maxValue = 0;
    NetpbmHeader netpbm;
    const bool read = conversion.netpbm ? ReadNetpbmHeader(again.get(), netpbm, nullptr)
                                        : ReadPpmNumbers(again.get(), width, height, maxValue);
    if (!read) return std::feof(again.get()) ? HeaderSoFar::kIncomplete : HeaderSoFar::kInvalid;
    std::uint64_t left = 0;
    if (!BytesLeftInRegularFile(again.get(), left)) return HeaderSoFar::kInvalid;
    header.end = keptBytes - left;
    if (conversion.netpbm) {
        width = netpbm.width;
        height = netpbm.height;
        header.rasterBytes = netpbm.rasterBytes;
        header.plainSamples = netpbm.plain ? netpbm.samples : 0;
        header.bits = netpbm.bits;
    } else {
        header.rasterBytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3;
    }
    for (int i = 0; i < conversion.depths.count; ++i) {
        header.fits = header.fits || FitsInBmpFile(width, height, conversion.depths.depths[i]);
    }
    return HeaderSoFar::kComplete;
}

// Counts the samples of a plain Netpbm raster as its bytes arrive, by the
// rules its reader follows (netpbm.cpp), to know where it ends.
struct PlainCounter {
    bool bits = false;
    std::uint64_t needed = 0;
    std::uint64_t found = 0;
    bool inNumber = false;
    bool inComment = false;
    bool invalid = false;

    // Takes `count` bytes that start at `offset` of the input; true once the
    // last sample has ended or the raster proved not valid, with `end` where.
    bool Take(const unsigned char* bytes, std::size_t count, std::uint64_t offset, std::uint64_t& end)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char ch = bytes[i];
            if (inComment) {
                inComment = ch != '\n' && ch != '\r';
                continue;
            }
            const bool digit = ch >= '0' && ch <= '9';
            if (inNumber) {
                if (digit) continue;
                inNumber = false;
                if (++found == needed) {  // the number ended before this byte
                    end = offset + i;
                    return true;
                }
            }
            if (ch == '#') {
                inComment = true;
            } else if (digit && bits) {
                if (++found == needed) {
                    end = offset + i + 1;
                    return true;
                }
            } else if (digit) {
                inNumber = true;
            } else if (!(ch == ' ' || (ch >= '\t' && ch <= '\r'))) {
                invalid = true;
                end = offset + i;
                return true;
            }
        }
        return false;
    }
};

bool NotKept(PpmLoadReport& report, PpmProblem problem, const std::string& folder)
{
    report.problem = problem;
    report.systemError = errno;
    report.tempFolder = folder;
    return false;
}

}  // namespace

bool KeepPpmInput(std::FILE* in, const Conversion& conversion, UniqueFile& kept, PpmLoadReport& report)
{
    std::string folder;
    kept = CreateTemporaryFile(folder);
    if (!kept) return NotKept(report, PpmProblem::kNotKept, folder);

    std::vector<unsigned char> block(std::size_t{1} << 16);
    std::uint64_t keptBytes = 0;
    std::uint64_t limit = kKeptHeaderLimit;  // until the header is known
    bool headerKnown = false;
    PlainCounter plain;  // for a plain raster, until its last sample
    while (keptBytes < limit) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit - keptBytes));
        const std::size_t got = std::fread(block.data(), 1, wanted, in);
        if (got == 0) break;
        if (!WriteAll(kept.get(), block.data(), got) || std::fflush(kept.get()) != 0) {
            return NotKept(report, PpmProblem::kNotKept, folder);
        }
        const std::uint64_t blockAt = keptBytes;
        keptBytes += got;
        std::uint64_t counted = blockAt;  // where the plain count goes on
        if (!headerKnown) {
            KeptHeader header;
            const HeaderSoFar so = ReadKeptHeader(kept.get(), conversion, keptBytes, header);
            // Reading again moved the position that the kept file shares.
            if (std::fseek(kept.get(), 0, SEEK_END) != 0) return NotKept(report, PpmProblem::kNotKept, folder);
            if (so == HeaderSoFar::kIncomplete) continue;
            headerKnown = true;
            if (so == HeaderSoFar::kInvalid || !header.fits) {
                // Not valid, or an image that no BMP file can hold: refused at its header.
                limit = keptBytes;
                continue;
            }
            if (header.plainSamples == 0) {
                limit = header.end + header.rasterBytes + kKeptMargin;
                continue;
            }
            plain.bits = header.bits;
            plain.needed = header.plainSamples;
            counted = header.end;
        }
        std::uint64_t end = 0;
        const std::size_t skip = static_cast<std::size_t>(counted - blockAt);
        if (plain.needed > 0 && plain.Take(block.data() + skip, got - skip, counted, end)) {
            limit = std::max(keptBytes, end + kKeptMargin);
            plain.needed = 0;
        }
    }
    // No read goes past the limit: a header that ends in a block sets a limit
    // beyond that block, since the margin is no smaller than a block.
    static_assert(kKeptMargin >= 1 << 16, "the margin holds a block");
    if (std::ferror(in)) return NotKept(report, PpmProblem::kReadError, folder);
    return true;
}
