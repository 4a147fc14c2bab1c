// fuzz_config.cpp -- rc-file parsing: Config::readText on arbitrary rc text, Config::parseLine on arbitrary lines
//
// Each input is read as rc text with readText, the reading readFile does
// once it has a file's bytes in memory (no file is written: an input costs
// no system call). readText must end with the settings and warnings that
// the rules written out below (a second reading of the documented cutting
// and of the keyword table) give for the pieces fgets would give. The
// input's lines cut at LF only, of any length (those that begin with "#"
// skipped, as readText skips them), go through parseLine, which must agree
// with the rules after every line. Every setting must end within its
// documented range.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzsupport.h"
#include "occonfig.h"
#include "ocerror.h"

namespace {

struct Field {
    const char *name;
    int Config::*field;
};
const Field FIELDS[] = {
    {"port", &Config::port},
    {"debug", &Config::debug},
    {"protocol_debug", &Config::protocol_debug},
    {"screen_width", &Config::screen_width},
    {"screen_height", &Config::screen_height},
    {"bpp", &Config::bpp},
    {"mousetrap", &Config::mousetrap},
    {"nomousetrap", &Config::nomousetrap},
    {"notexture", &Config::notexture},
    {"wireframe", &Config::wireframe},
    {"nomouse", &Config::nomouse},
    {"nofog", &Config::nofog},
    {"nosmooth", &Config::nosmooth},
    {"nomenu", &Config::nomenu},
    {"camera", &Config::camera},
    {"fullscreen", &Config::fullscreen},
    {"lod", &Config::lod},
    {"cache_files", &Config::cache_files},
    {"chat_lines", &Config::chat_lines},
    {"fps_max", &Config::fps_max},
    {"controls", &Config::controls},
    {"chat_scrollback", &Config::chat_scrollback},
    {"record_max_mb", &Config::record_max_mb},
    {"fps_max_unfocused", &Config::fps_max_unfocused},
};

bool sameServer(const char *a, const char *b)
{
    return a == nullptr || b == nullptr ? a == b : strcmp(a, b) == 0;
}

// Checked after every line: no text is built unless something differs.
bool sameSettings(const Config &a, const Config &b)
{
    for (const Field &f : FIELDS)
        if (a.*f.field != b.*f.field)
            return false;
    return sameServer(a.server, b.server) && sameServer(a.chat_log, b.chat_log) &&
           a.mouse_sensitivity == b.mouse_sensitivity;
}

// Settings of two Config objects that differ, by name; empty when none does.
std::string differences(const Config &a, const Config &b)
{
    std::string found;
    for (const Field &f : FIELDS)
        if (a.*f.field != b.*f.field)
            found += std::string(" ") + f.name + " " + std::to_string(a.*f.field) + "/" + std::to_string(b.*f.field);
    const std::string server_a = a.server == nullptr ? "(none)" : "\"" + printable(a.server) + "\"";
    const std::string server_b = b.server == nullptr ? "(none)" : "\"" + printable(b.server) + "\"";
    if (server_a != server_b)
        found += " server " + server_a + "/" + server_b;
    if (!sameServer(a.chat_log, b.chat_log))
        found += " chat_log " + printable(a.chat_log ? a.chat_log : "(none)") + "/" +
                 printable(b.chat_log ? b.chat_log : "(none)");
    if (a.mouse_sensitivity != b.mouse_sensitivity)
        found += " mouse_sensitivity " + std::to_string(a.mouse_sensitivity) + "/" + std::to_string(b.mouse_sensitivity);
    return found;
}

// What the header and the keyword table promise of the settings after an rc file.
void checkRanges(const Config &c, const char *how)
{
    auto isSwitch = [](int value) { return value == 0 || value == 1; };
    if (c.fullscreen != 0 && c.fullscreen != 2)
        fuzzFailure("%s: fullscreen is %d, the rc file sets only 0 or 2", how, c.fullscreen);
    if (!isSwitch(c.notexture) || !isSwitch(c.nomouse) || !isSwitch(c.nofog))
        fuzzFailure("%s: notexture %d, nomouse %d, nofog %d: each is 0 or 1", how, c.notexture, c.nomouse, c.nofog);
    // Untouched both are 0; the keyword sets exactly one of them.
    if (!isSwitch(c.mousetrap) || !isSwitch(c.nomousetrap) || (c.mousetrap == 1 && c.nomousetrap == 1))
        fuzzFailure("%s: mousetrap %d, nomousetrap %d", how, c.mousetrap, c.nomousetrap);
    if (c.cache_files < 1)
        fuzzFailure("%s: cache_files is %d, below the one file it keeps at least", how, c.cache_files);
    if (c.chat_lines < CONFIG_CHAT_LINES_LEAST || c.chat_lines > CONFIG_CHAT_LINES_MOST)
        fuzzFailure("%s: chat_lines is %d, outside %d..%d", how, c.chat_lines, CONFIG_CHAT_LINES_LEAST,
                    CONFIG_CHAT_LINES_MOST);
    if (c.controls != CONFIG_CONTROLS_KEYPAD && c.controls != CONFIG_CONTROLS_MODERN)
        fuzzFailure("%s: controls is %d, neither keypad nor modern", how, c.controls);
    if (c.chat_scrollback < CONFIG_CHAT_SCROLLBACK_LEAST || c.chat_scrollback > CONFIG_CHAT_SCROLLBACK_MOST)
        fuzzFailure("%s: chat_scrollback is %d, outside %d..%d", how, c.chat_scrollback,
                    CONFIG_CHAT_SCROLLBACK_LEAST, CONFIG_CHAT_SCROLLBACK_MOST);
    if (!(c.mouse_sensitivity >= CONFIG_MOUSE_SENSITIVITY_LEAST && c.mouse_sensitivity <= CONFIG_MOUSE_SENSITIVITY_MOST))
        fuzzFailure("%s: mouse_sensitivity is %g, outside %g..%g", how, c.mouse_sensitivity,
                    CONFIG_MOUSE_SENSITIVITY_LEAST, CONFIG_MOUSE_SENSITIVITY_MOST);
    if (c.chat_log != nullptr && (c.chat_log[0] == '\0' || strlen(c.chat_log) > size_t(CONFIG_VALUE_LENGTH) ||
                                  strpbrk(c.chat_log, " \n\r") != nullptr))
        fuzzFailure("%s: chat_log \"%s\" is no value of 1 to %d characters without blanks", how,
                    printable(c.chat_log).c_str(), CONFIG_VALUE_LENGTH);
    if (c.record_max_mb < CONFIG_RECORD_MAX_MB_LEAST || c.record_max_mb > CONFIG_RECORD_MAX_MB_MOST)
        fuzzFailure("%s: record_max_mb is %d, outside %d..%d", how, c.record_max_mb, CONFIG_RECORD_MAX_MB_LEAST,
                    CONFIG_RECORD_MAX_MB_MOST);
    if (c.fps_max_unfocused < CONFIG_FPS_MAX_UNFOCUSED_LEAST || c.fps_max_unfocused > CONFIG_FPS_MAX_UNFOCUSED_MOST)
        fuzzFailure("%s: fps_max_unfocused is %d, outside %d..%d", how, c.fps_max_unfocused,
                    CONFIG_FPS_MAX_UNFOCUSED_LEAST, CONFIG_FPS_MAX_UNFOCUSED_MOST);
    if (c.server != nullptr) {
        size_t length = strlen(c.server);
        if (length > size_t(CONFIG_VALUE_LENGTH) || strpbrk(c.server, " \n\r") != nullptr)
            fuzzFailure("%s: server \"%s\" (%zu characters) is no value of at most %d characters without blanks",
                        how, printable(c.server).c_str(), length, CONFIG_VALUE_LENGTH);
    }
}

bool endsLine(char c) { return c == '\0' || c == '\n' || c == '\r'; }

// A number as the keyword table reads it: leading white space, an optional
// sign, decimal digits, whatever follows ignored; held to a signed 32-bit
// integer. False when the text does not begin with one.
bool referenceNumber(std::string_view text, int *number)
{
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string_view::npos)
        return false;
    bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+')
        at++;
    if (at >= text.size() || text[at] < '0' || text[at] > '9')
        return false;
    long long magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; at++)
        magnitude = std::min(magnitude * 10 + (text[at] - '0'), (long long)INT_MAX + 1);
    *number = int(negative ? std::max(-magnitude, (long long)INT_MIN) : std::min(magnitude, (long long)INT_MAX));
    return true;
}

