// test_occommandline.cpp -- what the command line leaves for GLUT and sets for the start-up, in GNU's forms
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "occommandline.h"
#include "ocinstances.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

using Texts = std::vector<std::string>;

// Null becomes "(null)" so that an option that was not given can be compared like any other text;
// building a std::string from a null pointer is undefined.
std::string text(const char *value) { return value == nullptr ? "(null)" : value; }

// One parse, with the texts copied out so that a test can read them after the argument storage is
// gone.
struct Parsed {
    CommandLineOutcome outcome;
    Texts left;  // what glutInit is given, the program's name first
    StartUp how;
    // how's texts, which point into arguments gone with the parse.
    std::string record;
    std::string replay;
    std::string out;
    std::string err;
};

// Builds the arguments as main would receive them, runs readCommandLine with both output streams
// captured, and copies what must outlive the local storage.
Parsed parse(const Texts &arguments)
{
    std::vector<std::string> storage{"ormel"};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // The pointers are taken after storage has its full size; an insertion afterwards could move
    // the strings and leave argv dangling.
    for (std::string &text : storage)
        argv.push_back(text.data());
    // main's argv ends in a null pointer that argc does not count, so argc comes from storage and
    // not from argv.
    argv.push_back(nullptr);
    int argc = int(storage.size());
    Parsed parsed{};
    CaptureStdout();
    CaptureStderr();
    parsed.outcome = readCommandLine(&argc, argv.data(), &parsed.how);
    parsed.out = GetCapturedStdout();
    parsed.err = GetCapturedStderr();
    // After done or refused, left stays empty, so a test can rely on it only once the outcome is
    // run.
    if (parsed.outcome == CommandLineOutcome::run) {
        for (int i = 0; i < argc; i++)
            parsed.left.push_back(argv[i]);
        // The terminator has to move down with the shortened list: 11 entries less --record and
        // its value leave 9, and argv[9] must be null.
        EXPECT_EQ(argv[argc], nullptr);
    }
    parsed.record = text(parsed.how.record);
    parsed.replay = text(parsed.how.replay);
    // Both pointers lead into storage, which ends with this function; as null they cannot be
    // followed by mistake. Tests compare the copies instead.
    parsed.how.record = nullptr;
    parsed.how.replay = nullptr;
    return parsed;
}

}  // namespace

// --record and its value sit between X options here, so taking them out must close the gap without
// disturbing the neighbours.
TEST(CommandLine, XOptionsStayForGlutInTheirOrderWithTheirValues)
{
    const Parsed parsed = parse({"-display", ":7", "--record", "session.rec", "-iconic", "-geometry",
                                 "10x10+1+1", "-sync", "-gldebug", "-direct"});
    ASSERT_EQ(parsed.outcome, CommandLineOutcome::run) << parsed.err;
    EXPECT_EQ(parsed.left, (Texts{"ormel", "-display", ":7", "-iconic", "-geometry", "10x10+1+1", "-sync",
                                  "-gldebug", "-direct"}));
    EXPECT_EQ(parsed.record, "session.rec");
    EXPECT_EQ(parsed.err, "");
}

// Repeated settings are all kept, lod=3 before lod=4. The --server value far.example:4001 becomes
// two settings and near only one, while last:1 given through -o stays whole.
TEST(CommandLine, SettingsKeepTheirOrderInEveryForm)
{
    // --server sets what -o server= and -o port= would, each in its place.
    const Parsed parsed = parse({"--server", "far.example:4001", "-o", "lod=3", "-olod=4", "--option=fps_max=0",
                                 "--opt", "chat_lines=2", "--server=near", "-o", "server=last:1"});
    ASSERT_EQ(parsed.outcome, CommandLineOutcome::run) << parsed.err;
    EXPECT_EQ(parsed.how.settings, (Texts{"server=far.example", "port=4001", "lod=3", "lod=4", "fps_max=0",
                                          "chat_lines=2", "server=near", "server=last:1"}));
    EXPECT_EQ(parsed.left, Texts{"ormel"});
}

