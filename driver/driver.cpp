#include "driver/driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bitmap/bitmap_object.h"
#include "bmp/bmp_writer.h"
#include "driver/version.h"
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

const char kUsage[] = "Usage: pixconv file1.ppm [file2.ppm file3.ppm ...]\n";

const char kHelp[] =
    "\n"
    "Converts binary PPM images (P6) into BMP files at the smallest depth that\n"
    "holds their colors exactly: 4 bits for up to 16 distinct colors, 8 bits for\n"
    "up to 256, 24 bits otherwise.  Colors are never approximated.\n"
    "\n"
    "Each BMP is written beside its input: a final .ppm (in any case) becomes\n"
    ".bmp, any other name gets .bmp appended.  An existing file of that name is\n"
    "replaced only once the new one is complete.\n"
    "\n"
    "Progress goes to the standard output, one pair of lines per file:\n"
    "  Loading cat.ppm (200x150x8)\n"
    "  Writing cat.bmp\n"
    "A file that is not a valid PPM gives \"....Invalid PPM\", an output that\n"
    "cannot be written \"...ERROR WRITING FILE\"; the reasons (\"Cannot find\n"
    "x.ppm.\", \"Could not create bitmap.\") go to the standard error.  The\n"
    "files after a failed one are still converted.\n"
    "\n"
    "Exit status: 0 once every file named was processed, whatever became of\n"
    "each; -1 (255 in a POSIX shell) when no file is named.\n"
    "\n"
    "Options, only as the single argument (otherwise every argument is a\n"
    "file name):\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n";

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
        std::fprintf(stderr, "%s", kUsage);
        std::fflush(stderr);
        return -1;
    }
    // Options only as the single argument: in any longer list every
    // argument is a file name, whatever it looks like.
    if (argc == 2) {
        const std::string only = argv[1];
        if (only == "--version") {
            Say("pixconv %s\n", PIXCONV_VERSION);
            return 0;
        }
        if (only == "--help" || only == "-h") {
            Say("%s%s", kUsage, kHelp);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) ConvertFile(argv[i]);
    return 0;
}
