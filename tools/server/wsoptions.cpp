// wsoptions.cpp -- the server's command line
#include "wsoptions.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

// More digits than this are out of every range here, and cannot overflow.
constexpr size_t OPTION_MAX_DIGITS = 9;

// Plain decimal digits within [low, high]; no sign, no blanks.
bool readNumber(const char *text, int low, int high, int &value)
{
    size_t length = strlen(text);
    // An empty text must fail here: the loop below would skip it and leave 0, which is a valid
    // port.
    if (length == 0 || length > OPTION_MAX_DIGITS)
        return false;
    int number = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        // For "80" number goes 0, 8, 80; the length check above keeps it within an int.
        number = number * 10 + (text[i] - '0');
    }
    if (number < low || number > high)
        return false;
    // Written only on success, so a rejected text leaves the caller's field as it was.
    value = number;
    return true;
}

std::string rangeError(const char *what, const char *value, int low, int high)
{
    return std::string("bad ") + what + " '" + value + "': give a number from " +
           std::to_string(low) + " to " + std::to_string(high);
}

bool isDottedQuad(const char *text)
{
    in_addr address;
    // inet_pton returns 0 for malformed text, so host names fail; the parsed address is dropped,
    // as only the verdict matters.
    return inet_pton(AF_INET, text, &address) == 1;
}

}  // namespace

const char *Options::usage()
{
    return "usage: ormel-server [--bind ADDRESS] [--port N] [--speed N] [--help]\n"
           "                    [--version]\n"
           "  --bind ADDRESS  IPv4 address to listen on (default 127.0.0.1)\n"
           "  --port N        TCP port 0..65535; 0 lets the system choose (default 4000)\n"
           "  --speed N       run every world timer N times faster, 1..1000 (default 1)\n"
           "  --help          show this text\n"
           "  --version       show the version\n";
}

// ORMEL_VERSION has to be a string literal, since the three pieces are joined at compile time.
const char *Options::version() { return "ormel-server " ORMEL_VERSION "\n"; }

// Fields are stored as their options are read, so a repeated option's last value wins, and on bad
// the earlier ones are already set.
Options::Outcome Options::parse(int argc, const char *const *argv, std::string &error)
{
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        // Returns at once: "--help --bogus" shows the help, while "--bogus --help" is bad.
        if (option == "--help")
            return Outcome::help;
        if (option == "--version")
            return Outcome::version;
        // Past this check the option is one of three, so the final else below can only be --speed.
        if (option != "--bind" && option != "--port" && option != "--speed") {
            error = (option.compare(0, 1, "-") == 0 ? "unknown option '" : "unexpected argument '") +
                    option + "'";
            return Outcome::bad;
        }
        if (i + 1 >= argc) {
            error = "option '" + option + "' needs a value";
            return Outcome::bad;
        }
        // Takes the next argument whatever it looks like: "--port --help" reports a bad port
        // '--help'.
        const char *value = argv[++i];
        if (option == "--bind") {
            if (!isDottedQuad(value)) {
                error = "bad address '" + std::string(value) + "': give an IPv4 dotted quad";
                return Outcome::bad;
            }
            bind = value;
        } else if (option == "--port") {
            if (!readNumber(value, 0, SERVER_MAX_PORT, port)) {
                error = rangeError("port", value, 0, SERVER_MAX_PORT);
                return Outcome::bad;
            }
        } else if (!readNumber(value, SERVER_MIN_SPEED, SERVER_MAX_SPEED, speed)) {
            error = rangeError("speed", value, SERVER_MIN_SPEED, SERVER_MAX_SPEED);
            return Outcome::bad;
        }
    }
    return Outcome::run;
}