// The warning for a value outside its range, and the value used instead.
std::string referenceOutside(std::string_view keyword, int value, int least, int most, int used)
{
    return "WARNING: " + std::string(keyword) + "=" + std::to_string(value) + " is outside " + std::to_string(least) +
           " to " + std::to_string(most) + "; " + std::to_string(used) + " is used.\n";
}

// The keyword table written out anew: what each keyword does with its value;
// returns the warning it has to give ("" for none). (A view compares its
// length first: most keywords cost no byte comparison.)
std::string referenceOption(Config &c, std::string_view keyword, std::string_view value)
{
    int number = 0;
    const bool is_number = referenceNumber(value, &number);
    struct Decimal {
        const char *keyword;
        int Config::*field;
    };
    // Left as they are by a value that is no number.
    static const Decimal decimals[] = {{"screen_width", &Config::screen_width},
                                       {"screen_height", &Config::screen_height},
                                       {"bpp", &Config::bpp}};
    // Take the number, 0 for a value that is none.
    static const Decimal takers[] = {{"nosmooth", &Config::nosmooth}, {"nomenu", &Config::nomenu},
                                     {"camera", &Config::camera},     {"debug", &Config::debug},
                                     {"protocol_debug", &Config::protocol_debug}};
    // Set to 1 by the value 1, left alone by any other.
    static const Decimal switches[] = {{"notexture", &Config::notexture},
                                       {"nomouse", &Config::nomouse},
                                       {"nofog", &Config::nofog}};
    if (keyword == "server") {
        delete[] c.server;
        c.server = new char[value.size() + 1];
        memcpy(c.server, value.data(), value.size());
        c.server[value.size()] = '\0';
    }
    for (const Decimal &d : decimals)
        if (keyword == d.keyword && is_number)
            c.*d.field = number;
    for (const Decimal &t : takers)
        if (keyword == t.keyword)
            c.*t.field = number;
    for (const Decimal &w : switches)
        if (keyword == w.keyword && number == 1)
            c.*w.field = 1;
    if (keyword == "nomousetrap") {
        c.nomousetrap = number == 1 ? 1 : 0;
        c.mousetrap = number == 1 ? 0 : 1;
    }
    if (keyword == "fullscreen")
        c.fullscreen = number == 1 ? 2 : 0;
    // A port outside 1..65535 is refused: the one before stays, else the default is used.
    if (keyword == "port" && is_number) {
        if (number >= 1 && number <= 65535)
            c.port = number;
        else
            return referenceOutside(keyword, number, 1, 65535, c.port != 0 ? c.port : 4000);
    }
    // lod is held within 0..CONFIG_LOD_MOST, 0 for a value that is no number.
    if (keyword == "lod") {
        c.lod = std::clamp(number, 0, CONFIG_LOD_MOST);
        if (c.lod != number)
            return referenceOutside(keyword, number, 0, CONFIG_LOD_MOST, c.lod);
    }
    // cache_files is held to 1 and more; a value that is no number leaves it.
    if (keyword == "cache_files" && is_number) {
        c.cache_files = std::max(number, 1);
        if (c.cache_files != number)
            return referenceOutside(keyword, number, 1, INT_MAX, c.cache_files);
    }
    // chat_lines is held within 0..CONFIG_CHAT_LINES_MOST, 0 for a value that is no number.
    if (keyword == "chat_lines") {
        c.chat_lines = std::clamp(number, 0, CONFIG_CHAT_LINES_MOST);
        if (c.chat_lines != number)
            return referenceOutside(keyword, number, 0, CONFIG_CHAT_LINES_MOST, c.chat_lines);
    }
    // fps_max is held within 0..CONFIG_FPS_MAX_MOST, 0 for a value that is no number.
    if (keyword == "fps_max") {
        c.fps_max = std::clamp(number, 0, CONFIG_FPS_MAX_MOST);
        if (c.fps_max != number)
            return referenceOutside(keyword, number, 0, CONFIG_FPS_MAX_MOST, c.fps_max);
    }
    // controls takes keypad or modern; any other value keeps the one before, with a warning.
    if (keyword == "controls") {
        if (value == "keypad" || value == "modern") {
            c.controls = value == "modern" ? CONFIG_CONTROLS_MODERN : CONFIG_CONTROLS_KEYPAD;
        } else {
            return "WARNING: controls=" + std::string(value) + " is neither keypad nor modern; " +
                   (c.controls == CONFIG_CONTROLS_MODERN ? "modern" : "keypad") + " is used.\n";
        }
    }
    // chat_scrollback is held within 0..CONFIG_CHAT_SCROLLBACK_MOST, 0 for a value that is no number.
    if (keyword == "chat_scrollback") {
        c.chat_scrollback = std::clamp(number, 0, CONFIG_CHAT_SCROLLBACK_MOST);
        if (c.chat_scrollback != number)
            return referenceOutside(keyword, number, 0, CONFIG_CHAT_SCROLLBACK_MOST, c.chat_scrollback);
    }
    // chat_log names the file; an empty value names none.
    if (keyword == "chat_log") {
        delete[] c.chat_log;
        c.chat_log = nullptr;
        if (!value.empty()) {
            c.chat_log = new char[value.size() + 1];
            memcpy(c.chat_log, value.data(), value.size());
            c.chat_log[value.size()] = '\0';
        }
    }
    // mouse_sensitivity: a finite fraction held within its range; anything else leaves it.
    if (keyword == "mouse_sensitivity") {
        const std::string text(value);
        char *end = nullptr;
        const double fraction = strtod(text.c_str(), &end);
        if (end != text.c_str() && std::isfinite(fraction)) {
            c.mouse_sensitivity = std::clamp(fraction, CONFIG_MOUSE_SENSITIVITY_LEAST, CONFIG_MOUSE_SENSITIVITY_MOST);
            if (c.mouse_sensitivity != fraction) {
                char warning[CONFIG_VALUE_LENGTH * 2];
                snprintf(warning, sizeof warning, "WARNING: mouse_sensitivity=%g is outside %g to %g; %g is used.\n",
                         fraction, CONFIG_MOUSE_SENSITIVITY_LEAST, CONFIG_MOUSE_SENSITIVITY_MOST,
                         c.mouse_sensitivity);
                return warning;
            }
        }
    }
    // record_max_mb is held within 1..CONFIG_RECORD_MAX_MB_MOST; a value that is no number leaves it.
    if (keyword == "record_max_mb" && is_number) {
        c.record_max_mb = std::clamp(number, 1, CONFIG_RECORD_MAX_MB_MOST);
        if (c.record_max_mb != number)
            return referenceOutside(keyword, number, 1, CONFIG_RECORD_MAX_MB_MOST, c.record_max_mb);
    }
    // fps_max_unfocused likewise, within 0..CONFIG_FPS_MAX_UNFOCUSED_MOST.
    if (keyword == "fps_max_unfocused") {
        c.fps_max_unfocused = std::clamp(number, 0, CONFIG_FPS_MAX_UNFOCUSED_MOST);
        if (c.fps_max_unfocused != number)
            return referenceOutside(keyword, number, 0, CONFIG_FPS_MAX_UNFOCUSED_MOST, c.fps_max_unfocused);
    }
    return "";
}

