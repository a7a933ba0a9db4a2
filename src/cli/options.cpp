#include "cli/options.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "cli/ending.h"

namespace {

enum class OptionKind { kSetting, kEndOfOptions, kHelp, kVersion };

// One option: its spellings, the value it takes, what it does and its help.
struct Option {
    const char* shortName;    // "-o", or null
    const char* longName;     // "--output-dir", or null
    const char* valueName;    // "DIR" for an option that takes a value, else null;
                              // the value is the next argument, or follows "=" in the long form
    const char* valueNeeded;  // what a missing value is called in the usage error
    OptionKind kind;
    // For a setting: takes it into `settings`; false, with `problem` set,
    // for a value that it cannot take.
    bool (*apply)(Settings& settings, const char* value, std::string& problem);
    const char* help;         // lines of help text, separated by \n
};

// Takes a comma-separated list of depths, each an output kind's, in any
// order and with repeats, as the depths to try, smallest first.
bool TakeDepths(Settings& settings, const char* value, std::string& problem)
{
    const std::string list = value;
    std::vector<int> depths;
    bool valid = !list.empty();
    for (std::size_t start = 0; valid && start <= list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        // A depth as it is written: digits alone, no sign, space or leading zero.
        valid = !item.empty() && item.size() <= 2 && item.find_first_not_of("0123456789") == std::string::npos &&
                (item.size() == 1 || item[0] != '0');
        if (valid) depths.push_back(std::stoi(item));
        start = end + 1;
    }
    if (!valid || !MakeDepthList(depths.data(), depths.size(), settings.depths)) {
        problem = std::string("not a list of depths from ") + OutputDepthNames() + ", such as 8,24: \"" + list + "\"";
        return false;
    }
    return true;
}

// The most jobs at once: every file in flight has a place among those that
// an interrupt removes.
constexpr int kMostJobs = 256;
static_assert(kMostJobs <= kMostPendingOutputs, "each job's output has a place among the pending outputs");

// Takes a number of jobs: 1 or more, or 0 for as many as the machine has
// cores.
bool TakeJobs(Settings& settings, const char* value, std::string& problem)
{
    const std::string text = value;
    const bool digits = !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
    const int jobs = digits ? std::stoi(text) : -1;
    if (jobs < 0 || jobs > kMostJobs) {
        problem = "not a number of jobs from 0 (every core) to 256: \"" + text + "\"";
        return false;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    settings.jobs = jobs > 0 ? jobs : static_cast<int>(std::min<unsigned>(cores > 0 ? cores : 1, kMostJobs));
    return true;
}

// Takes a number of colors from 2 to 256.
bool TakeColors(Settings& settings, const char* value, std::string& problem)
{
    const std::string text = value;
    const bool digits = !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
    const int colors = digits ? std::stoi(text) : -1;
    if (colors < 2 || colors > 256) {
        problem = "not a number of colors from 2 to 256: \"" + text + "\"";
        return false;
    }
    settings.colors = colors;
    return true;
}

// "#RRGGBB" or "#RGB", hex digits in either case.
bool TakeBackground(Settings& settings, const char* value, std::string& problem)
{
    const std::string text = value;
    const std::size_t digits = text.size() - 1;
    bool valid = !text.empty() && text[0] == '#' && (digits == 3 || digits == 6) &&
                 text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
    if (!valid) {
        problem = "not a color (#RRGGBB or #RGB): \"" + text + "\"";
        return false;
    }
    for (int k = 0; k < 3; ++k) {
        const std::string part = digits == 3 ? std::string(2, text[1 + k]) : text.substr(1 + 2 * k, 2);
        settings.background[k] = static_cast<unsigned char>(std::stoi(part, nullptr, 16));
    }
    settings.flatten = true;
    return true;
}

bool TakeDither(Settings& settings, const char* value, std::string& problem)
{
    if (!DitherMethodNamed(value, settings.method)) {
        problem = std::string("not a method of dithering (none, floyd-steinberg, atkinson, bayer): \"") + value + "\"";
        return false;
    }
    settings.dither = true;
    return true;
}

const Option kOptions[] = {
    {"-o", "--output-dir", "DIR", "a folder", OptionKind::kSetting,
     [](Settings& s, const char* value, std::string&) { return s.outputFolder = value, true; },
     "write each BMP into the folder DIR instead of beside its\n"
     "input; two inputs of the same name: the later one fails"},
    {"-d", "--depths", "LIST", "a list of depths", OptionKind::kSetting, TakeDepths,
     "the depths to try, smallest first: a comma-separated list\n"
     "from 1, 4, 8, 16, 24 and 32 (default 4,8,24); the first that\n"
     "holds the image exactly is written, and where none does, the\n"
     "file fails; a 1-bit table is darker first; 16 is RGB565, 32\n"
     "keeps alpha"},
    {nullptr, "--palette", "FILE", "an image or gray", OptionKind::kSetting,
     [](Settings& s, const char* value, std::string&) { return s.palette = value, true; },
     "at 1, 4 and 8 bits, the colors of the image FILE, in order\n"
     "of first appearance, are the color table, and an image\n"
     "whose colors are all there takes that depth; gray: the gray\n"
     "ramp of each depth (2, 16 or 256 levels); '#RRGGBB,#RGB,...':\n"
     "those colors, in that order (quote it)"},
    {nullptr, "--colors", "N", "a number of colors", OptionKind::kSetting, TakeColors,
     "an image of more than N colors (2 to 256) is reduced to N\n"
     "colors chosen for it, at the smallest listed depth of 1, 4\n"
     "and 8 bits that holds N (floyd-steinberg unless --dither\n"
     "says otherwise); one of N or fewer is written exactly"},
    {nullptr, "--dither", "METHOD", "a method", OptionKind::kSetting, TakeDither,
     "how an image is reduced to --colors or to a --palette that\n"
     "it does not fit: none (the nearest color), floyd-steinberg,\n"
     "atkinson or bayer; with --palette, the first listed depth\n"
     "that takes the palette is written, reduced where needed;\n"
     "with neither, and 16 in -d, to the colors of RGB565"},
    {nullptr, "--background", "COLOR", "a color", OptionKind::kSetting, TakeBackground,
     "flatten the transparency of PAM images with alpha onto\n"
     "COLOR ('#RRGGBB' or '#RGB'), then convert as any image;\n"
     "without it, -d 32 keeps transparency, other depths refuse it"},
    {nullptr, "--frames", nullptr, nullptr, OptionKind::kSetting,
     [](Settings& s, const char*, std::string&) { return s.frames = true; },
     "read every image of each input, one after another, by the\n"
     "--netpbm rules, and write NAME-000001.bmp and on (from -:\n"
     "frame-000001.bmp and on), each by the depth rule"},
    {nullptr, "--rle", nullptr, nullptr, OptionKind::kSetting,
     [](Settings& s, const char*, std::string&) { return s.rle = true; },
     "write 4- and 8-bit files run-length encoded (BI_RLE4,\n"
     "BI_RLE8), for readers that take it; other depths as ever"},
    {"-j", "--jobs", "N", "a number of jobs", OptionKind::kSetting, TakeJobs,
     "convert up to N files at once, and fill a large image with\n"
     "the threads that are free; 0: as many as the machine has\n"
     "cores; lines, files and exit status as with one"},
    {nullptr, "--netpbm", nullptr, nullptr, OptionKind::kSetting,
     [](Settings& s, const char*, std::string&) { return s.netpbm = true; },
     "read every Netpbm image as Netpbm does: PBM, PGM and PPM,\n"
     "plain (P1-P3) and raw (P4-P6), PAM (P7), samples of 1 and 2\n"
     "bytes scaled to 0-255; a final .pgm, .pbm, .pnm or .pam also\n"
     "becomes .bmp"},
    {nullptr, "--strict", nullptr, nullptr, OptionKind::kSetting,
     [](Settings& s, const char*, std::string&) { return s.strict = true; },
     "exit status 1 when any file could not be converted or\n"
     "written; a file shorter than its header says fails"},
    {"-q", "--quiet", nullptr, nullptr, OptionKind::kSetting,
     [](Settings& s, const char*, std::string&) { return s.quiet = true; },
     "print lines only for files that fail"},
    {"-v", "--verbose", nullptr, nullptr, OptionKind::kSetting,
     [](Settings& s, const char*, std::string&) { return s.verbose = true; },
     "say on the standard error why a file failed (\"pixconv:\n"
     "NAME: CAUSE\"), warn of a short file or rounded samples, name\n"
     "the color that kept a file from a palette's depth, and end a\n"
     "run of several files with \"N converted, M failed\""},
    {nullptr, "--", nullptr, nullptr, OptionKind::kEndOfOptions, nullptr,
     "end of the options: every later argument is a file name"},
    {"-h", "--help", nullptr, nullptr, OptionKind::kHelp, nullptr, "print this help and exit"},
    {nullptr, "--version", nullptr, nullptr, OptionKind::kVersion, nullptr, "print the version and exit"},
};

// Where the help text of an option starts, and the room its spellings take
// before it on the same line.
constexpr std::size_t kHelpIndent = 2;
constexpr std::size_t kHelpColumn = 17;

bool Is(const char* spelling, const std::string& arg) { return spelling && arg == spelling; }

// The option that `arg` spells, with its value where the argument carries it
// ("--output-dir=DIR"); null when `arg` is no option.
const Option* FindOption(const char* arg, const char*& attachedValue)
{
    attachedValue = nullptr;
    for (const Option& option : kOptions) {
        if (Is(option.shortName, arg) || Is(option.longName, arg)) return &option;
        const std::size_t length = option.longName ? std::strlen(option.longName) : 0;
        if (option.valueName && length && std::strncmp(arg, option.longName, length) == 0 && arg[length] == '=') {
            attachedValue = arg + length + 1;
            return &option;
        }
    }
    return nullptr;
}

CommandLine Stop(CommandLine line, CommandAction action, const std::string& problem = "")
{
    line.action = action;
    line.problem = problem;
    return line;
}

// The spellings of an option as the help lists them: "-q, --quiet",
// "-o DIR, --output-dir DIR, --output-dir=DIR".
std::string Spellings(const Option& option)
{
    const std::string value = option.valueName ? option.valueName : "";
    std::string text;
    if (option.shortName) text += option.shortName + (value.empty() ? "" : " " + value);
    if (option.longName) {
        if (!text.empty()) text += ", ";
        text += option.longName;
        if (!value.empty()) text += " " + value + ", " + option.longName + "=" + value;
    }
    return text;
}

// The option of a one-letter spelling, "-q" for 'q'.
const Option* ShortOption(char letter)
{
    for (const Option& option : kOptions) {
        if (option.shortName && option.shortName[1] == letter && option.kind == OptionKind::kSetting) return &option;
    }
    return nullptr;
}

// Whether `arg` bundles one-letter options: a dash and two or more letters
// that are all options without a value ("-qv"), but for the last, which may
// take one ("-qvo DIR").
bool IsBundle(const char* arg)
{
    const std::size_t length = std::strlen(arg);
    if (length < 3 || arg[0] != '-') return false;
    for (std::size_t i = 1; i < length; ++i) {
        const Option* option = ShortOption(arg[i]);
        if (!option || (option->valueName && i + 1 < length)) return false;
    }
    return true;
}

// Takes one option, with its value (the next argument where it needs one
// and `value` is null); false, with the usage error in `line`, when it
// cannot.
bool TakeOption(const Option& option, const char* spelling, const char* value, int argc, char** argv, int& at,
                CommandLine& line)
{
    if (option.valueName && !value) {
        if (at + 1 == argc) {
            line.action = CommandAction::kUsageError;
            line.problem = std::string(spelling) + " needs " + option.valueNeeded;
            return false;
        }
        value = argv[++at];
    }
    std::string problem;
    if (option.apply(line.settings, value, problem)) return true;
    line.action = CommandAction::kUsageError;
    line.problem = std::string(spelling) + ": " + problem;
    return false;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv)
{
    CommandLine line;
    int first = 1;
    for (; first < argc; ++first) {
        if (IsBundle(argv[first])) {
            const std::string bundle = argv[first];
            for (std::size_t i = 1; i < bundle.size(); ++i) {
                const Option& option = *ShortOption(bundle[i]);
                if (!TakeOption(option, option.shortName, nullptr, argc, argv, first, line)) return line;
            }
            continue;
        }
        const char* value = nullptr;
        const Option* option = FindOption(argv[first], value);
        if (!option) break;
        if (option->kind == OptionKind::kEndOfOptions) {
            line.namesAfterDashes = static_cast<std::size_t>(argc - first - 1);
            ++first;
            break;
        }
        if (option->kind == OptionKind::kHelp) return Stop(line, CommandAction::kHelp);
        if (option->kind == OptionKind::kVersion) return Stop(line, CommandAction::kVersion);
        const std::string spelling = std::string(argv[first]).substr(0, std::string(argv[first]).find('='));
        if (!TakeOption(*option, spelling.c_str(), value, argc, argv, first, line)) return line;
    }
    line.names.assign(argv + first, argv + argc);
    if (line.names.empty()) line.action = CommandAction::kNoFile;
    return line;
}

namespace {

// How many single-letter edits (insert, delete, change, or swap two
// neighbours) turn one text into the other, ignoring case.
std::size_t EditDistance(const std::string& a, const std::string& b)
{
    const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The option spelling nearest to `typed` (without any "=value"), where one
// is near enough to be what was meant: a letter's case for a one-letter
// option, two edits for a long one.  Empty otherwise.
std::string NearestSpelling(const std::string& typed)
{
    std::string best;
    std::size_t bestDistance = 3;
    for (const std::string& spelling : OptionSpellings()) {
        if (spelling == "--") continue;
        const std::size_t distance = EditDistance(typed, spelling);
        const std::size_t allowed = spelling.size() == 2 ? (typed.size() == 2 ? 1 : 0) : 2;
        if (distance <= allowed && distance < bestDistance) {
            best = spelling;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace

std::string MistakenOption(const CommandLine& line, bool (*exists)(const char* path))
{
    const std::size_t checked = line.names.size() - line.namesAfterDashes;
    for (std::size_t i = 0; i < checked; ++i) {
        const std::string& name = line.names[i];
        if (name.size() < 2 || name[0] != '-' || exists(name.c_str())) continue;
        if (i == 0) {
            const std::string typed = name.substr(0, name.find('='));
            const std::string nearest = NearestSpelling(typed);
            return "unknown option: " + typed + (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
        }
        const char* value = nullptr;
        const Option* option = FindOption(name.c_str(), value);
        if ((option && option->kind != OptionKind::kEndOfOptions) || IsBundle(name.c_str())) {
            return "options go before the file names: " + name.substr(0, name.find('='));
        }
    }
    return "";
}

std::vector<std::string> OptionsSynopsisItems()
{
    // Options with a short spelling first, then those with only a long one,
    // then the end of the options.
    const auto shown = [](const char* name, const char* valueName) {
        return std::string("[") + name + (valueName ? std::string(" ") + valueName : "") + "]";
    };
    std::vector<std::string> withShort, longOnly;
    std::string end;
    for (const Option& option : kOptions) {
        if (option.kind == OptionKind::kSetting && option.shortName) {
            withShort.push_back(shown(option.shortName, option.valueName));
        } else if (option.kind == OptionKind::kSetting) {
            longOnly.push_back(shown(option.longName, option.valueName));
        } else if (option.kind == OptionKind::kEndOfOptions) {
            end = shown(option.longName, nullptr);
        }
    }
    withShort.insert(withShort.end(), longOnly.begin(), longOnly.end());
    withShort.push_back(end);
    return withShort;
}

std::string OptionsSynopsis()
{
    std::string text;
    for (const std::string& item : OptionsSynopsisItems()) text += (text.empty() ? "" : " ") + item;
    return text;
}

std::string OptionsHelp()
{
    std::string text;
    const std::string indent(kHelpColumn, ' ');
    for (const Option& option : kOptions) {
        std::string line = std::string(kHelpIndent, ' ') + Spellings(option);
        // The help starts on the same line where the spellings leave room.
        if (line.size() + 2 <= kHelpColumn) {
            line.resize(kHelpColumn, ' ');
        } else {
            line += "\n" + indent;
        }
        for (const char* at = option.help; *at; ++at) {
            line += *at;
            if (*at == '\n') line += indent;
        }
        text += line + "\n";
    }
    return text;
}

std::vector<std::string> OptionSpellings()
{
    std::vector<std::string> spellings;
    for (const Option& option : kOptions) {
        if (option.shortName) spellings.push_back(option.shortName);
        if (option.longName) spellings.push_back(option.longName);
    }
    return spellings;
}
