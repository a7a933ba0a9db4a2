// The options table: what each command line asks for, parsed in-process,
// and the help, the README and the man page naming every option.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/options.h"
#include "test_support.h"

namespace {

// Parses "pixconv" and `args`, which must outlive the result: values point
// into the arguments, as into argv.
CommandLine Parse(std::vector<std::string>& args)
{
    // The parser takes mutable char pointers, so the literal program name is cast and each
    // argument lends its own buffer.
    std::vector<char*> argv = {const_cast<char*>("pixconv")};
    for (std::string& arg : args) argv.push_back(arg.data());
    // A null terminator follows, as in a real argv, and argc leaves it out.
    argv.push_back(nullptr);
    return ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
}

TEST(ParseCommandLine, OptionsOnlyAtTheStartInExactSpellings)
{
    const CommandAction convert = CommandAction::kConvert;
    struct Case {
        std::vector<std::string> args;
        CommandAction action;
        // Settings left at their defaults are omitted: depths 4,8,24, one job, and no folder,
        // palette or flags.
        std::string settings;  // o=FOLDER d=DEPTHS p=PALETTE j=JOBS s q v, as set
        std::vector<std::string> names;
        // The usage message, empty unless the action is a usage error.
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
        // Depths: any order, repeats ignored, tried smallest first.
        {{"-d", "24", "a"}, convert, "d=24", {"a"}, ""},
        {{"--depths=8,4,8", "a"}, convert, "d=4,8", {"a"}, ""},
        {{"--depths", "24,1,8,4", "a"}, convert, "d=1,4,8,24", {"a"}, ""},
        {{"-d", "8", "-q", "-d", "1,24", "a"}, convert, "d=1,24 q", {"a"}, ""},
        {{"--palette", "gray", "a"}, convert, "p=gray", {"a"}, ""},
        {{"--palette=pal.ppm", "-d", "8", "a"}, convert, "d=8 p=pal.ppm", {"a"}, ""},
        {{"-d"}, CommandAction::kUsageError, "", {}, "-d needs a list of depths"},
        {{"--palette"}, CommandAction::kUsageError, "", {}, "--palette needs an image or gray"},
        {{"-d", "", "a"}, CommandAction::kUsageError, "", {}, "-d: not a list of depths from 1, 4, 8, 16, 24 and 32, such as 8,24: \"\""},
        {{"-d", "3", "a"}, CommandAction::kUsageError, "", {}, "-d: not a list of depths from 1, 4, 8, 16, 24 and 32, such as 8,24: \"3\""},
        {{"--depths=12", "a"}, CommandAction::kUsageError, "", {}, "--depths: not a list of depths from 1, 4, 8, 16, 24 and 32, such as 8,24: \"12\""},
        {{"--depths", "x", "a"}, CommandAction::kUsageError, "", {}, "--depths: not a list of depths from 1, 4, 8, 16, 24 and 32, such as 8,24: \"x\""},
        {{"-d", "8,,24", "a"}, CommandAction::kUsageError, "", {}, "-d: not a list of depths from 1, 4, 8, 16, 24 and 32, such as 8,24: \"8,,24\""},
        {{"-d", "8,", "a"}, CommandAction::kUsageError, "", {}, "-d: not a list of depths from 1, 4, 8, 16, 24 and 32, such as 8,24: \"8,\""},
        {{"-d", "08", "a"}, CommandAction::kUsageError, "", {}, "-d: not a list of depths from 1, 4, 8, 16, 24 and 32, such as 8,24: \"08\""},
        // Anything not spelled exactly so starts the file names.
        {{"-x.ppm", "-q"}, convert, "", {"-x.ppm", "-q"}, ""},
        // Bundles: letters of options without a value, the last of which may take one.
        {{"-qv", "a"}, convert, "q v", {"a"}, ""},
        {{"-vq", "--strict", "a"}, convert, "s q v", {"a"}, ""},
        {{"-qvo", "out", "a"}, convert, "o=out q v", {"a"}, ""},
        {{"-qd", "24", "-v", "a"}, convert, "d=24 q v", {"a"}, ""},
        {{"-oq", "a"}, convert, "", {"-oq", "a"}, ""},
        {{"-qh", "a"}, convert, "", {"-qh", "a"}, ""},
        {{"-q.ppm"}, convert, "", {"-q.ppm"}, ""},
        {{"-output.ppm"}, convert, "", {"-output.ppm"}, ""},
        {{"-qvo"}, CommandAction::kUsageError, "", {}, "-o needs a folder"},
        {{"-qd", "3", "a"}, CommandAction::kUsageError, "", {}, "-d: not a list of depths from 1, 4, 8, 16, 24 and 32, such as 8,24: \"3\""},
        // Jobs: 1 to 256, 0 for every core; j takes the next argument in a bundle too.
        {{"-j", "4", "a"}, convert, "j=4", {"a"}, ""},
        {{"--jobs=1", "a"}, convert, "", {"a"}, ""},
        {{"-qj", "256", "a"}, convert, "j=256 q", {"a"}, ""},
        {{"--jobs", "257", "a"}, CommandAction::kUsageError, "", {}, "--jobs: not a number of jobs from 0 (every core) to 256: \"257\""},
        {{"-j", "-1", "a"}, CommandAction::kUsageError, "", {}, "-j: not a number of jobs from 0 (every core) to 256: \"-1\""},
        {{"-j", "x", "a"}, CommandAction::kUsageError, "", {}, "-j: not a number of jobs from 0 (every core) to 256: \"x\""},
        {{"-j"}, CommandAction::kUsageError, "", {}, "-j needs a number of jobs"},
        {{"a", "-qv"}, convert, "", {"a", "-qv"}, ""},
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
        SCOPED_TRACE(Joined(c.args));
        // Parse needs mutable strings, and the parsed values point into this copy, which lives
        // until the checks of this iteration end.
        std::vector<std::string> args = c.args;
        const CommandLine parsed = Parse(args);
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.problem, c.problem);
        // Only conversions carry settings and names to compare; the other actions are checked by
        // action and problem alone.
        if (c.action != convert) continue;
        const Settings& s = parsed.settings;
        std::vector<std::string> set;
        // An empty folder still shows, so "--output-dir=" yields "o=".
        if (s.outputFolder) set.push_back(std::string("o=") + s.outputFolder);
        // Any list other than the default 4,8,24 is printed in stored order. For example, --depths
        // 24,1,8,4 gives "d=1,4,8,24".
        if (s.depths.count != 3 || s.depths.depths[0] != 4 || s.depths.depths[1] != 8 || s.depths.depths[2] != 24) {
            std::string list;
            for (int i = 0; i < s.depths.count; ++i) list += (i ? "," : "") + std::to_string(s.depths.depths[i]);
            set.push_back("d=" + list);
        }
        if (s.palette) set.push_back(std::string("p=") + s.palette);
        // One job is the default and is left out, so --jobs=1 yields an empty settings string.
        if (s.jobs != 1) set.push_back("j=" + std::to_string(s.jobs));
        // Flags are listed in the fixed order s, q, v, whatever their order on the command line,
        // to match the expected strings.
        for (const auto& [on, name] : {std::pair{s.strict, "s"}, {s.quiet, "q"}, {s.verbose, "v"}}) {
            if (on) set.push_back(name);
        }
        std::string settings;
        // Items are joined by single spaces, with no leading space before the first.
        for (const std::string& item : set) settings += (settings.empty() ? "" : " ") + item;
        EXPECT_EQ(settings, c.settings);
        EXPECT_EQ(parsed.names, c.names);
    }
}

