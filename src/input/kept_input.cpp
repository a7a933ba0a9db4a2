// Keeping the inputs that can be read only once, as much as a load reads.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "input/ppm_reader.h"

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
                // The byte that ends a number goes with it, whatever it is.
                inNumber = false;
                inComment = ch == '#';
                if (++found == needed) {
                    end = offset + i;
                    return true;
                }
                continue;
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
            } else if (!(ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r')) {
                invalid = true;
                end = offset + i;
                return true;
            }
        }
        return false;
    }
};

// Finds where the blank lines and comments after a P6 header's maximum
// value end, as the bytes arrive: the first byte that is not a space, tab,
// line end or in a comment, where a file long enough has its raster.
struct SeparatorScan {
    bool inComment = false;

    // Takes `count` bytes that start at `offset` of the input; true once
    // the run has ended, with `end` where.
    bool Take(const unsigned char* bytes, std::size_t count, std::uint64_t offset, std::uint64_t& end)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char ch = bytes[i];
            if (inComment) {
                inComment = ch != '\n' && ch != '\r';
            } else if (ch == '#') {
                inComment = true;
            } else if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') {
                end = offset + i;
                return true;
            }
        }
        return false;
    }
};

// The most bytes kept of a plain Netpbm raster, a sample: room for
// leading zeros, wide spacing and short comments.
constexpr std::uint64_t kKeptPlainBytesPerSample = 16;

bool NotKept(PpmLoadReport& report, PpmProblem problem, const std::string& folder)
{
    report.problem = problem;
    report.systemError = errno;
    report.tempFolder = folder;
    return false;
}

// A stream that goes on past a bound of keeping, where the bytes beyond
// could still change the image: it fails, with the bound as its cause.
bool PastBound(PpmLoadReport& report, const std::string& detail)
{
    report.problem = PpmProblem::kKeptBound;
    report.detail = detail;
    return false;
}

std::string ByteCount(std::uint64_t bytes)
{
    return std::to_string(bytes) + " byte" + (bytes == 1 ? "" : "s");
}

}  // namespace

bool KeepPpmInput(std::FILE* in, const Conversion& conversion, UniqueFile& kept, PpmLoadReport& report)
{
    std::string folder;
    kept = CreateTemporaryFile(folder);
    if (!kept) return NotKept(report, PpmProblem::kNotKept, folder);

    // What decides where keeping stops, once the header is known.
    enum class Until {
        kHeader,     // the header's end, within kKeptHeaderLimit
        kLimit,      // `limit`, where the image ends
        kSeparator,  // P6: the first raster byte past blank lines and comments
        kPlain,      // a plain raster's last sample
    };
    Until until = Until::kHeader;
    std::vector<unsigned char> block(std::size_t{1} << 16);
    std::uint64_t keptBytes = 0;
    std::uint64_t limit = kKeptHeaderLimit;
    KeptHeader header;
    PlainCounter plain;
    SeparatorScan separator;
    bool ended = false;    // the stream ended
    bool refused = false;  // the header's image fits no BMP file: one raster byte is enough
    while (keptBytes < limit) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit - keptBytes));
        // What has arrived, without waiting for a whole block: a stream that
        // sends its image and stays open is not waited for.
        const std::int64_t got = ReadSome(in, block.data(), wanted);
        if (got < 0) return NotKept(report, PpmProblem::kReadError, folder);
        if (got == 0) {
            ended = true;
            break;
        }
        const std::size_t size = static_cast<std::size_t>(got);
        if (!WriteAll(kept.get(), block.data(), size) || std::fflush(kept.get()) != 0) {
            return NotKept(report, PpmProblem::kNotKept, folder);
        }
        const std::uint64_t blockAt = keptBytes;
        keptBytes += size;
        std::uint64_t scanned = blockAt;  // where the scans go on
        if (until == Until::kHeader) {
            const HeaderSoFar so = ReadKeptHeader(kept.get(), conversion, keptBytes, header);
            // Reading again moved the position that the kept file shares.
            if (std::fseek(kept.get(), 0, SEEK_END) != 0) return NotKept(report, PpmProblem::kNotKept, folder);
            if (so == HeaderSoFar::kIncomplete) continue;
            if (so == HeaderSoFar::kInvalid || (!header.fits && conversion.netpbm)) {
                // Not valid, or an image that no BMP file can hold: refused at its header.
                until = Until::kLimit;
                limit = keptBytes;
                continue;
            }
            if (!header.fits) {
                // Refused too, but only once the blank lines and comments
                // after the header have ended in a raster byte: without one
                // the header itself is cut short, whatever the stream's
                // pieces were.
                refused = true;
                until = Until::kSeparator;
                limit = header.end + kKeptMargin;
                scanned = header.end;
            }
        }
        if (until == Until::kHeader) {
            // The fewest bytes the image takes, which must fit where it is kept.
            const std::uint64_t fewest = header.end + (header.plainSamples == 0 ? header.rasterBytes
                                                       : header.bits            ? header.plainSamples
                                                                                : 2 * header.plainSamples - 1);
            std::uint64_t free = 0;
            if (FreeSpaceFor(kept.get(), folder, free) && fewest > free) {
                report.problem = PpmProblem::kNoRoomToKeep;
                report.detail = "needs " + ByteCount(fewest) + " kept in a temporary file in " + folder +
                                ", which has " + ByteCount(free) + " free";
                return false;
            }
            scanned = header.end;
            if (header.plainSamples > 0) {
                until = Until::kPlain;
                plain.bits = header.bits;
                plain.needed = header.plainSamples;
                limit = header.end + header.plainSamples * kKeptPlainBytesPerSample + kKeptHeaderLimit;
            } else if (conversion.netpbm) {
                // One whitespace byte ends the header; nothing after the raster counts.
                until = Until::kLimit;
                limit = header.end + header.rasterBytes;
            } else {
                until = Until::kSeparator;
                limit = header.end + header.rasterBytes + kKeptMargin;
            }
        }
        const std::size_t skip = static_cast<std::size_t>(scanned - blockAt);
        std::uint64_t end = 0;
        if (until == Until::kSeparator && separator.Take(block.data() + skip, size - skip, scanned, end)) {
            // The raster starts there wherever the stream ends after it, so
            // nothing after the raster can change the image.
            until = Until::kLimit;
            limit = end + (refused ? 1 : header.rasterBytes);
        } else if (until == Until::kPlain && plain.Take(block.data() + skip, size - skip, scanned, end)) {
            // The byte that ends the last sample, and no more.
            until = Until::kLimit;
            limit = std::min(end + 1, keptBytes);
        }
    }
    // Keeping stopped at a bound with the stream going on: the bytes beyond
    // could have changed the image.
    if (!ended && keptBytes >= limit) {
        switch (until) {
        case Until::kHeader:
            return PastBound(report, "a header longer than " + ByteCount(kKeptHeaderLimit) +
                                         ", from a stream, is not kept further");
        case Until::kSeparator:
            return PastBound(report, "more than " + ByteCount(kKeptMargin) +
                                         " of blank lines and comments before the raster, from a stream, are not kept further");
        case Until::kPlain:
            return PastBound(report, "a plain raster longer than " + std::to_string(kKeptPlainBytesPerSample) +
                                         " bytes a sample, from a stream, is not kept further");
        case Until::kLimit:
            break;
        }
    }
    return true;
}
