// For the Windows cross-check: reads an image through the Windows Imaging
// Component, as Windows programs that open BMP files do, or with --gdi
// through GDI's LoadImage and GetDIBits, and prints its size and every
// pixel converted to BGRA, as AARRGGBB, rows top first; or "refused" and
// the error.  (GDI keeps no alpha: its pixels print with alpha 00.)
#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

// Prints "width height", then each pixel's bytes in reverse (alpha, red, green, blue) as AARRGGBB;
// a newline follows every width-th pixel, so with width 3 pixels 0 and 1 end in a space and pixel
// 2 in a newline.
void PrintPixels(const std::vector<BYTE>& pixels, UINT width, UINT height)
{
    std::printf("%u %u\n", width, height);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        std::printf("%02x%02x%02x%02x%c", pixels[i + 3], pixels[i + 2], pixels[i + 1], pixels[i],
                    (i / 4 + 1) % width ? ' ' : '\n');
    }
}

// Loads the file as a DIB section, then has GetDIBits copy it out as 32-bit top-down rows for
// PrintPixels.
int ReadByGdi(const wchar_t* path)
{
    HBITMAP bitmap = static_cast<HBITMAP>(LoadImageW(nullptr, path, IMAGE_BITMAP, 0, 0,
                                                     LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    BITMAP bm{};
    if (!bitmap || GetObjectW(bitmap, sizeof bm, &bm) != sizeof bm) {
        std::printf("refused %lu\n", GetLastError());
        return 1;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = bm.bmWidth;
    info.bmiHeader.biHeight = -bm.bmHeight;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Four bytes per pixel keep every row a multiple of four bytes, so rows are packed with no
    // padding between them.
    std::vector<BYTE> pixels(static_cast<size_t>(bm.bmWidth) * bm.bmHeight * 4);
    HDC dc = GetDC(nullptr);
    const int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(bm.bmHeight), pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    DeleteObject(bitmap);
    // GetDIBits returns the number of rows it copied; any count short of the full height is
    // reported as a refusal.
    if (rows != bm.bmHeight) {
        std::printf("refused rows %d\n", rows);
        return 1;
    }
    // The fourth byte GetDIBits leaves is overwritten, so every GDI pixel prints alpha 00.
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0;
    PrintPixels(pixels, static_cast<UINT>(bm.bmWidth), static_cast<UINT>(bm.bmHeight));
    return 0;
}

}  // namespace

// Exits 2 on a wrong argument count or when the imaging factory cannot be created, 1 when the
// image is refused, and 0 after printing it.
int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wcscmp(argv[1], L"--gdi") == 0) return ReadByGdi(argv[2]);
    if (argc != 2) return 2;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory)))) {
        return 2;
    }
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapSource* bgra = nullptr;
    // Each later step runs only if every earlier one succeeded, so the first failing HRESULT is
    // the one printed.
    HRESULT result = factory->CreateDecoderFromFilename(argv[1], nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                        &decoder);
    if (SUCCEEDED(result)) result = decoder->GetFrame(0, &frame);
    if (SUCCEEDED(result)) result = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame, &bgra);
    UINT width = 0, height = 0;
    if (SUCCEEDED(result)) result = bgra->GetSize(&width, &height);
    // If a step failed, width and height stay 0 and the buffer is empty.
    std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 4);
    if (SUCCEEDED(result)) {
        result = bgra->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data());
    }
    if (FAILED(result)) {
        std::printf("refused %08lx\n", static_cast<unsigned long>(result));
        return 1;
    }
    PrintPixels(pixels, width, height);
    return 0;
}
