// Wildcards in file names on Windows, whose shells pass them on unexpanded.
#pragma once

#include <string>
#include <vector>

// A file name after the expansion: as typed, or found by a wildcard.
struct ExpandedName {
    std::string name;
    bool found = false;  // found on disk by a wildcard: that file, never a device or "-"
};

// Each name with a * or ? in its last component becomes the names of the
// files (not folders) that match it there, sorted by name; a pattern that
// matches nothing stays as it is.  Other names, "-" among them, stay as
// they are.  The patterns follow cmd's rules: * any run of characters, ?
// any one character (a whole code point), *.* every name, a final . the
// names without a dot; each name is matched as written, never by its short
// 8.3 form.  A file named "-" that a pattern finds is ".\-".  No Windows
// file name can hold * or ?, so no name that was valid changes meaning.
std::vector<ExpandedName> ExpandWildcards(const std::vector<std::string>& names);
