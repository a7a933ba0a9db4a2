/*
 * Plans a run with several jobs as pure functions over vectors: outputs are chained by key, so
 * that files that may share one output are written in order, and printing advances only over the
 * leading run of finished files.
 */
#include "cli/job_plan.h"

#include <map>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "files/file_ops.h"
#endif

std::vector<std::ptrdiff_t> WaitsForOutputs(const std::vector<std::string>& keys)
{
    // Every entry stays -1 unless an earlier file has the same nonempty key, and lastWith keeps
    // the latest index for each key. For example, the keys A, empty, A, A give -1, -1, 0, 2.
    std::vector<std::ptrdiff_t> waitsFor(keys.size(), -1);
    std::map<std::string, std::size_t> lastWith;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].empty()) continue;
        const auto earlier = lastWith.find(keys[i]);
        if (earlier != lastWith.end()) waitsFor[i] = static_cast<std::ptrdiff_t>(earlier->second);
        lastWith[keys[i]] = i;
    }
    return waitsFor;
}

// With done 1,1,0,1 and printed 0 this returns 2: the fourth file waits for the third.
std::size_t PrintableUpTo(const std::vector<char>& done, std::size_t printed)
{
    while (printed < done.size() && done[printed]) ++printed;
    return printed;
}

std::string FoldedName(const std::string& name)
{
#ifdef _WIN32
    // In capitals as the system's invariant casing has them.
    const std::wstring wide = WidePath(name.c_str());
    if (!wide.empty()) {
        std::wstring upper(wide.size(), L'\0');
        const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(),
                                         static_cast<int>(wide.size()), upper.data(), static_cast<int>(upper.size()),
                                         nullptr, nullptr, 0);
        if (length > 0) {
            upper.resize(static_cast<std::size_t>(length));
            const std::string narrow = NarrowPath(upper.c_str());
            if (!narrow.empty()) return narrow;
        }
    }
#endif
    // This runs off Windows, or when a wide conversion fails, and folds byte by byte: "cat.ppm"
    // becomes "CAT.PPM".
    std::string folded = name;
    for (char& ch : folded) {
        const unsigned char byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80) {
            ch = '?';
        } else if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return folded;
}
