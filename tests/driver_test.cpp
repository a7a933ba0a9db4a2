// Output names.
#include <gtest/gtest.h>

#include "cli/driver.h"

namespace {

TEST(OutputName, OnlyAFinalPpmIsReplaced)
{
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"cat.ppm", "cat.bmp"},         {"cat.PPM", "cat.bmp"},     {"cat.Ppm", "cat.bmp"},
        {"dir/cat.ppm", "dir/cat.bmp"}, {"cat.pnm", "cat.pnm.bmp"}, {"cat", "cat.bmp"},
        {"cat.ppm.ppm", "cat.ppm.bmp"}, {"ppm", "ppm.bmp"},         {"a", "a.bmp"},
        {".ppm", ".bmp"},               {"", ".bmp"},               {"x.ppmx", "x.ppmx.bmp"},
        {"x.bmp", "x.bmp.bmp"},
    };
    // Only a final .ppm, in any letter case, becomes .bmp; every other name, the empty one
    // included, gets .bmp appended, and any directory part is kept.
    for (const auto& c : cases) EXPECT_EQ(OutputNameFor(c.input), c.output) << c.input;

    const std::string longName(300, 'n');
    // A 300-character stem comes back whole.
    EXPECT_EQ(OutputNameFor((longName + ".ppm").c_str()), longName + ".bmp");
}

}  // namespace
