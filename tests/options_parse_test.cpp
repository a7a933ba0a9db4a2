// The options table: what each command line asks for, parsed in-process,
// and the help, the README and the man page naming every option.
#include <gtest/gtest.h>

#include <sstream>

#include "driver/options.h"
#include "test_support.h"

namespace {

// Parses "pixconv" and `args`, which must outlive the result: values point
// into the arguments, as into argv.
CommandLine Parse(std::vector<std::string>& args)
{
    std::vector<char*> argv = {const_cast<char*>("pixconv")};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
}

TEST(ParseCommandLine, OptionsOnlyAtTheStartInExactSpellings)
{
    const CommandAction convert = CommandAction::kConvert;
    struct Case {
        std::vector<std::string> args;
        CommandAction action;
        std::string settings;  // o=FOLDER s q v, as set
        std::vector<std::string> names;
        std::string problem;
    } cases[] = {
        {{"a.ppm"}, convert, "", {"a.ppm"}, ""},
        {{"-q", "--verbose", "--strict", "a.ppm", "-v"}, convert, "s q v", {"a.ppm", "-v"}, ""},
        {{"--quiet", "-v", "-", "b"}, convert, "q v", {"-", "b"}, ""},
        {{"-o", "out", "a"}, convert, "o=out", {"a"}, ""},
        {{"--output-dir", "out", "a"}, convert, "o=out", {"a"}, ""},
        {{"--output-dir=out/x", "a"}, convert, "o=out/x", {"a"}, ""},
        {{"--output-dir=", "a"}, convert, "o=", {"a"}, ""},
        {{"-o", "a", "-o", "b", "c"}, convert, "o=b", {"c"}, ""},  // the later one counts
        {{"-o", "--help", "a"}, convert, "o=--help", {"a"}, ""},   // a value is the next argument, whatever it is
        // Anything not spelled exactly so starts the file names.
        {{"-x.ppm", "-q"}, convert, "", {"-x.ppm", "-q"}, ""},
        {{"-qv"}, convert, "", {"-qv"}, ""},
        {{"--HELP"}, convert, "", {"--HELP"}, ""},
        {{"-o=out", "a"}, convert, "", {"-o=out", "a"}, ""},
        {{"--quiet=yes"}, convert, "", {"--quiet=yes"}, ""},
        {{"--", "-q", "--"}, convert, "", {"-q", "--"}, ""},
        // Help and version as soon as they are met.
        {{"-q", "--help", "a"}, CommandAction::kHelp, "", {}, ""},
        {{"-h"}, CommandAction::kHelp, "", {}, ""},
        {{"--version", "-h"}, CommandAction::kVersion, "", {}, ""},
        {{"-o"}, CommandAction::kUsageError, "", {}, "-o needs a folder"},
        {{"-q", "--output-dir"}, CommandAction::kUsageError, "", {}, "--output-dir needs a folder"},
        {{"-q", "--strict"}, CommandAction::kNoFile, "", {}, ""},
        {{"--"}, CommandAction::kNoFile, "", {}, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args = c.args;
        const CommandLine parsed = Parse(args);
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.problem, c.problem);
        if (c.action != convert) continue;
        const Settings& s = parsed.settings;
        std::string settings = s.outputFolder ? std::string("o=") + s.outputFolder : "";
        for (const auto& [set, name] : {std::pair{s.strict, "s"}, {s.quiet, "q"}, {s.verbose, "v"}}) {
            if (set) settings += (settings.empty() ? "" : " ") + std::string(name);
        }
        EXPECT_EQ(settings, c.settings);
        EXPECT_EQ(parsed.names, c.names);
    }
}

// The text of a document, with the man page's "\-" read as "-".
std::string Document(const std::string& name)
{
    std::string text = ReadFile(std::string(PIXCONV_SOURCE_DIR) + "/" + name);
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
    return text;
}

TEST(OptionsTable, EveryOptionIsDocumented)
{
    const std::string readme = Document("README.md");
    const std::string manual = Document("doc/pixconv.1.in");
    const std::string help = OptionsHelp();
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    for (const std::string& spelling : OptionSpellings()) {
        SCOPED_TRACE(spelling);
        EXPECT_NE(readme.find("`" + spelling), std::string::npos);
        EXPECT_NE(manual.find(spelling), std::string::npos);
        EXPECT_NE(help.find(spelling), std::string::npos);
    }
    EXPECT_NE(readme.find("pixconv " + OptionsSynopsis() + " file.ppm|- ..."), std::string::npos);
    // The help fits a terminal of 80 columns.
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

}  // namespace
