#include "driver/options.h"

#include <cstring>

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

const Option kOptions[] = {
    {"-o", "--output-dir", "DIR", "a folder", OptionKind::kSetting,
     [](Settings& s, const char* value, std::string&) { return s.outputFolder = value, true; },
     "write each BMP into the folder DIR instead of beside its\n"
     "input; two inputs of the same name: the later one fails"},
    {nullptr, "--strict", nullptr, nullptr, OptionKind::kSetting,
     [](Settings& s, const char*, std::string&) { return s.strict = true; },
     "exit status 1 when any file could not be converted or\n"
     "written"},
    {"-q", "--quiet", nullptr, nullptr, OptionKind::kSetting,
     [](Settings& s, const char*, std::string&) { return s.quiet = true; },
     "print lines only for files that fail"},
    {"-v", "--verbose", nullptr, nullptr, OptionKind::kSetting,
     [](Settings& s, const char*, std::string&) { return s.verbose = true; },
     "after a file fails, print its cause on the standard error:\n"
     "\"pixconv: NAME: CAUSE\"; warn of a file shorter than its\n"
     "header says"},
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

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv)
{
    CommandLine line;
    int first = 1;
    for (; first < argc; ++first) {
        const char* value = nullptr;
        const Option* option = FindOption(argv[first], value);
        if (!option) break;
        if (option->kind == OptionKind::kEndOfOptions) {
            ++first;
            break;
        }
        if (option->kind == OptionKind::kHelp) return Stop(line, CommandAction::kHelp);
        if (option->kind == OptionKind::kVersion) return Stop(line, CommandAction::kVersion);
        if (option->valueName && !value) {
            if (first + 1 == argc) {
                return Stop(line, CommandAction::kUsageError,
                            std::string(argv[first]) + " needs " + option->valueNeeded);
            }
            value = argv[++first];
        }
        std::string problem;
        if (!option->apply(line.settings, value, problem)) return Stop(line, CommandAction::kUsageError, problem);
    }
    line.names.assign(argv + first, argv + argc);
    if (line.names.empty()) line.action = CommandAction::kNoFile;
    return line;
}

std::string OptionsSynopsis()
{
    // Options with a short spelling first, then those with only a long one,
    // then the end of the options.
    std::string withShort, longOnly, end;
    for (const Option& option : kOptions) {
        if (option.kind == OptionKind::kSetting && option.shortName) {
            withShort += std::string(" [") + option.shortName + (option.valueName ? " " : "") +
                         (option.valueName ? option.valueName : "") + "]";
        } else if (option.kind == OptionKind::kSetting) {
            longOnly += std::string(" [") + option.longName + "]";
        } else if (option.kind == OptionKind::kEndOfOptions) {
            end += std::string(" [") + option.longName + "]";
        }
    }
    return (withShort + longOnly + end).substr(1);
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
