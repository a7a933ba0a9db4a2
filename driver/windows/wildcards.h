// Wildcards in file names on Windows, whose shells pass them on unexpanded.
#pragma once

#include <string>
#include <vector>

// Each name with a * or ? in its last component becomes the names of the
// files (not folders) that match it there, sorted by name; a pattern that
// matches nothing stays as it is.  Other names, and "-", stay as they are.
// No Windows file name can hold either character, so no name that was
// valid changes meaning.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& names);
