// For the Windows cross-check: reads an image through the Windows Imaging
// Component, as Windows programs that open BMP files do, and prints its
// size and every pixel converted to BGRA, as AARRGGBB, rows top first; or
// "refused" and the error.
#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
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
    HRESULT result = factory->CreateDecoderFromFilename(argv[1], nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                        &decoder);
    if (SUCCEEDED(result)) result = decoder->GetFrame(0, &frame);
    if (SUCCEEDED(result)) result = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame, &bgra);
    UINT width = 0, height = 0;
    if (SUCCEEDED(result)) result = bgra->GetSize(&width, &height);
    std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 4);
    if (SUCCEEDED(result)) {
        result = bgra->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data());
    }
    if (FAILED(result)) {
        std::printf("refused %08lx\n", static_cast<unsigned long>(result));
        return 1;
    }
    std::printf("%u %u\n", width, height);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        std::printf("%02x%02x%02x%02x%c", pixels[i + 3], pixels[i + 2], pixels[i + 1], pixels[i],
                    (i / 4 + 1) % width ? ' ' : '\n');
    }
    return 0;
}
