// test_wsoptions.cpp -- the server's command line
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wsoptions.h"

// Feeds argument lists to Options::parse and checks the outcome, the error text and the values it
// leaves. Each row gets a fresh Options, so the first row shows the defaults and the others what
// their arguments changed.
TEST(Options, ValuesAndTheirLimits)
{
    struct Case {
        std::vector<const char *> arguments;
        Options::Outcome outcome;
        const char *bind;
        int port, speed;
        const char *error;
    };
    using O = Options::Outcome;
    // Arguments are read from left to right: a repeated --port keeps the last value, and --help or
    // --version ends the reading, so --bogus after --help is no error. The word after an option is
    // its value even when it looks like an option, as in --port --version.
    const Case cases[] = {
        {{}, O::run, "127.0.0.1", 4000, 1, ""},
        {{"--bind", "0.0.0.0", "--port", "0", "--speed", "1000"}, O::run, "0.0.0.0", 0, 1000, ""},
        {{"--port", "65535", "--port", "7"}, O::run, "127.0.0.1", 7, 1, ""},
        {{"--port", "4001", "--help", "--bogus"}, O::help, "127.0.0.1", 4001, 1, ""},
        {{"--speed", "3", "--version", "--help"}, O::version, "127.0.0.1", 4000, 3, ""},
        {{"--port", "--version"}, O::bad, "", 0, 0, "bad port '--version': give a number from 0 to 65535"},
        {{"--port", "65536"}, O::bad, "", 0, 0, "bad port '65536': give a number from 0 to 65535"},
        {{"--port", "-1"}, O::bad, "", 0, 0, "bad port '-1': give a number from 0 to 65535"},
        {{"--port", "80x"}, O::bad, "", 0, 0, "bad port '80x': give a number from 0 to 65535"},
        {{"--port", "99999999999"}, O::bad, "", 0, 0,
         "bad port '99999999999': give a number from 0 to 65535"},
        {{"--speed", "0"}, O::bad, "", 0, 0, "bad speed '0': give a number from 1 to 1000"},
        {{"--speed", "1001"}, O::bad, "", 0, 0, "bad speed '1001': give a number from 1 to 1000"},
        {{"--bind", "localhost"}, O::bad, "", 0, 0,
         "bad address 'localhost': give an IPv4 dotted quad"},
        {{"--bind", "1.2.3"}, O::bad, "", 0, 0, "bad address '1.2.3': give an IPv4 dotted quad"},
        {{"--speed"}, O::bad, "", 0, 0, "option '--speed' needs a value"},
        {{"--verbose"}, O::bad, "", 0, 0, "unknown option '--verbose'"},
        {{"4000"}, O::bad, "", 0, 0, "unexpected argument '4000'"},
    };
    for (const Case &c : cases) {
        // The program name takes slot 0, and the list ends without a null pointer, so parse has to
        // go by the count it is given.
        std::vector<const char *> argv = {"ormel-server"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        Options options;
        std::string error;
        std::string label;
        for (const char *argument : c.arguments)
            label += std::string(argument) + " ";
        Options::Outcome outcome = options.parse(static_cast<int>(argv.size()), argv.data(), error);
        EXPECT_EQ(outcome, c.outcome) << label;
        EXPECT_EQ(error, c.error) << label;
        // A bad row's address, port and speed are fillers; the state after a failed parse is not
        // compared.
        if (c.outcome == O::bad)
            continue;
        EXPECT_EQ(options.bind, c.bind) << label;
        EXPECT_EQ(options.port, c.port) << label;
        EXPECT_EQ(options.speed, c.speed) << label;
    }
}
