#include "driver/windows/wildcards.h"

#include <algorithm>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "fileio/file_ops.h"

namespace {

// Whether `name` matches `pattern` (* any run, ? any one character), both
// in upper case.  Windows matches against a file's short name too, so that
// *.ppm would also find a.ppmx (short name A~1.PPM); this check keeps only
// the names that match as written.
bool Matches(const wchar_t* pattern, const wchar_t* name)
{
    const wchar_t* star = nullptr;  // the last * met, and where its run ends
    const wchar_t* resume = nullptr;
    while (*name) {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == 0;
}

std::wstring Upper(std::wstring text)
{
    if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The files in the pattern's folder that match its last component, with the
// folder part as written in front, sorted.
std::vector<std::string> FilesMatching(const std::string& pattern, std::size_t nameAt)
{
    std::vector<std::string> found;
    const std::wstring widePattern = WidePath(pattern.c_str());
    if (widePattern.empty()) return found;
    const std::wstring wanted = Upper(WidePath(pattern.c_str() + nameAt));
    WIN32_FIND_DATAW entry;
    const HANDLE search =
        FindFirstFileExW(widePattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!Matches(wanted.c_str(), Upper(entry.cFileName).c_str())) continue;
        const std::string name = NarrowPath(entry.cFileName);
        if (!name.empty()) found.push_back(pattern.substr(0, nameAt) + name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& names)
{
    std::vector<std::string> expanded;
    for (const std::string& name : names) {
        const std::size_t nameAt = LastComponentAt(name);
        const bool wild = name.find_first_of("*?", nameAt) != std::string::npos;
        const std::vector<std::string> found = wild ? FilesMatching(name, nameAt) : std::vector<std::string>();
        if (found.empty()) {
            expanded.push_back(name);
        } else {
            expanded.insert(expanded.end(), found.begin(), found.end());
        }
    }
    return expanded;
}