// The documented cutting of one line, applied to `c`; returns the warning it
// has to give ("" for none). A CR ends the line as LF does: a file written
// with CR LF reads like one written with LF.
std::string referenceLine(Config &c, const char *line, int line_number)
{
    const char *start = line;
    while (*start == ' ')
        start++;
    int equals = -1;
    for (int i = 0; i < CONFIG_EQUALS_WINDOW && equals < 0; i++) {
        if (endsLine(start[i]))
            return "";
        if (start[i] == '=')
            equals = i;
    }
    if (equals < 0)
        return "WARNING: ormelrc: parse error at line #" + std::to_string(line_number) + "\n\n";
    std::string_view keyword(start, size_t(equals));
    keyword = keyword.substr(0, keyword.find(' '));
    const char *value_start = start + equals + 1;
    while (*value_start == ' ')
        value_start++;
    size_t value_length = 0;
    while (!endsLine(value_start[value_length]) && value_start[value_length] != ' ' &&
           value_length < size_t(CONFIG_VALUE_LENGTH))
        value_length++;
    return referenceOption(c, keyword, std::string_view(value_start, value_length));
}

// The menu actions that some keywords run change the global `config`: the
// object under test is made the global one while it reads.
class CurrentConfig {
public:
    explicit CurrentConfig(Config &c) : saved(config) { config = &c; }
    ~CurrentConfig() { config = saved; }
    CurrentConfig(const CurrentConfig &) = delete;
    CurrentConfig &operator=(const CurrentConfig &) = delete;

private:
    Config *saved;
};

