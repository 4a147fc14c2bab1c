// test_occonfig.cpp -- defaults, rc-file parsing rules and the rc-file search
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "occonfig.h"
#include "ocsocket.h"
#include "testsupport.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// What one read returned and printed. The settings themselves are not in here: the tests look them
// up in the global config afterwards.
struct RcResult {
    bool opened;
    std::string out;
    std::string err;
};

// Reads the text as the rc file "ormelrc" of the current directory into the global config.
RcResult readRc(const std::string &contents)
{
    // The name is relative, so a caller needs a TempWorkingDirectory in place first, and a second
    // call in the same folder replaces the file's contents.
    writeFile("ormelrc", contents);
    CaptureStdout();
    CaptureStderr();
    bool opened = config->readFile("ormelrc");
    // Values in a braced list are evaluated from left to right, so stdout is released before
    // stderr. Both captures must end here, or the next CaptureStdout would find one still running.
    RcResult result{opened, GetCapturedStdout(), GetCapturedStderr()};
    return result;
}

// The warning for a line of the file that readRc writes, which is why the name is fixed. The text
// ends in two newlines, so two errors in a row are compared by joining two of these strings.
std::string parseError(int line_number)
{
    return "WARNING: ormelrc: parse error at line #" + std::to_string(line_number) + "\n\n";
}

// Keeps a server that was never set apart from one set to nothing: the first gives "(none)", while
// "server=" gives an empty string.
std::string serverOrNone()
{
    return config->server == nullptr ? std::string("(none)") : std::string(config->server);
}

