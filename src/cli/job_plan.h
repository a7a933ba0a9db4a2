// The plan of a run with several jobs (-j): which file's output waits for
// which, and which files' lines can go out, as plain functions of the
// names and of the files done.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// For each file, the earlier file whose output it must wait for before it
// writes its own: the last one before it with the same key (outputs that
// may be one file), or -1.  An empty key (the standard output) waits for
// none.  So outputs that may be one file are written in the files' order,
// and the later one is still the later one.
std::vector<std::ptrdiff_t> WaitsForOutputs(const std::vector<std::string>& keys);

// How many files' lines are out once every file done in order after the
// first `printed` has been printed: the files are printed in their order,
// each once it and all before it are done.
std::size_t PrintableUpTo(const std::vector<char>& done, std::size_t printed);

// An output's file name as every folder it may land in could compare it,
// loosely: ASCII letters in capitals (case-insensitive folders: vfat, NTFS,
// ext4 with casefold), and each other character (a byte of a UTF-8 letter,
// which such folders may fold too) as '?'.  Names that fold alike are
// written in order; whether they are one file is decided by the files
// themselves once the earlier one exists.  On Windows, names are folded as
// the system compares them, without regard to case, in every script.
std::string FoldedName(const std::string& name);
