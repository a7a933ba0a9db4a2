// The command line: converts each named PPM file to a BMP file beside it.
#pragma once

#include <atomic>
#include <string>

#include "input/ppm_reader.h"

// Converts every file named in argv[1..argc-1], in order, printing progress
// on the standard output.  Returns 0 once all arguments have been processed,
// whatever became of each file, and -1 (after the usage message) when no file
// is named.
int PixconvMain(int argc, char** argv);

// The output name for an input: a final ".ppm", in any case, becomes ".bmp";
// any other name gets ".bmp" appended.  With `netpbm`, so do a final ".pgm",
// ".pbm", ".pnm" and ".pam".
std::string OutputNameFor(const char* inputPath, bool netpbm = false);

// Lends a load the threads counted in `idle`, which have no file left to
// convert: all of them, until the load gives them back.
ThreadLoan LendIdleThreads(std::atomic<int>& idle);
