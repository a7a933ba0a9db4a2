// The Windows console during a run.
#pragma once

// The manifest makes UTF-8 the program's code page (Windows 10 1903 and
// later), so names arrive and are printed as UTF-8.  Redirected, those bytes
// are the output; a console shows them right only with its output code page
// set to UTF-8 too, so it is for this run and given back on every way out.
// Where the manifest had no effect (older Windows), names are in the ANSI
// code page and the console is left as it is.
void ShowUtf8NamesOnConsole();

#include <cstdio>
#include <string>

// Writes UTF-8 text to the console through its wide-character API, where
// `stream` (the standard output or error) is a console, so that names in any
// script show right whatever the code page; false, writing nothing, where
// it is not a console.
bool WriteToConsole(std::FILE* stream, const std::string& text);
