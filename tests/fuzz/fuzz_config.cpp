// fuzz_config.cpp -- rc-file parsing: Config::readFile on arbitrary file contents, Config::parseLine on arbitrary lines
//
// Each input is written as an rc file and read with readFile; the same bytes,
// cut into the pieces fgets hands readFile, go through parseLine, and so do
// the input's lines cut at LF only, of any length. All three must agree with
// the rules written out below (a second reading of the documented cutting
// and of the keyword table), warnings included, and leave every setting
// within its documented range.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "occonfig.h"
#include "ocerror.h"

namespace {

std::string rc_path;

// Settings of two Config objects that differ, by name; empty when none does.
std::string differences(const Config &a, const Config &b)
{
    struct Field {
        const char *name;
        int Config::*field;
    };
    static const Field fields[] = {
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
    };
    std::string found;
    for (const Field &f : fields)
        if (a.*f.field != b.*f.field)
            found += std::string(" ") + f.name + " " + std::to_string(a.*f.field) + "/" + std::to_string(b.*f.field);
    const std::string server_a = a.server == nullptr ? "(none)" : "\"" + printable(a.server) + "\"";
    const std::string server_b = b.server == nullptr ? "(none)" : "\"" + printable(b.server) + "\"";
    if (server_a != server_b)
        found += " server " + server_a + "/" + server_b;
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
bool referenceNumber(const std::string &text, int *number)
{
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos)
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
std::string referenceOutside(const std::string &keyword, int value, int least, int most, int used)
{
    return "WARNING: " + keyword + "=" + std::to_string(value) + " is outside " + std::to_string(least) + " to " +
           std::to_string(most) + "; " + std::to_string(used) + " is used.\n";
}

// The keyword table written out anew: what each keyword does with its value;
// returns the warning it has to give ("" for none).
std::string referenceOption(Config &c, const std::string &keyword, const std::string &value)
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
        memcpy(c.server, value.c_str(), value.size() + 1);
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
    return "";
}

// The documented cutting of one line, applied to `c`; returns the warning it
// has to give ("" for none). A CR ends the line as LF does: a file written
// with CR LF reads like one written with LF.
std::string referenceLine(Config &c, const std::string &line, int line_number)
{
    const char *start = line.c_str();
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
    std::string keyword(start, size_t(equals));
    keyword = keyword.substr(0, keyword.find(' '));
    const char *value_start = start + equals + 1;
    while (*value_start == ' ')
        value_start++;
    std::string value;
    for (const char *v = value_start; !endsLine(*v) && *v != ' ' && value.size() < size_t(CONFIG_VALUE_LENGTH); v++)
        value += *v;
    return referenceOption(c, keyword, value);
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

// Lines through parseLine on `parsed` and through the rules on `expected`;
// after each line both hold the same settings, and both warn alike. Returns the warnings.
std::string parseLines(Config &parsed, Config &expected, const std::vector<std::string> &lines, bool skip_comments,
                       const char *how)
{
    std::string expected_warnings;
    StreamCapture err(&stderr);
    int line_number = 0;
    for (const std::string &line : lines) {
        line_number++;
        if (skip_comments && line[0] == '#')
            continue;
        {
            CurrentConfig current(parsed);
            parsed.parseLine(line.c_str(), line_number);
        }
        expected_warnings += referenceLine(expected, line, line_number);
        std::string different = differences(parsed, expected);
        if (!different.empty())
            fuzzFailure("%s, line %d \"%s\": parseLine and the rules differ in%s", how, line_number,
                        printable(line).c_str(), different.c_str());
    }
    std::string warned = err.take();
    if (warned != expected_warnings)
        fuzzFailure("%s: parseLine warned\n\"%s\"\nbut the rules warn\n\"%s\"", how, printable(warned, 2000).c_str(),
                    printable(expected_warnings, 2000).c_str());
    return warned;
}

// The pieces fgets gives readFile: up to and with an LF, at most CONFIG_PIECE_LENGTH bytes.
std::vector<std::string> fgetsPieces(const std::string &bytes)
{
    std::vector<std::string> pieces;
    for (size_t at = 0; at < bytes.size();) {
        size_t lf = bytes.find('\n', at);
        size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        end = std::min(end, at + size_t(CONFIG_PIECE_LENGTH));
        pieces.push_back(bytes.substr(at, end - at));
        at = end;
    }
    return pieces;
}

std::vector<std::string> linesAtLf(const std::string &bytes)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size();) {
        size_t lf = bytes.find('\n', at);
        size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        lines.push_back(bytes.substr(at, end - at));
        at = end;
    }
    return lines;
}

void writeRcFile(const std::string &bytes)
{
    std::ofstream out(rc_path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        fuzzFailure("cannot write %s", rc_path.c_str());
}

// Every report a window after the one before: the limits on a flood of
// warnings leave none of an input's out, whatever came before it.
Error::Clock::time_point nextWindow()
{
    static Error::Clock::time_point now;
    now += WARNING_WINDOW;
    return now;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    error = new Error(nextWindow);
    rc_path = makeWorkFolder() + "/ormelrc";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    writeRcFile(bytes);

    Config read;
    std::string announced, read_warnings;
    bool opened;
    {
        CurrentConfig current(read);
        StreamCapture out(&stdout);
        StreamCapture err(&stderr);
        opened = read.readFile(rc_path.c_str());
        announced = out.take();
        read_warnings = err.take();
    }
    if (!opened)
        fuzzFailure("readFile could not open %s", rc_path.c_str());
    if (announced != "Reading configuration from: " + rc_path + "\n")
        fuzzFailure("readFile announced \"%s\"", printable(announced).c_str());
    checkRanges(read, "readFile");

    Config pieces, pieces_expected;
    std::string piece_warnings = parseLines(pieces, pieces_expected, fgetsPieces(bytes), true, "rc file pieces");
    std::string different = differences(read, pieces);
    if (!different.empty())
        fuzzFailure("readFile and parseLine of its pieces differ in%s", different.c_str());
    if (read_warnings != piece_warnings)
        fuzzFailure("readFile warned\n\"%s\"\nbut parseLine of its pieces\n\"%s\"", printable(read_warnings, 2000).c_str(),
                    printable(piece_warnings, 2000).c_str());

    Config lines, lines_expected;
    parseLines(lines, lines_expected, linesAtLf(bytes), false, "long lines");
    checkRanges(lines, "parseLine");
    return 0;
}
