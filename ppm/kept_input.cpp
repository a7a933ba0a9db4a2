// Keeping the inputs that can be read only once, as much as a load reads.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "ppm/ppm_reader.h"

namespace {

// How far the header of the bytes kept so far goes.
enum class HeaderSoFar { kIncomplete, kInvalid, kComplete };

// Reads the header's numbers from the start of the kept bytes; on success
// `end` is where they end, `rasterBytes` what the raster takes and `fits`
// whether any of `depths` makes a BMP file of that size.
HeaderSoFar ReadKeptHeader(std::FILE* kept, const DepthList& depths, std::uint64_t keptBytes, std::uint64_t& end,
                           std::uint64_t& rasterBytes, bool& fits)
{
    UniqueFile again = ReadAgain(kept);
    if (!again) return HeaderSoFar::kInvalid;
    std::int32_t width = 0, height = 0, maxValue = 0;
    if (!ReadPpmNumbers(again.get(), width, height, maxValue)) {
        return std::feof(again.get()) ? HeaderSoFar::kIncomplete : HeaderSoFar::kInvalid;
    }
    std::uint64_t left = 0;
    if (!BytesLeftInRegularFile(again.get(), left)) return HeaderSoFar::kInvalid;
    end = keptBytes - left;
    rasterBytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3;
    fits = false;
    for (int i = 0; i < depths.count; ++i) fits = fits || FitsInBmpFile(width, height, depths.depths[i]);
    return HeaderSoFar::kComplete;
}

bool NotKept(PpmLoadReport& report, PpmProblem problem, const std::string& folder)
{
    report.problem = problem;
    report.systemError = errno;
    report.tempFolder = folder;
    return false;
}

}  // namespace

bool KeepPpmInput(std::FILE* in, const DepthList& depths, UniqueFile& kept, PpmLoadReport& report)
{
    std::string folder;
    kept = CreateTemporaryFile(folder);
    if (!kept) return NotKept(report, PpmProblem::kNotKept, folder);

    std::vector<unsigned char> block(std::size_t{1} << 16);
    std::uint64_t keptBytes = 0;
    std::uint64_t limit = kKeptHeaderLimit;  // until the header is known
    bool headerKnown = false;
    while (keptBytes < limit) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit - keptBytes));
        const std::size_t got = std::fread(block.data(), 1, wanted, in);
        if (got == 0) break;
        if (!WriteAll(kept.get(), block.data(), got) || std::fflush(kept.get()) != 0) {
            return NotKept(report, PpmProblem::kNotKept, folder);
        }
        keptBytes += got;
        if (headerKnown) continue;

        std::uint64_t end = 0, rasterBytes = 0;
        bool fits = false;
        const HeaderSoFar header = ReadKeptHeader(kept.get(), depths, keptBytes, end, rasterBytes, fits);
        // Reading again moved the position that the kept file shares.
        if (std::fseek(kept.get(), 0, SEEK_END) != 0) return NotKept(report, PpmProblem::kNotKept, folder);
        switch (header) {
        case HeaderSoFar::kIncomplete:
            break;
        case HeaderSoFar::kInvalid:
            limit = keptBytes;
            break;
        case HeaderSoFar::kComplete:
            headerKnown = true;
            // An image that no BMP file can hold is refused at its header.
            limit = fits ? end + rasterBytes + kKeptMargin : keptBytes;
            break;
        }
    }
    // No read goes past the limit: a header that ends in a block sets a limit
    // beyond that block, since the margin is no smaller than a block.
    static_assert(kKeptMargin >= 1 << 16, "the margin holds a block");
    if (std::ferror(in)) return NotKept(report, PpmProblem::kReadError, folder);
    return true;
}