// Each line, NUL-terminated, at the very end of one heap block as long as
// the input: a read past the terminator is a finding, as with a block of its
// own, but without an allocation per line.
class LineCopy {
public:
    explicit LineCopy(size_t longest) : size(longest + 1), block(new char[size]) {}
    const char *place(std::string_view line)
    {
        char *start = block.get() + size - 1 - line.size();
        memcpy(start, line.data(), line.size());
        block[size - 1] = '\0';
        return start;
    }

private:
    size_t size;
    std::unique_ptr<char[]> block;
};

// The lines after each other as readText takes its pieces: numbered from 1,
// those that begin with "#" skipped.
template <typename Apply> void eachLine(const std::vector<std::string_view> &lines, LineCopy &copy, Apply apply)
{
    int line_number = 0;
    for (std::string_view text : lines) {
        line_number++;
        if (text[0] != '#')
            apply(text, copy.place(text), line_number);
    }
}

// The rules applied to `expected`, line by line; returns the warnings they give.
std::string applyRules(Config &expected, const std::vector<std::string_view> &lines, LineCopy &copy)
{
    std::string warnings;
    eachLine(lines, copy, [&](std::string_view, const char *line, int line_number) {
        warnings += referenceLine(expected, line, line_number);
    });
    return warnings;
}

