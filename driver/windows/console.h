// The Windows console during a run.
#pragma once

// The manifest makes UTF-8 the program's code page (Windows 10 1903 and
// later), so names arrive and are printed as UTF-8.  Redirected, those bytes
// are the output; a console shows them right only with its output code page
// set to UTF-8 too, so it is for this run and given back on every way out.
// Where the manifest had no effect (older Windows), names are in the ANSI
// code page and the console is left as it is.
void ShowUtf8NamesOnConsole();
