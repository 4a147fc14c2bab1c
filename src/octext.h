// octext.h -- owned copies of texts, and the empty label PUI may keep
#pragma once

#include <cstddef>

// A new heap text (the caller owns it, delete[]) holding the text.
char *copyText(const char *text);
// The same for the first `length` characters of the text, NUL-terminated.
char *copyText(const char *text, size_t length);

// PUI keeps the pointer it is given as a label, so the empty label is a
// constant that outlives every widget.
extern const char EMPTY_LABEL[];