// Lines through parseLine on `parsed` and through the rules on `expected`;
// after each line both hold the same settings, and both warn alike. Returns
// the warnings.
std::string parseLines(Config &parsed, Config &expected, const std::vector<std::string_view> &lines,
                       StreamCapture &err, LineCopy &copy)
{
    std::string expected_warnings;
    eachLine(lines, copy, [&](std::string_view text, const char *line, int line_number) {
        {
            CurrentConfig current(parsed);
            parsed.parseLine(line, line_number);
        }
        expected_warnings += referenceLine(expected, line, line_number);
        if (!sameSettings(parsed, expected))
            fuzzFailure("line %d \"%s\": parseLine and the rules differ in%s", line_number,
                        printable(std::string(text)).c_str(), differences(parsed, expected).c_str());
    });
    std::string warned = err.take();
    if (warned != expected_warnings)
        fuzzFailure("parseLine warned\n\"%s\"\nbut the rules warn\n\"%s\"", printable(warned, 2000).c_str(),
                    printable(expected_warnings, 2000).c_str());
    return warned;
}

// The bytes cut after each LF and after every `longest` bytes without one:
// the pieces fgets would give for CONFIG_PIECE_LENGTH, the whole lines for
// no limit. `pieces` is reused from input to input, so it costs no
// allocation once grown.
const std::vector<std::string_view> &cutAfterLf(std::string_view bytes, size_t longest,
                                                std::vector<std::string_view> &pieces)
{
    pieces.clear();
    for (size_t at = 0; at < bytes.size();) {
        size_t lf = bytes.find('\n', at);
        size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
        end = at + std::min(end - at, longest);
        pieces.push_back(bytes.substr(at, end - at));
        at = end;
    }
    return pieces;
}

// The standard streams are captured for the whole run (libFuzzer and the
// sanitizers write their reports elsewhere); each input takes what it wrote.
StreamCapture *out = nullptr;
StreamCapture *err = nullptr;
std::vector<std::string_view> piece_views, line_views;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    error = new Error(nextWarningWindow);
    out = new StreamCapture(&stdout);
    err = new StreamCapture(&stderr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    LineCopy copy(size);

    Config read;
    {
        CurrentConfig current(read);
        // libFuzzer's own buffer, so that a read past its end is a finding.
        read.readText(bytes.data(), bytes.size());
    }
    const std::string read_warnings = err->take();
    checkRanges(read, "readText");

    // parseLine is checked line by line on the lines cut at LF, of any
    // length (any text is a line to it); readText by the settings and
    // warnings it ends with against the rules on its pieces, which are those
    // lines when none is longer than a piece.
    Config lines, lines_expected;
    const std::vector<std::string_view> &at_lf = cutAfterLf(bytes, std::string_view::npos, line_views);
    const std::string line_warnings = parseLines(lines, lines_expected, at_lf, *err, copy);
    checkRanges(lines, "parseLine");

    const bool pieces_are_lines = std::all_of(at_lf.begin(), at_lf.end(), [](std::string_view line) {
        return line.size() <= size_t(CONFIG_PIECE_LENGTH);
    });
    Config pieces_expected;
    const std::string piece_warnings =
        pieces_are_lines ? line_warnings
                         : applyRules(pieces_expected, cutAfterLf(bytes, CONFIG_PIECE_LENGTH, piece_views), copy);
    const Config &expected = pieces_are_lines ? lines_expected : pieces_expected;
    if (!sameSettings(read, expected))
        fuzzFailure("readText and the rules on the pieces fgets would give differ in%s",
                    differences(read, expected).c_str());
    if (read_warnings != piece_warnings)
        fuzzFailure("readText warned\n\"%s\"\nbut the rules on its pieces\n\"%s\"",
                    printable(read_warnings, 2000).c_str(), printable(piece_warnings, 2000).c_str());

    const std::string written = out->take();
    if (!written.empty())
        fuzzFailure("reading rc text wrote \"%s\" to stdout", printable(written).c_str());
    return 0;
}
