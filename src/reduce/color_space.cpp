/*
 * Converts between 8-bit sRGB samples, linear light and CIELAB, and measures the CIEDE2000
 * difference of two CIELAB colors. The sample-to-linear curve is worked out once into a static
 * table, along with the midpoints between neighbouring entries, which SampleOfLinear
 * binary-searches to invert the curve. LabOf goes from linear light through white-scaled XYZ to
 * CIELAB, and LinearOfLab takes the same steps back.
 */
#include "reduce/color_space.h"

#include <cmath>

namespace {

// The fifth root of `a` (0 to 1) by Newton's method from above, which
// falls steadily to the root: stop when a step no longer lowers it.
double FifthRoot(double a)
{
    // Zero or less gives 0 at once; for 0 < a <= 1 the start of 1 lies at or above the root.
    // Example: a = 1 gives next = (4 + 1) / 5 = 1, not below 1, so 1 is returned.
    if (a <= 0) return 0;
    double y = 1;
    for (;;) {
        const double y2 = y * y;
        const double next = (4 * y + a / (y2 * y2)) / 5;
        // Once rounding stops the descent the step is no lower, so the loop ends on the smallest
        // value reached.
        if (!(next < y)) return y;
        y = next;
    }
}

// The cube root of `a` (0 to 1.1) the same way.
double CubeRoot(double a)
{
    if (a <= 0) return 0;
    // 1.1 lies above the cube root of any input up to 1.1, so this too descends from above.
    double y = 1.1;
    for (;;) {
        const double next = (2 * y + a / (y * y)) / 3;
        if (!(next < y)) return y;
        y = next;
    }
}

struct SampleTable {
    float linear[256];
    float between[255];  // the midpoints of neighbouring values
};

const SampleTable& Samples()
{
    static const SampleTable table = [] {
        SampleTable t{};
        for (int v = 0; v < 256; ++v) {
            const double s = v / 255.0;
            // At or below 0.04045 the curve is a straight segment; above it, the 2.4 power of the
            // offset value.
            double linear = s / 12.92;
            if (s > 0.04045) {
                const double x = (s + 0.055) / 1.055;  // x^2.4 = x^2 * (x^2)^(1/5)
                linear = x * x * FifthRoot(x * x);
            }
            t.linear[v] = static_cast<float>(linear);
        }
        for (int v = 0; v < 255; ++v) t.between[v] = (t.linear[v] + t.linear[v + 1]) / 2;
        return t;
    }();
    return table;
}

// CIELAB's f: the cube root above (6/29)^3, a line below it.
double LabF(double t)
{
    // 216/24389 is (6/29)^3; there both branches give 24/116 = 6/29, so f is continuous.
    return t > 216.0 / 24389.0 ? CubeRoot(t) : (24389.0 / 27.0 * t + 16) / 116;
}

}  // namespace

const float* LinearOfSample()
{
    return Samples().linear;
}

