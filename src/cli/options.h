// The command line's options: one table of them, read both by the parser and
// by the help text.
//
// Options count only at the start of the argument list, in exactly the
// spellings of the table: the first other argument starts the file names,
// and every later argument is one.  "--" ends the options.
#pragma once

#include <string>
#include <vector>

#include "input/ppm_reader.h"

// What the options of a run ask for.
struct Settings {
    const char* outputFolder = nullptr;  // -o: where the BMP files go
    DepthList depths = kSmallestExactDepths;  // -d: the depths to try
    const char* palette = nullptr;       // --palette: "gray", or an image whose colors it is
    bool strict = false;                 // --strict: a failure makes the exit status 1
    bool quiet = false;                  // -q: lines only for files that fail
    bool verbose = false;                // -v: the cause of each failure
    bool netpbm = false;                 // --netpbm: every Netpbm form
    int jobs = 1;                        // -j: files converted at once, and threads for one image
    int colors = 0;                      // --colors: reduce to this many colors where more (0: never)
    bool dither = false;                 // --dither given: reduce to the palette where it does not fit
    DitherMethod method = DitherMethod::kFloydSteinberg;  // --dither: how
    bool rle = false;                    // --rle: 4 and 8 bits run-length encoded
    bool frames = false;                 // --frames: every image of each input, each its own BMP
    bool flatten = false;                // --background given: transparency flattened onto
    unsigned char background[3] = {};    //   this red, green, blue
};

// What a command line asks the program to do.
enum class CommandAction {
    kConvert,     // convert `names` with `settings`
    kHelp,        // print the help
    kVersion,     // print the version
    kNoFile,      // no file named: the usage line
    kUsageError,  // a wrong option: `problem` says which
};

struct CommandLine {
    CommandAction action = CommandAction::kConvert;
    Settings settings;
    std::vector<std::string> names;  // the file names, in order
    std::size_t namesAfterDashes = 0;  // how many of the names came after "--"
    std::string problem;
};

// Reads the options and the file names of argv[1..argc-1].  Prints nothing
// and looks at no file: whether a folder exists is the caller's to check.
CommandLine ParseCommandLine(int argc, char** argv);

// Why the names look like options mistyped or misplaced, where they do: the
// first name when it begins with "-" (but is not "-" alone), as an unknown
// option, with the nearest option's spelling where one is close; a later
// name that is an option's spelling, a bundle of them or "--name=value", as
// an option after the file names.  A name that `exists` (a file, a folder,
// a link) is a name, and so is everything after "--".  Empty when nothing
// is wrong.
std::string MistakenOption(const CommandLine& line, bool (*exists)(const char* path));

// The options as the usage line shows them: "[-o DIR] [-q] ...", whole and
// item by item.
std::string OptionsSynopsis();
std::vector<std::string> OptionsSynopsisItems();

// The options part of --help: each option's spellings and what it does.
std::string OptionsHelp();

// Every spelling of every option ("-o", "--output-dir", ...), for checking
// that the documents name them all.
std::vector<std::string> OptionSpellings();
