// wsmain.cpp -- entry point of ormel-server, the local world server
#include <cstdio>
#include <string>

#include "wsoptions.h"
#include "wsserver.h"

int main(int argc, char **argv)
{
    // One line per event, visible at once to whoever watches the log.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    std::string error;
    switch (options.parse(argc, argv, error)) {
    case Options::Outcome::help:
        fputs(Options::usage(), stdout);
        return 0;
    case Options::Outcome::version:
        fputs(Options::version(), stdout);
        return 0;
    case Options::Outcome::bad:
        fprintf(stderr, "ormel-server: %s\n%s", error.c_str(), Options::usage());
        return 2;
    case Options::Outcome::run:
        break;
    }
    Server server(options);
    return server.run();
}