int SampleOfLinear(float linear)
{
    const float* between = Samples().between;
    int low = 0, high = 255;  // the answer lies in [low, high]
    // Finds the first v whose midpoint lies above `linear`, or 255 when none does: negative values
    // give 0, and a value exactly on a midpoint goes to the upper sample.
    while (low < high) {
        const int mid = (low + high) / 2;
        if (linear < between[mid]) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return low;
}

Lab LabOf(LinearRgb c)
{
    // sRGB's primaries to XYZ, divided by the D65 white point.
    const double r = c.r, g = c.g, b = c.b;
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
    return {static_cast<float>(116 * fy - 16), static_cast<float>(500 * (fx - fy)),
            static_cast<float>(200 * (fy - fz))};
}

LinearRgb LinearOfLab(const Lab& lab)
{
    // f inverted: the cube above 6/29, the line below it.
    const auto inverse = [](double f) { return f > 6.0 / 29 ? f * f * f : 3 * (6.0 / 29) * (6.0 / 29) * (f - 4.0 / 29); };
    const double fy = (lab.l + 16.0) / 116;
    const double x = 0.95047 * inverse(fy + lab.a / 500.0);
    const double y = inverse(fy);
    const double z = 1.08883 * inverse(fy - lab.b / 200.0);
    const auto channel = [](double v) { return static_cast<float>(v < 0 ? 0 : v > 1 ? 1 : v); };
    return {channel(3.2404542 * x - 1.5371385 * y - 0.4985314 * z),
            channel(-0.9692660 * x + 1.8760108 * y + 0.0415560 * z),
            channel(0.0556434 * x - 0.2040259 * y + 1.0572252 * z)};
}

double Ciede2000(const Lab& one, const Lab& other)
{
    const double kPi = 3.14159265358979323846;
    const double kDegree = kPi / 180;
    const double l1 = one.l, a1 = one.a, b1 = one.b;
    const double l2 = other.l, a2 = other.a, b2 = other.b;

    const double c1 = std::sqrt(a1 * a1 + b1 * b1), c2 = std::sqrt(a2 * a2 + b2 * b2);
    const double cMean = (c1 + c2) / 2;
    const double cMean7 = std::pow(cMean, 7);
    // g stretches a* more the lower the mean chroma, by 1.5 times at chroma 0.
    const double g = 0.5 * (1 - std::sqrt(cMean7 / (cMean7 + 6103515625.0)));  // 25^7
    const double a1p = (1 + g) * a1, a2p = (1 + g) * a2;
    const double c1p = std::sqrt(a1p * a1p + b1 * b1), c2p = std::sqrt(a2p * a2p + b2 * b2);
    const auto hue = [&](double b, double ap) {
        if (b == 0 && ap == 0) return 0.0;
        const double h = std::atan2(b, ap);
        return h < 0 ? h + 2 * kPi : h;
    };
    const double h1p = hue(b1, a1p), h2p = hue(b2, a2p);

    const double dLp = l2 - l1;
    const double dCp = c2p - c1p;
    double dhp = 0;
    // The hue difference counts only when both colors have chroma, and is wrapped into -pi..pi so
    // it takes the short way round.
    if (c1p * c2p != 0) {
        dhp = h2p - h1p;
        if (dhp > kPi) dhp -= 2 * kPi;
        if (dhp < -kPi) dhp += 2 * kPi;
    }
    const double dHp = 2 * std::sqrt(c1p * c2p) * std::sin(dhp / 2);

    const double lMean = (l1 + l2) / 2;
    const double cMeanP = (c1p + c2p) / 2;
    double hMeanP = h1p + h2p;
    // With a gray on either side the mean hue stays the plain sum; otherwise hues more than pi
    // apart are averaged across 0 by a shift of 2pi.
    if (c1p * c2p != 0) {
        if (std::fabs(h1p - h2p) <= kPi) {
            hMeanP /= 2;
        } else {
            hMeanP = hMeanP < 2 * kPi ? (hMeanP + 2 * kPi) / 2 : (hMeanP - 2 * kPi) / 2;
        }
    }
    const double t = 1 - 0.17 * std::cos(hMeanP - 30 * kDegree) + 0.24 * std::cos(2 * hMeanP) +
                     0.32 * std::cos(3 * hMeanP + 6 * kDegree) - 0.20 * std::cos(4 * hMeanP - 63 * kDegree);
    const double dTheta = 30 * kDegree * std::exp(-std::pow((hMeanP / kDegree - 275) / 25, 2));
    const double cMeanP7 = std::pow(cMeanP, 7);
    const double rc = 2 * std::sqrt(cMeanP7 / (cMeanP7 + 6103515625.0));
    const double l50 = (lMean - 50) * (lMean - 50);
    const double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50);
    const double sc = 1 + 0.045 * cMeanP;
    const double sh = 1 + 0.015 * cMeanP * t;
    const double rt = -std::sin(2 * dTheta) * rc;
    const double dl = dLp / sl, dc = dCp / sc, dh = dHp / sh;
    return std::sqrt(dl * dl + dc * dc + dh * dh + rt * dc * dh);
}
