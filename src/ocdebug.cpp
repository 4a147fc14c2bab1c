// ocdebug.cpp -- debug lines, the text formatter and the protocol debug file
#include "ocdebug.h"

#include <cstdarg>

#include "occonfig.h"

Debug *debug = nullptr;

Debug::Debug() : protocol_file(nullptr)
{
    print("Debug constructor");
    if (config->protocol_debug <= 0)
        return;
    protocol_file = fopen(PROTOCOL_DEBUG_FILE, "w");
    if (protocol_file == nullptr) {
        print("Couldn't open %s for write, protocol debug disabled.", PROTOCOL_DEBUG_FILE);
        config->protocol_debug = 0;
        return;
    }
    print("Debugging protocol debug to: %s", PROTOCOL_DEBUG_FILE);
}

Debug::~Debug()
{
    if (protocol_file != nullptr)
        fclose(protocol_file);
}

void Debug::print(const char *format, ...)
{
    if (config == nullptr || config->debug <= 0)
        return;
    char *text = new char[DEBUG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, DEBUG_TEXT_SIZE, format, args);
    va_end(args);
    // One call per line, so a report from the receive thread cannot land inside it.
    fprintf(stderr, "DEBUG: %s\n", text);
    fflush(stderr);
    delete[] text;
}

char *Debug::format(const char *format, ...)
{
    char *text = new char[DEBUG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, DEBUG_TEXT_SIZE, format, args);
    va_end(args);
    return text;
}