// Sets or unsets HOME for one test and puts the old value back.
class ScopedHome {
public:
    // A null value removes HOME from the environment instead of setting it, which lets a table row
    // ask for a missing home.
    explicit ScopedHome(const char *value)
    {
        // The old value is copied before HOME is changed, because setenv and unsetenv may
        // invalidate the pointer that getenv returned.
        const char *old = getenv("HOME");
        if (old != nullptr)
            saved = old;
        if (value == nullptr)
            unsetenv("HOME");
        else
            setenv("HOME", value, 1);
    }
    ~ScopedHome()
    {
        // An empty optional means HOME was not set at all, so it is removed again; a HOME that was
        // set to an empty string is put back as such.
        if (saved)
            setenv("HOME", saved->c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    // Optional rather than a plain string, since an empty string could not tell an unset HOME from
    // an empty one.
    std::optional<std::string> saved;
};

}  // namespace

// Looks at a Config constructed on the spot, not at the global one, so nothing read or set by
// another test can show up here.
TEST(ConfigDefaults, AllZeroNoServerLodSeven)
{
    Config fresh;
    EXPECT_EQ(fresh.server, nullptr);
    // Pointers to members let one loop check all the int fields that start at 0. A new field with
    // that default belongs in this list; those with another default have a line of their own
    // below.
    const int Config::*zero_fields[] = {
        &Config::port,       &Config::debug,     &Config::protocol_debug, &Config::screen_width,
        &Config::screen_height, &Config::bpp,    &Config::mousetrap,      &Config::nomousetrap,
        &Config::notexture,  &Config::wireframe, &Config::nomouse,        &Config::nofog,
        &Config::nosmooth,   &Config::nomenu,    &Config::camera,         &Config::fullscreen,
        &Config::reconnect,  &Config::status_text,
    };
    int index = 0;
    for (const int Config::*field : zero_fields)
        EXPECT_EQ(fresh.*field, 0) << "field #" << index++;
    EXPECT_EQ(fresh.lod, 7);
    EXPECT_EQ(fresh.cache_files, 20000);
    EXPECT_EQ(fresh.chat_lines, 5);
    EXPECT_EQ(fresh.fps_max, 60);
    EXPECT_EQ(fresh.controls, CONFIG_CONTROLS_KEYPAD);
    // Exact comparison of doubles is enough here, because the expected value is the plain literal
    // and no arithmetic is involved.
    EXPECT_EQ(fresh.mouse_sensitivity, 0.2);
    EXPECT_EQ(fresh.chat_scrollback, 200);
    EXPECT_EQ(fresh.chat_log, nullptr);
    EXPECT_EQ(fresh.record_max_mb, 1024);
    EXPECT_EQ(fresh.fps_max_unfocused, 20);
}

// Each row gives an rc text, one field to look at, its value afterwards and the whole of stderr.
// An empty last column therefore also demands that the value is taken or ignored without a
// warning.
TEST(ConfigReadFile, NumberRules)
{
    // "port" and 27 blanks are 31 characters, so the "=" after them is the 32nd and still found.
    // One more blank makes it the 33rd, and the line becomes a parse error.
    const std::string spaces27(27, ' ');
    // Builds the range warning. value is the number as it was read and used is what holds
    // afterwards: for chat_lines=21 the text ends in "is outside 0 to 20; 20 is used."
    auto outside = [](const char *keyword, long long value, int least, int most, int used) {
        return "WARNING: " + std::string(keyword) + "=" + std::to_string(value) + " is outside " +
               std::to_string(least) + " to " + std::to_string(most) + "; " + std::to_string(used) + " is used.\n";
    };
    auto lodOutside = [&](long long value, int used) {
        return outside("lod", value, CONFIG_LOD_LEAST, CONFIG_LOD_MOST, used);
    };
    // Unlike lod, a port is not moved to the nearest bound. used names the port in effect, so it
    // is the default while the field itself stays 0, or 4001 when that was set on an earlier line.
    auto portOutside = [&](long long value, int used) {
        return outside("port", value, CONFIG_PORT_LEAST, CONFIG_PORT_MOST, used);
    };
    // The bound and the number just past it come from the constant, so the rows on both sides of
    // the edge follow if the range changes.
    const std::string most = std::to_string(CONFIG_LOD_MOST);
    const std::string past = std::to_string(CONFIG_LOD_MOST + 1);
    struct Case {
        std::string rc;
        // Names the one field the row checks, so rows for different settings can share a table and
        // a loop.
        int Config::*field;
        int expected;
        std::string err;
    };
    // Text that is no number has no common rule: port, cache_files and record_max_mb keep the
    // value before, while nomenu, lod, chat_lines and both frame caps become 0. fullscreen=1 is
    // stored as 2 and other values as 0. Numbers too large for an int arrive as INT_MAX, which
    // cache_files accepts silently and lod reports as 2147483647. In the piece rows "port=4001" is
    // 9 characters, so the blanks fill exactly one piece and "lod=3" opens the next.
    const Case cases[] = {
        {"port=4001\n", &Config::port, 4001, ""},
        {"port = 4001\n", &Config::port, 4001, ""},
        {"   port   =   4001   \n", &Config::port, 4001, ""},
        {"port=4001 5000\n", &Config::port, 4001, ""},
        {"port=4001xyz\n", &Config::port, 4001, ""},
        {"port=4001\tlater\n", &Config::port, 4001, ""},
        {"port=4001\nport=abc\n", &Config::port, 4001, ""},
        {"port=4001\nport=\n", &Config::port, 4001, ""},

        {"screen_width=+800\n", &Config::screen_width, 800, ""},
        {"screen_height=600\n", &Config::screen_height, 600, ""},
        {"bpp=24\n", &Config::bpp, 24, ""},
        {"nomenu=1\nnomenu=abc\n", &Config::nomenu, 0, ""},
        {"nomenu=3\n", &Config::nomenu, 3, ""},
        {"nosmooth=1\n", &Config::nosmooth, 1, ""},
        {"camera=2\n", &Config::camera, 2, ""},
        {"debug=4\n", &Config::debug, 4, ""},
        {"debug=-1\n", &Config::debug, -1, ""},
        {"protocol_debug=2\n", &Config::protocol_debug, 2, ""},
        {"reconnect=1\n", &Config::reconnect, 1, ""},
        {"reconnect=yes\n", &Config::reconnect, 0, ""},
        {"status_text=1\n", &Config::status_text, 1, ""},
        {"lod=3\n", &Config::lod, 3, ""},
        {"lod=x\n", &Config::lod, 0, ""},
        {"fullscreen=1\n", &Config::fullscreen, 2, ""},
        {"fullscreen=2\n", &Config::fullscreen, 0, ""},
        {"fullscreen=on\n", &Config::fullscreen, 0, ""},
        {"fullscreen=1\nfullscreen=0\n", &Config::fullscreen, 0, ""},
        {"lod=3\nlod=5\nlod=4\n", &Config::lod, 4, ""},
        // The cache budget: at least one file; a value that is no number leaves it.
        {"cache_files=500\n", &Config::cache_files, 500, ""},
        {"cache_files=1\n", &Config::cache_files, 1, ""},
        {"cache_files=0\n", &Config::cache_files, 1, outside("cache_files", 0, 1, INT_MAX, 1)},
        {"cache_files=-7\n", &Config::cache_files, 1, outside("cache_files", -7, 1, INT_MAX, 1)},
        {"cache_files=lots\n", &Config::cache_files, 20000, ""},
        {"cache_files=99999999999\n", &Config::cache_files, INT_MAX, ""},
        // The chat history holds 0 (none) to 20 lines; a value outside is held within, with a warning.
        {"chat_lines=3\n", &Config::chat_lines, 3, ""},
        {"chat_lines=0\n", &Config::chat_lines, 0, ""},
        {"chat_lines=x\n", &Config::chat_lines, 0, ""},
        {"chat_lines=20\n", &Config::chat_lines, 20, ""},
        {"chat_lines=-4\n", &Config::chat_lines, 0, outside("chat_lines", -4, 0, 20, 0)},
        {"chat_lines=21\n", &Config::chat_lines, 20, outside("chat_lines", 21, 0, 20, 20)},
        // 0 lifts the frame-rate cap, as a value that is no number does; the cap is held within its range.
        {"fps_max=30\n", &Config::fps_max, 30, ""},
        {"fps_max=0\n", &Config::fps_max, 0, ""},
        {"fps_max=fast\n", &Config::fps_max, 0, ""},
        {"fps_max=1000\n", &Config::fps_max, CONFIG_FPS_MAX_MOST, ""},
        {"fps_max=1001\n", &Config::fps_max, CONFIG_FPS_MAX_MOST,
         outside("fps_max", 1001, CONFIG_FPS_MAX_LEAST, CONFIG_FPS_MAX_MOST, CONFIG_FPS_MAX_MOST)},
        {"fps_max=-60\n", &Config::fps_max, 0,
         outside("fps_max", -60, CONFIG_FPS_MAX_LEAST, CONFIG_FPS_MAX_MOST, CONFIG_FPS_MAX_LEAST)},
        // The controls are keypad or modern; another value keeps the one before, with a warning.
        {"controls=modern\n", &Config::controls, CONFIG_CONTROLS_MODERN, ""},
        {"controls=modern\ncontrols=keypad\n", &Config::controls, CONFIG_CONTROLS_KEYPAD, ""},
        {"controls=Modern\n", &Config::controls, CONFIG_CONTROLS_KEYPAD,
         "WARNING: controls=Modern is neither keypad nor modern; keypad is used.\n"},
        {"controls=modern\ncontrols=wasd\n", &Config::controls, CONFIG_CONTROLS_MODERN,
         "WARNING: controls=wasd is neither keypad nor modern; modern is used.\n"},
        {"controls=\n", &Config::controls, CONFIG_CONTROLS_KEYPAD,
         "WARNING: controls= is neither keypad nor modern; keypad is used.\n"},
        // The scrollback as chat_lines: held within its range, 0 for a value that is no number.
        {"chat_scrollback=50\n", &Config::chat_scrollback, 50, ""},
        {"chat_scrollback=x\n", &Config::chat_scrollback, 0, ""},
        {"chat_scrollback=10000\n", &Config::chat_scrollback, CONFIG_CHAT_SCROLLBACK_MOST, ""},
        {"chat_scrollback=10001\n", &Config::chat_scrollback, CONFIG_CHAT_SCROLLBACK_MOST,
         outside("chat_scrollback", 10001, 0, CONFIG_CHAT_SCROLLBACK_MOST, CONFIG_CHAT_SCROLLBACK_MOST)},
        {"chat_scrollback=-1\n", &Config::chat_scrollback, 0,
         outside("chat_scrollback", -1, 0, CONFIG_CHAT_SCROLLBACK_MOST, 0)},
        // A recording's size bound is held within its range; a value that is no number leaves it.
        {"record_max_mb=64\n", &Config::record_max_mb, 64, ""},
        {"record_max_mb=big\n", &Config::record_max_mb, CONFIG_DEFAULT_RECORD_MAX_MB, ""},
        {"record_max_mb=0\n", &Config::record_max_mb, CONFIG_RECORD_MAX_MB_LEAST,
         outside("record_max_mb", 0, CONFIG_RECORD_MAX_MB_LEAST, CONFIG_RECORD_MAX_MB_MOST, CONFIG_RECORD_MAX_MB_LEAST)},
        {"record_max_mb=4096\n", &Config::record_max_mb, CONFIG_RECORD_MAX_MB_MOST,
         outside("record_max_mb", 4096, CONFIG_RECORD_MAX_MB_LEAST, CONFIG_RECORD_MAX_MB_MOST, CONFIG_RECORD_MAX_MB_MOST)},
        // The cap without focus keeps to the same rules, apart from fps_max.
        {"fps_max_unfocused=5\n", &Config::fps_max_unfocused, 5, ""},
        {"fps_max_unfocused=0\n", &Config::fps_max_unfocused, 0, ""},
        {"fps_max_unfocused=slow\n", &Config::fps_max_unfocused, 0, ""},
        {"fps_max=30\n", &Config::fps_max_unfocused, CONFIG_DEFAULT_FPS_MAX_UNFOCUSED, ""},
        {"fps_max_unfocused=1000\n", &Config::fps_max_unfocused, CONFIG_FPS_MAX_UNFOCUSED_MOST, ""},
        {"fps_max_unfocused=1001\n", &Config::fps_max_unfocused, CONFIG_FPS_MAX_UNFOCUSED_MOST,
         outside("fps_max_unfocused", 1001, CONFIG_FPS_MAX_UNFOCUSED_LEAST, CONFIG_FPS_MAX_UNFOCUSED_MOST,
                 CONFIG_FPS_MAX_UNFOCUSED_MOST)},
        {"fps_max_unfocused=-1\n", &Config::fps_max_unfocused, 0,
         outside("fps_max_unfocused", -1, CONFIG_FPS_MAX_UNFOCUSED_LEAST, CONFIG_FPS_MAX_UNFOCUSED_MOST,
                 CONFIG_FPS_MAX_UNFOCUSED_LEAST)},
        // Case-sensitive keywords; unknown ones, an empty one and a tab are no blanks.
        {"Port=4001\nPORT=4001\n", &Config::port, 0, ""},
        {"=4001\n", &Config::port, 0, ""},
        {"port\t=4001\n", &Config::port, 0, ""},
        {"\tport=4001\n", &Config::port, 0, ""},
        {"colour=4001\n", &Config::port, 0, ""},
        // A keyword with a blank inside is cut at the blank.
        {"port number=4001\n", &Config::port, 4001, ""},
        // "#" counts only as the very first character.
        {"#port=4001\n", &Config::port, 0, ""},
        {"  #port=4001\n", &Config::port, 0, ""},
        // "=" must lie within 32 characters of the first non-blank one.
        {"port" + spaces27 + "=4001\n", &Config::port, 4001, ""},
        {"    port" + spaces27 + "=4001\n", &Config::port, 4001, ""},
        {"port" + spaces27 + " =4001\n", &Config::port, 0, parseError(1)},
        // A bad line does not stop the file.
        {std::string(40, 'x') + "\nport=4001\n", &Config::port, 4001, parseError(1)},
        // A line longer than a piece is read as pieces, each a line of its own.
        {"port=4001" + std::string(CONFIG_PIECE_LENGTH - 9, ' ') + "lod=3\n", &Config::lod, 3, ""},
        {"port=4001" + std::string(CONFIG_PIECE_LENGTH - 9, ' ') + "lod=3\n", &Config::port, 4001,
         ""},
        // lod is held within its range, a port outside 1..65535 refused.
        {"lod=0\n", &Config::lod, 0, ""},
        {"lod=" + most + "\n", &Config::lod, CONFIG_LOD_MOST, ""},
        {"lod=" + past + "\n", &Config::lod, CONFIG_LOD_MOST, lodOutside(CONFIG_LOD_MOST + 1, CONFIG_LOD_MOST)},
        {"lod=1000\n", &Config::lod, CONFIG_LOD_MOST, lodOutside(1000, CONFIG_LOD_MOST)},
        {"lod=2147483647\n", &Config::lod, CONFIG_LOD_MOST, lodOutside(INT_MAX, CONFIG_LOD_MOST)},
        {"lod=99999999999\n", &Config::lod, CONFIG_LOD_MOST, lodOutside(INT_MAX, CONFIG_LOD_MOST)},
        {"lod=-1\n", &Config::lod, 0, lodOutside(-1, 0)},
        {"port=1\n", &Config::port, 1, ""},
        {"port=65535\n", &Config::port, 65535, ""},
        // A refused port leaves the one before, or none, so the default is used.
        {"port=0\n", &Config::port, 0, portOutside(0, SOCKET_DEFAULT_PORT)},
        {"port=70000\n", &Config::port, 0, portOutside(70000, SOCKET_DEFAULT_PORT)},
        {"port=65536\n", &Config::port, 0, portOutside(65536, SOCKET_DEFAULT_PORT)},
        {"port=-12\n", &Config::port, 0, portOutside(-12, SOCKET_DEFAULT_PORT)},
        {"port=-99999999999\n", &Config::port, 0, portOutside(INT_MIN, SOCKET_DEFAULT_PORT)},
        {"port=4001\nport=70000\n", &Config::port, 4001, portOutside(70000, 4001)},
    };
    for (const Case &c : cases) {
        // Folder and globals are made anew for each row, since many rows expect untouched
        // defaults, such as 0 for port or 20000 for cache_files. A config shared between rows
        // would carry values over.
        TempWorkingDirectory directory;
        TestGlobals globals;
        RcResult result = readRc(c.rc);
        EXPECT_TRUE(result.opened);
        // The member access in c.field binds tighter than ->*, so this reads the field that the
        // row names from the global config.
        EXPECT_EQ(config->*c.field, c.expected) << "rc: " << c.rc;
        EXPECT_EQ(result.err, c.err) << "rc: " << c.rc;
    }
}

// A line is reported when its first 32 characters, counted after leading blanks, hold no "="; a
// shorter line without one is passed over. The number counts pieces as read, so it can run ahead
// of the lines seen in an editor.
TEST(ConfigReadFile, ParseErrorsCarryTheLineNumber)
{
    // 40 characters without "=" are past the window of 32, so this text is an error wherever it
    // stands as a line of its own.
    const std::string long_line(40, 'x');
    // Fills one read exactly, so whatever follows it, even a lone newline, is read as the next
    // line.
    const std::string piece(CONFIG_PIECE_LENGTH, 'p');
    struct Case {
        std::string rc;
        std::string err;
    };
    const Case cases[] = {
        {long_line + "\n", parseError(1)},
        {"# a comment\n\nport=4001\n" + long_line + "\n", parseError(4)},
        {long_line + "\nport=1\n" + long_line, parseError(1) + parseError(3)},
        {"   " + long_line + "\n", parseError(1)},
        // A comment is skipped whatever its length; after blanks "#" is text.
        {"#" + long_line + "\n", ""},
        {"  #" + long_line + "\n", parseError(1)},
        // Short lines, empty lines and lines of blanks are silent.
        {"hello\n\n     \nrender fast\n", ""},
        {std::string(31, 'x') + "\n", ""},
        {std::string(32, 'x') + "\n", parseError(1)},
        {std::string(32, 'x'), parseError(1)},
        // A piece of exactly the read length leaves its newline as the next line.
        {piece + "\n" + long_line + "\n", parseError(1) + parseError(3)},
        {piece + long_line + "\n", parseError(1) + parseError(2)},
    };
    // The texts are compared in full, so a missing, additional or wrongly numbered warning fails
    // the row.
    for (const Case &c : cases) {
        TempWorkingDirectory directory;
        TestGlobals globals;
        EXPECT_EQ(readRc(c.rc).err, c.err) << "rc: " << c.rc;
    }
}

// The value ends at its first blank, and a later server line replaces an earlier one. A tab is not
// a blank and stays inside the value.
TEST(ConfigReadFile, ServerValues)
{
    struct Case {
        std::string rc;
        std::string expected;
    };
    // "server=" is 7 characters, so with CONFIG_PIECE_LENGTH - 8 letters and the newline the line
    // fills exactly one piece. What shortens that value is thus the limit on values, not the split
    // into pieces.
    const Case cases[] = {
        {"server=world.example.org\n", "world.example.org"},
        {"server = 10.0.0.2\n", "10.0.0.2"},
        {"server=my host\n", "my"},
        {"server=  spaced   out\n", "spaced"},
        {"server=tab\there\n", "tab\there"},
        {"server=first\nserver=second\n", "second"},
        {"server=\n", ""},
        {"server=last line without newline", "last"},
        {"server=" + std::string(CONFIG_PIECE_LENGTH - 8, 's') + "\n",
         std::string(CONFIG_VALUE_LENGTH, 's')},
        {"Server=upper\n", "(none)"},
    };
    for (const Case &c : cases) {
        TempWorkingDirectory directory;
        TestGlobals globals;
        RcResult result = readRc(c.rc);
        EXPECT_EQ(serverOrNone(), c.expected) << "rc: " << c.rc;
        // Nothing is printed in any of these rows, not even where a long value is cut.
        EXPECT_EQ(result.err, "") << "rc: " << c.rc;
    }
}

// Covers the two settings that fit neither the int table nor the server table: a floating-point
// number and a path that may be null.
TEST(ConfigReadFile, MouseSensitivityAndChatLog)
{
    struct Sensitivity {
        std::string rc;
        double expected;
        std::string err;
    };
    // A finite number outside the range is moved to the nearer bound and reported, so 1e-3 is read
    // as 0.001 and becomes 0.01. nan and inf are valid spellings for C's number parsing, yet they
    // count as no number here and leave the default of 0.2 in silence.
    const Sensitivity sensitivities[] = {
        {"mouse_sensitivity=0.5\n", 0.5, ""},
        {"mouse_sensitivity = 2 degrees\n", 2, ""},
        {"mouse_sensitivity=1e-3\n", 0.01, "WARNING: mouse_sensitivity=0.001 is outside 0.01 to 10; 0.01 is used.\n"},
        {"mouse_sensitivity=-1\n", 0.01, "WARNING: mouse_sensitivity=-1 is outside 0.01 to 10; 0.01 is used.\n"},
        {"mouse_sensitivity=50\n", 10, "WARNING: mouse_sensitivity=50 is outside 0.01 to 10; 10 is used.\n"},
        // No finite number: the one before stays.
        {"mouse_sensitivity=fast\n", 0.2, ""},
        {"mouse_sensitivity=nan\n", 0.2, ""},
        {"mouse_sensitivity=inf\n", 0.2, ""},
        {"mouse_sensitivity=0.5\nmouse_sensitivity=\n", 0.5, ""},
    };
    for (const Sensitivity &c : sensitivities) {
        TempWorkingDirectory directory;
        TestGlobals globals;
        RcResult result = readRc(c.rc);
        // Exact equality holds because the number read from the text and the literal in the table
        // are the same double.
        EXPECT_EQ(config->mouse_sensitivity, c.expected) << "rc: " << c.rc;
        EXPECT_EQ(result.err, c.err) << "rc: " << c.rc;
    }

    struct Log {
        std::string rc;
        // Null stands for no chat log at all, which is also the default.
        const char *expected;
    };
    const Log logs[] = {
        {"chat_log=chat.log\n", "chat.log"},
        {"chat_log = logs/talk.txt and more\n", "logs/talk.txt"},
        // Empty: no log, also after one was named.
        {"chat_log=chat.log\nchat_log=\n", nullptr},
    };
    for (const Log &c : logs) {
        TempWorkingDirectory directory;
        TestGlobals globals;
        RcResult result = readRc(c.rc);
        // "chat_log=" leaves a null pointer where "server=" leaves an empty string, so the two
        // cases are checked apart.
        if (c.expected == nullptr)
            EXPECT_EQ(config->chat_log, nullptr) << "rc: " << c.rc;
        else
            EXPECT_STREQ(config->chat_log, c.expected) << "rc: " << c.rc;
        EXPECT_EQ(result.err, "") << "rc: " << c.rc;
    }
}

// Calls parseLine directly, because in a file so long a line would first be split into pieces and
// its later parts read as lines of their own.
TEST(ConfigParseLine, OverlongValuesAreCut)
{
    TestGlobals globals;
    const std::string long_value(20 * CONFIG_VALUE_LENGTH, 'v');
    config->parseLine(("server=" + long_value).c_str(), 1);
    EXPECT_EQ(serverOrNone(), std::string(CONFIG_VALUE_LENGTH, 'v'));

    // The cut keeps the first 127 characters, so the digits after it are lost.
    const std::string number = "port=" + std::string(CONFIG_VALUE_LENGTH - 1, '0') + "42";
    // The zeros fill all but the last place that the cut leaves, so the 4 is kept and the 2 is
    // dropped. Read in full the value would be 42.
    config->parseLine(number.c_str(), 2);
    EXPECT_EQ(config->port, 4);
}

// The result tells whether the keyword is known and an "=" is present, not whether the value was
// accepted: port=70000 and port=letters both return true and leave the port at 0.
TEST(ConfigApplySetting, ReadAsAnRcLineIsWithoutItsSearchForTheEqualsSign)
{
    // (setting, applied, the server after it, the port after it, stderr)
    struct Case {
        std::string setting;
        bool applied;
        std::string server;
        int port;
        std::string err;
    };
    const std::string far_keyword = std::string(40, ' ') + "port=4001";
    // Each row states the server and the port, even where only one of them is set, so a setting
    // that spills into the other field would show. An unknown or overlong keyword and a missing
    // "=" return false without a word on stderr, which leaves the reporting to the caller.
    const Case cases[] = {
        {"port=4001", true, "(none)", 4001, ""},
        {"server=my host", true, "my", 0, ""},
        {"server=" + std::string(2 * CONFIG_VALUE_LENGTH, 's'), true, std::string(CONFIG_VALUE_LENGTH, 's'), 0, ""},
        // Past the rc line's window of 32 characters, which a setting has not.
        {far_keyword, true, "(none)", 4001, ""},
        {"port=70000", true, "(none)", 0, "WARNING: port=70000 is outside 1 to 65535; 4000 is used.\n"},
        {"port=letters", true, "(none)", 0, ""},
        {"reconect=1", false, "(none)", 0, ""},
        {std::string(CONFIG_KEYWORD_LENGTH + 10, 'k') + "=1", false, "(none)", 0, ""},
        {"port", false, "(none)", 0, ""},
    };
    for (const Case &c : cases) {
        // No folder is needed, since a setting comes as text and no file is read; a new config for
        // each row is, because the port is expected to be 0 wherever no row sets it.
        TestGlobals globals;
        CaptureStderr();
        const bool applied = config->applySetting(c.setting.c_str());
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.setting;
        EXPECT_EQ(applied, c.applied) << c.setting;
        EXPECT_EQ(serverOrNone(), c.server) << c.setting;
        EXPECT_EQ(config->port, c.port) << c.setting;
    }
}

// The same settings are read once with each line ending, and everything they leave behind has to
// agree.
TEST(ConfigReadFile, CrlfReadsLikeLf)
{
    // The line of 31 characters is the delicate one: if the carriage return counted as text it
    // would have 32 and become a parse error. Each entry must end in "\n", because the loop below
    // cuts off one character to form the CRLF line.
    const std::string lines[] = {
        "# settings\n",
        "server=host.example\n",
        "port = 4001\n",
        std::string(31, 'x') + "\n",
        std::string(40, 'x') + "\n",
        "nomenu=1\n",
        "fullscreen=1\n",
        "nomousetrap=1\n",
    };
    std::string lf;
    std::string crlf;
    for (const std::string &line : lines) {
        lf += line;
        // Drops the newline and puts both characters in its place, so the two texts differ in
        // nothing else.
        crlf += line.substr(0, line.size() - 1) + "\r\n";
    }

    // The results are kept outside the loop because the global config of each run goes away with
    // its TestGlobals.
    RcResult results[2];
    std::string servers[2];
    int fields[2][4];
    const std::string *files[] = {&lf, &crlf};
    for (int i = 0; i < 2; i++) {
        TempWorkingDirectory directory;
        TestGlobals globals;
        results[i] = readRc(*files[i]);
        servers[i] = serverOrNone();
        fields[i][0] = config->port;
        fields[i][1] = config->nomenu;
        fields[i][2] = config->fullscreen;
        fields[i][3] = config->nomousetrap;
    }
    // The LF run is first checked against fixed values. Comparing the two runs alone would also
    // pass if both had read nothing.
    EXPECT_EQ(servers[0], "host.example");
    EXPECT_EQ(servers[1], servers[0]);
    EXPECT_EQ(results[0].err, parseError(5));
    EXPECT_EQ(results[1].err, results[0].err);
    EXPECT_EQ(fields[0][0], 4001);
    EXPECT_EQ(fields[0][1], 1);
    EXPECT_EQ(fields[0][2], 2);
    EXPECT_EQ(fields[0][3], 1);
    for (int f = 0; f < 4; f++)
        EXPECT_EQ(fields[1][f], fields[0][f]) << "field " << f;
}

// These keywords do not simply store their number, and they have to work while no window exists,
// as is the case when the configuration is read at start-up.
TEST(ConfigReadFile, MenuActionKeywordsWorkWithoutAWindow)
{
    struct Case {
        std::string rc;
        int notexture;
        int nomousetrap;
        int mousetrap;
        int nomouse;
        int nofog;
    };
    // notexture, nomouse and nofog react to 1 alone: another number neither sets them nor takes
    // back an earlier 1. nomousetrap has two outcomes: 1 sets nomousetrap and clears mousetrap,
    // anything else does the reverse, even "yes". So after 1 and then 2 only mousetrap is set.
    const Case cases[] = {
        {"notexture=1\n", 1, 0, 0, 0, 0},
        {"notexture=2\n", 0, 0, 0, 0, 0},
        {"notexture=1\nnotexture=0\n", 1, 0, 0, 0, 0},
        {"nomousetrap=1\n", 0, 1, 0, 0, 0},
        {"nomousetrap=0\n", 0, 0, 1, 0, 0},
        {"nomousetrap=yes\n", 0, 0, 1, 0, 0},
        {"nomousetrap=0\nnomousetrap=1\n", 0, 1, 0, 0, 0},
        {"nomousetrap=1\nnomousetrap=2\n", 0, 0, 1, 0, 0},
        {"nomouse=1\n", 0, 0, 0, 1, 0},
        {"nomouse=0\n", 0, 0, 0, 0, 0},
        {"nomouse=1\nnomouse=0\n", 0, 0, 0, 1, 0},
        {"nofog=1\n", 0, 0, 0, 0, 1},
        {"nofog=3\n", 0, 0, 0, 0, 0},
        {"notexture=1\nnomousetrap=1\nnomouse=1\nnofog=1\n", 1, 1, 0, 1, 1},
    };
    for (const Case &c : cases) {
        TempWorkingDirectory directory;
        TestGlobals globals;
        RcResult result = readRc(c.rc);
        // All five fields are compared in each row, which also catches a keyword that changes one
        // of the others.
        EXPECT_EQ(config->notexture, c.notexture) << "rc: " << c.rc;
        EXPECT_EQ(config->nomousetrap, c.nomousetrap) << "rc: " << c.rc;
        EXPECT_EQ(config->mousetrap, c.mousetrap) << "rc: " << c.rc;
        EXPECT_EQ(config->nomouse, c.nomouse) << "rc: " << c.rc;
        EXPECT_EQ(config->nofog, c.nofog) << "rc: " << c.rc;
        EXPECT_EQ(result.err, "") << "rc: " << c.rc;
    }
}

// The three reads share one config on purpose, so the later ones show what a missing file leaves
// untouched.
TEST(ConfigReadFile, AnnouncesThePathAndReportsWhetherItOpened)
{
    TempWorkingDirectory directory;
    TestGlobals globals;

    RcResult present = readRc("debug=1\nport=4001\n");
    EXPECT_TRUE(present.opened);
    EXPECT_EQ(present.out, "Reading configuration from: ormelrc\n");
    // No debug lines while the file is read, even once debug is switched on.
    EXPECT_EQ(present.err, "");

    // The folder itself does not exist, so opening must fail; the path is announced all the same,
    // because that happens whether or not the file opens.
    const std::string missing = directory.path() + "/absent/ormelrc";
    CaptureStdout();
    CaptureStderr();
    EXPECT_FALSE(config->readFile(missing.c_str()));
    EXPECT_EQ(GetCapturedStdout(), "Reading configuration from: " + missing + "\n");
    EXPECT_EQ(GetCapturedStderr(), "");
    // Still the value from the first read: a file that does not open resets nothing. The failure
    // is told by the return value alone, with no warning.
    EXPECT_EQ(config->port, 4001);

    // An empty file counts as opened. This matters to a search that stops at the first file it can
    // open.
    RcResult empty = readRc("");
    EXPECT_TRUE(empty.opened);
    EXPECT_EQ(empty.err, "");
}

// The text is given by pointer and length, and reading must stop at the length although more
// characters follow in the same buffer.
TEST(ConfigReadText, ReadsOnlyTheGivenLength)
{
    const std::string text = "port=4001\nlod=3\n";
    struct Case {
        size_t length;
        int port;
        int lod;
    };
    // The "lod" line starts at 10, so that length covers just the port line. "001" starts at 6,
    // which leaves "port=4", and the port becomes 4.
    const Case cases[] = {
        {text.size(), 4001, 3},
        // The length ends the text before the second line, then inside the first value.
        {text.find("lod"), 4001, CONFIG_DEFAULT_LOD},
        {text.find("001"), 4, CONFIG_DEFAULT_LOD},
    };
    for (const Case &c : cases) {
        TestGlobals globals;
        CaptureStdout();
        CaptureStderr();
        config->readText(text.data(), c.length);
        // Reading from memory has no path to announce, in contrast to readFile.
        EXPECT_EQ(GetCapturedStdout(), "") << "length " << c.length;
        EXPECT_EQ(GetCapturedStderr(), "") << "length " << c.length;
        EXPECT_EQ(config->port, c.port) << "length " << c.length;
        EXPECT_EQ(config->lod, c.lod) << "length " << c.length;
    }
}

// The order is the home folder, /etc, then ormelrc and ormel3d.ini in the current folder. Each
// candidate is announced before it is tried, so stdout shows how far the search went.
TEST(ConfigReadDefaultFiles, FirstCandidateThatOpensIsTheOnlyOneRead)
{
    // The test cannot hide a real file in /etc, and one there would be read ahead of both files in
    // the current folder.
    if (std::filesystem::exists("/etc/ormelrc"))
        GTEST_SKIP() << "/etc/ormelrc exists on this machine";
    struct Case {
        const char *name;
        bool home_rc;
        bool cwd_rc;
        bool cwd_ini;
        // Each file sets a port of its own, so the port tells which one was read. lod=3 stands in
        // ormelrc alone: a lod of 7 in the first row shows that ormelrc was not read on top of the
        // home file.
        int port;
        int lod;
        // A function rather than a string, because the home folder has no name until the loop
        // creates it. The lambdas capture nothing, so they convert to a plain function pointer.
        std::string (*out)(const std::string &home);
    };
    const Case cases[] = {
        {"all three", true, true, true, 4001, 7,
         [](const std::string &home) {
             // A single line, since the search ends with the first file that opens.
             return "Reading configuration from: " + home + "/.ormelrc\n";
         }},
        {"ormelrc and ormel3d.ini", false, true, true, 4002, 3,
         [](const std::string &home) {
             return "Reading configuration from: " + home + "/.ormelrc\n" +
                    "Reading configuration from: /etc/ormelrc\n"
                    "Reading configuration from: ormelrc\n";
         }},
        {"ormel3d.ini only", false, false, true, 4003, 7,
         [](const std::string &home) {
             return "Reading configuration from: " + home + "/.ormelrc\n" +
                    "Reading configuration from: /etc/ormelrc\n"
                    "Reading configuration from: ormelrc\n"
                    "Reading configuration from: ormel3d.ini\n";
         }},
    };
    for (const Case &c : cases) {
        // The outer folder stands in for the home directory, the inner one is the cwd.
        TempWorkingDirectory home;
        // Created after home so that it is the current folder when the relative names below are
        // written and searched.
        TempWorkingDirectory cwd;
        // Declared after both folders and therefore destroyed before them, so HOME is back at its
        // old value by the time the folders go.
        ScopedHome scoped_home(home.path().c_str());
        TestGlobals globals;
        if (c.home_rc)
            writeFile(home.path() + "/.ormelrc", "port=4001\n");
        // The only file with a second setting; see the lod column.
        if (c.cwd_rc)
            writeFile("ormelrc", "port=4002\nlod=3\n");
        if (c.cwd_ini)
            writeFile("ormel3d.ini", "port=4003\n");
        CaptureStdout();
        CaptureStderr();
        config->readDefaultFiles();
        EXPECT_EQ(GetCapturedStdout(), c.out(home.path())) << c.name;
        EXPECT_EQ(GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(config->port, c.port) << c.name;
        EXPECT_EQ(config->lod, c.lod) << c.name;
    }
}

// Both folders are empty, so all four candidates are announced and fail, and one warning covers
// the whole search instead of one for each file.
TEST(ConfigReadDefaultFiles, NoCandidateWarnsAndKeepsDefaults)
{
    if (std::filesystem::exists("/etc/ormelrc"))
        GTEST_SKIP() << "/etc/ormelrc exists on this machine";
    TempWorkingDirectory home;
    TempWorkingDirectory cwd;
    ScopedHome scoped_home(home.path().c_str());
    TestGlobals globals;
    CaptureStdout();
    CaptureStderr();
    config->readDefaultFiles();
    EXPECT_EQ(GetCapturedStdout(), "Reading configuration from: " + home.path() +
                                       "/.ormelrc\n"
                                       "Reading configuration from: /etc/ormelrc\n"
                                       "Reading configuration from: ormelrc\n"
                                       "Reading configuration from: ormel3d.ini\n");
    EXPECT_EQ(GetCapturedStderr(), "WARNING: No ormelrc or ormel3d.ini file found.\n");
    // A port of 0 and a null server mean that nothing was configured, not that these values are
    // used for a connection.
    EXPECT_EQ(config->port, 0);
    EXPECT_EQ(config->server, nullptr);
    EXPECT_EQ(config->lod, 7);
}

// A home that is missing or too long drops its candidate from the search without an announcement
// or a warning, and the search goes on with /etc.
TEST(ConfigReadDefaultFiles, UnusableHomeGoesOnToTheLaterCandidates)
{
    if (std::filesystem::exists("/etc/ormelrc"))
        GTEST_SKIP() << "/etc/ormelrc exists on this machine";
    // The lines expected once the home candidate is left out or has failed. They stop at ormelrc
    // because each row writes that file.
    const std::string later =
        "Reading configuration from: /etc/ormelrc\nReading configuration from: ormelrc\n";
    // "/.ormelrc" adds 9 characters: a home of 4086 makes the longest path that fits.
    const std::string home_fits = "/" + std::string(CONFIG_PATH_SIZE - 11, 'h');
    // One character more brings the path to 4096, which leaves no room for the terminating null in
    // a buffer of CONFIG_PATH_SIZE.
    const std::string home_too_long = home_fits + "h";
    struct Case {
        const char *name;
        const char *home;
        std::string out;
    };
    // The longest home that fits names a folder that does not exist. Its path is still announced,
    // which is how the output tells a candidate that was tried from one that was dropped.
    const Case cases[] = {
        {"unset", nullptr, later},
        {"too long", home_too_long.c_str(), later},
        {"longest that fits", home_fits.c_str(),
         "Reading configuration from: " + home_fits + "/.ormelrc\n" + later},
    };
    for (const Case &c : cases) {
        TempWorkingDirectory cwd;
        // For the first row the pointer is null, and HOME is removed for the length of that row.
        ScopedHome scoped_home(c.home);
        TestGlobals globals;
        writeFile("ormelrc", "port=4002\n");
        CaptureStdout();
        CaptureStderr();
        config->readDefaultFiles();
        EXPECT_EQ(GetCapturedStdout(), c.out) << c.name;
        // Nothing on stderr: the warning about a missing file is left out because ormelrc in the
        // current folder opens.
        EXPECT_EQ(GetCapturedStderr(), "") << c.name;
        // Proves that the search did more than announce the later candidate: its contents reached
        // the config.
        EXPECT_EQ(config->port, 4002) << c.name;
    }
}