// The text of a document, with the man page's "\-" read as "-".
std::string Document(const std::string& name)
{
    // PIXCONV_SOURCE_DIR gives the source root that the document names are taken relative to.
    std::string text = ReadFile(std::string(PIXCONV_SOURCE_DIR) + "/" + name);
    // Only the backslash is erased, and the search restarts from the start each time, so
    // "\-\-depths" becomes "--depths".
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
    return text;
}

TEST(OptionsTable, EveryOptionIsDocumented)
{
    const std::string readme = Document("README.md");
    const std::string manual = Document("doc/pixconv.1.in");
    const std::string help = OptionsHelp();
    // These asserts stop the test at once if a document reads as empty, instead of every spelling
    // failing on its own.
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    for (const std::string& spelling : OptionSpellings()) {
        SCOPED_TRACE(spelling);
        // In the README a spelling must follow a backtick, as the start of a code span. In the man
        // page and the help it may appear anywhere.
        EXPECT_NE(readme.find("`" + spelling), std::string::npos);
        EXPECT_NE(manual.find(spelling), std::string::npos);
        EXPECT_NE(help.find(spelling), std::string::npos);
    }
    // The README must carry the usage line built from the same synopsis the program gives.
    EXPECT_NE(readme.find("pixconv " + OptionsSynopsis() + " file.ppm|- ..."), std::string::npos);
    // The help fits a terminal of 80 columns.
    std::istringstream lines(help);
    // size() counts bytes, so each help line may hold at most 79 of them.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

}  // namespace
