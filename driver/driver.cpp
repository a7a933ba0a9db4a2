#include "driver/driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bitmap/bitmap_object.h"
#include "bmp/bmp_writer.h"
#include "ppm/ppm_reader.h"

namespace {

// The depths tried in turn; the first that holds the image exactly wins.
constexpr int kDepths[] = {4, 8, 24};

// Prints to the standard output and flushes at once, so that the progress
// and the reader's messages on the standard error appear in call order.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void Say(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

char LowerAscii(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool EndsWithPpm(const char* name, std::size_t length)
{
    static const char kExtension[] = ".ppm";
    constexpr std::size_t kLength = sizeof kExtension - 1;
    if (length < kLength) return false;
    for (std::size_t i = 0; i < kLength; ++i) {
        if (LowerAscii(name[length - kLength + i]) != kExtension[i]) return false;
    }
    return true;
}

HBITMAP LoadAtSmallestDepth(const char* path)
{
    for (int depth : kDepths) {
        if (HBITMAP bitmap = LoadPpm(path, depth)) return bitmap;
    }
    return nullptr;
}

void ConvertFile(const char* path)
{
    Say("Loading %s", path);
    UniqueBitmap bitmap(LoadAtSmallestDepth(path));
    if (!bitmap) {
        Say("....Invalid PPM\n");
        return;
    }

    BITMAP bm{};
    GetObjectA(bitmap.get(), sizeof(BITMAP), &bm);
    Say(" (%dx%dx%d)\n", static_cast<int>(bm.bmWidth), static_cast<int>(bm.bmHeight),
        static_cast<int>(bm.bmBitsPixel));

    const std::string outputName = OutputNameFor(path);
    Say("Writing %s", outputName.c_str());
    if (SaveBmp(bitmap.get(), outputName.c_str()) != 0) Say("...ERROR WRITING FILE");
    Say("\n");
}

}  // namespace

std::string OutputNameFor(const char* inputPath)
{
    std::size_t length = std::strlen(inputPath);
    if (EndsWithPpm(inputPath, length)) length -= 4;
    return std::string(inputPath, length) + ".bmp";
}

int PixconvMain(int argc, char** argv)
{
    if (argc <= 1) {
        std::fprintf(stderr, "Usage: pixconv file1.ppm [file2.ppm file3.ppm ...]\n");
        std::fflush(stderr);
        return -1;
    }
    for (int i = 1; i < argc; ++i) ConvertFile(argv[i]);
    return 0;
}
