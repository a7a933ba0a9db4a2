// Everything the command line prints: a file's lines as its conversion goes
// on, in the plain, -q and -v forms, and the usage, help and version texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "input/ppm_reader.h"

// Where a run's lines go.  Progress goes to the standard output, or to the
// standard error when the standard output carries a BMP; the reader's
// messages and the -v causes go to the standard error.
struct Streams {
    std::FILE* progress;
    std::FILE* errors;
    // Where set, the lines are kept here in order instead, each with its
    // stream, to be printed later with PrintHeldLines (-j).
    std::vector<std::pair<std::FILE*, std::string>>* held = nullptr;
};

// Prints lines kept by Streams::held, in order: those for one stream in a
// row in one write, each stream flushed before the other's lines.
void PrintHeldLines(const std::vector<std::pair<std::FILE*, std::string>>& lines);

// What became of one file, filled in as its conversion goes on.
struct FileReport {
    std::string path;            // the input as named
    bool standardInput = false;  // the input is "-"
    PpmLoadReport load;          // what the load found, with the reader's messages held
    bool loaded = false;
    int width = 0, height = 0, depth = 0;  // the bitmap's, once loaded
    std::string outputName;
    bool written = false;
    bool writtenBefore = false;  // not written: an output of this run has that name
    int writeError = 0;          // errno of a failed write
    // Written run-length encoded and measured (-v): the file's size, and
    // what it would have been without encoding.
    std::uint64_t encodedBytes = 0, plainBytes = 0;
};

// The points of a conversion at which lines are printed.
enum class FileStage {
    kLoading,  // before the load
    kLoaded,   // after it, loaded or not
    kWriting,  // before the write
    kWritten,  // after it, written or not
};

// Prints the lines that `file` has reached at `stage`, flushed at once, so
// that a console sees "Loading x" before a long load and both streams in
// the order of the calls.
void PrintFileLines(FileStage stage, const FileReport& file, const Settings& settings, const Streams& streams);

// "Usage: pixconv file1.ppm [...]" on the standard error; returns -1, the
// exit status of a run with no file named.
int PrintNoFileNamed();

// The problem and the usage line on the standard error; returns 2, the exit
// status of a usage error.
int PrintUsageError(const std::string& problem);

// The usage line and the help, on the standard output.
void PrintHelp();

// -v's line at the end of a run of several files, on the standard error:
// "503 converted, 2 failed".
void PrintSummary(std::size_t converted, std::size_t failed);

// Why a load failed, in the words of -v: the reader's cause, with the
// option that reads such a file or makes such a failure where there is one.
std::string LoadCause(const PpmLoadReport& report, const char* path, bool standardInput);

// "pixconv VERSION", on the standard output.
void PrintVersion();
