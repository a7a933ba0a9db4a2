// The color science of reduction: sRGB samples to linear light and back,
// CIELAB, and the CIEDE2000 difference.
//
// Everything here is computed from additions, multiplications, divisions
// and square roots, whose results IEEE 754 fixes to the bit, so the same
// input gives the same bytes on every platform; the C library's powf and
// cbrtf, which differ in the last bit between platforms, stay out.  The
// build turns off floating-point contraction for the same reason.  Only
// CIEDE2000 uses the library's trigonometry, and its callers treat
// differences within kDeltaTie as equal.
#pragma once

#include <cstdint>

// A color in linear light, each channel 0 (none) to 1 (full), as sRGB
// defines it (IEC 61966-2-1).
struct LinearRgb {
    float r, g, b;
};

// CIELAB under D65: L* 0 to 100, a* and b* about -128 to 128.
struct Lab {
    float l, a, b;
};

// Linear light of each 8-bit sRGB sample value.
const float* LinearOfSample();

// The 8-bit sRGB sample value nearest to a linear-light value, by way of
// LinearOfSample's table (0 below 0, 255 above 1).
int SampleOfLinear(float linear);

inline LinearRgb LinearOf(unsigned red, unsigned green, unsigned blue)
{
    const float* linear = LinearOfSample();
    return {linear[red], linear[green], linear[blue]};
}

// CIELAB of a linear-light color.
Lab LabOf(LinearRgb color);

// The linear-light color of a CIELAB color, each channel clamped to 0..1.
LinearRgb LinearOfLab(const Lab& lab);

// The CIEDE2000 difference of two CIELAB colors (kL = kC = kH = 1).
double Ciede2000(const Lab& one, const Lab& other);

// Two CIEDE2000 differences closer than this are taken as equal, so that
// the library's last bit never decides between two colors.
constexpr double kDeltaTie = 1e-9;
