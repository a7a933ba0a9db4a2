#include "cli/windows/wildcards.h"

#include <algorithm>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "files/file_ops.h"

namespace {

// Whether `name` matches `pattern` (* any run, ? any one character, a
// surrogate pair being one), both in upper case.  Windows matches against a
// file's short name too, so that *.ppm would also find a.ppmx (short name
// A~1.PPM); this check keeps only the names that match as written.
bool MatchesAsWritten(const wchar_t* pattern, const wchar_t* name)
{
    const auto next = [](const wchar_t* at) {  // past one character
        return at[0] >= 0xD800 && at[0] <= 0xDBFF && at[1] >= 0xDC00 && at[1] <= 0xDFFF ? at + 2 : at + 1;
    };
    const wchar_t* star = nullptr;  // the last * met, and where its run ends
    const wchar_t* resume = nullptr;
    while (*name) {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?') {
            ++pattern;
            name = next(name);
        } else if (*pattern == *name) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = resume = next(resume);
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == 0;
}

// cmd's rules on top: a final ".*" also matches names without a dot (so *.*
// matches every name), and a final "." matches only names without one.
bool Matches(const std::wstring& pattern, const std::wstring& name)
{
    const bool dotless = name.find(L'.') == std::wstring::npos;
    const std::size_t length = pattern.size();
    if (length >= 2 && pattern.compare(length - 2, 2, L".*") == 0 && dotless &&
        MatchesAsWritten(pattern.substr(0, length - 2).c_str(), name.c_str())) {
        return true;
    }
    if (length >= 1 && pattern.back() == L'.' && (length < 2 || pattern[length - 2] != L'.')) {
        return dotless && MatchesAsWritten(pattern.substr(0, length - 1).c_str(), name.c_str());
    }
    return MatchesAsWritten(pattern.c_str(), name.c_str());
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
    // Every name of the folder, matched here by cmd's rules.
    const std::wstring everything = WidePath((pattern.substr(0, nameAt) + "*").c_str());
    if (everything.empty()) return found;
    const std::wstring wanted = Upper(WidePath(pattern.c_str() + nameAt));
    WIN32_FIND_DATAW entry;
    const HANDLE search =
        FindFirstFileExW(everything.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!Matches(wanted, Upper(entry.cFileName))) continue;
        const std::string name = NarrowPath(entry.cFileName);
        if (!name.empty()) found.push_back(pattern.substr(0, nameAt) + name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::vector<ExpandedName> ExpandWildcards(const std::vector<std::string>& names)
{
    std::vector<ExpandedName> expanded;
    for (const std::string& name : names) {
        const std::size_t nameAt = LastComponentAt(name);
        const bool wild = name.find_first_of("*?", nameAt) != std::string::npos;
        const std::vector<std::string> found = wild ? FilesMatching(name, nameAt) : std::vector<std::string>();
        if (found.empty()) expanded.push_back({name, false});
        for (const std::string& file : found) expanded.push_back({file == "-" ? ".\\-" : file, true});
    }
    return expanded;
}