TEST(CommandLine, ValuesAfterABlankOrAnEqualsSignAndUniqueAbbreviations)
{
    // (arguments, replay, speed, exit, record)
    struct Case {
        Texts arguments;
        std::string replay;
        // A speed of 1 is expected where no --replay-speed is given. The values 0, 0.5, 1 and 2
        // are exact in binary, so plain equality works.
        double speed;
        bool exit;
        std::string record;
    };
    const Case cases[] = {
        {{"--replay", "a.rec", "--replay-speed", "0.5", "--replay-exit"}, "a.rec", 0.5, true, "(null)"},
        {{"--replay=a.rec", "--replay-speed=0", "--replay-e"}, "a.rec", 0, true, "(null)"},
        {{"--replay", "a.rec", "--replay-s", "2"}, "a.rec", 2, false, "(null)"},
        // A value is the next argument whatever it starts with.
        {{"--record", "-x"}, "(null)", 1, false, "-x"},
        {{"--rec=--help"}, "(null)", 1, false, "--help"},
    };
    for (const Case &one : cases) {
        const Parsed parsed = parse(one.arguments);
        ASSERT_EQ(parsed.outcome, CommandLineOutcome::run) << one.arguments[0] << parsed.err;
        EXPECT_EQ(parsed.replay, one.replay) << one.arguments[0];
        EXPECT_EQ(parsed.how.replay_speed, one.speed) << one.arguments[0];
        EXPECT_EQ(parsed.how.replay_exit, one.exit) << one.arguments[0];
        EXPECT_EQ(parsed.record, one.record) << one.arguments[0];
    }
}

// In -hV the help wins and in -Vh the version. After --vers even the unknown --bogus goes
// unreported, since the walk has already ended.
TEST(CommandLine, HelpAndVersionActAtOnceTheFirstOneWins)
{
    // (arguments, the start of what is printed)
    const std::pair<Texts, std::string> cases[] = {
        {{"-h"}, "usage: ormel "},
        {{"-hV"}, "usage: ormel "},
        {{"-Vh"}, "ormel " ORMEL_VERSION "\nCopyright (c) "},
        {{"--vers", "--bogus"}, "ormel " ORMEL_VERSION "\n"},
        {{"-display", ":7", "--he"}, "usage: ormel "},
    };
    for (const auto &[arguments, start] : cases) {
        const Parsed parsed = parse(arguments);
        EXPECT_EQ(parsed.outcome, CommandLineOutcome::done) << arguments[0];
        // Only the beginning is compared, so the rest of the text may change without touching this
        // table.
        EXPECT_EQ(parsed.out.substr(0, start.size()), start) << arguments[0];
        EXPECT_EQ(parsed.err, "") << arguments[0];
    }
}

TEST(CommandLine, TheUsageFitsSeventyNineColumns)
{
    const Parsed parsed = parse({"--help"});
    // Empty output would skip the loop and also pass the last check, with 0 equal to 0, so it has
    // to stop the test here.
    ASSERT_FALSE(parsed.out.empty());
    size_t start = 0;
    // start is the first character of a line and end its newline, so end - start is the length
    // without the newline: a line of 79 characters from 0 ends at 79 and passes.
    for (size_t end = parsed.out.find('\n'); end != std::string::npos; end = parsed.out.find('\n', start)) {
        EXPECT_LE(end - start, 79u) << parsed.out.substr(start, end - start);
        start = end + 1;
    }
    EXPECT_EQ(start, parsed.out.size()) << "the text ends without a newline";
}

// The counterpart of --vers before --bogus above: whichever argument ends the walk first decides
// the outcome, here the refusal.
TEST(CommandLine, AFirstRefusalEndsTheWalk)
{
    // Nothing after the first refusal acts: no help, nothing set.
    const Parsed parsed = parse({"--bogus", "--help"});
    EXPECT_EQ(parsed.outcome, CommandLineOutcome::refused);
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.err, "ormel: unknown option '--bogus'\nTry 'ormel --help' for more information.\n");
}
