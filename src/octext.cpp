// octext.cpp -- owned copies of texts, and the empty label PUI may keep
#include "octext.h"

#include <cstring>

const char EMPTY_LABEL[] = "";

char *copyText(const char *text) { return copyText(text, strlen(text)); }

char *copyText(const char *text, size_t length)
{
    char *copy = new char[length + 1];
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}
