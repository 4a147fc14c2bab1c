// ocstatustext.h -- the centred text that says what is happening while there is no world to show
#pragma once

#include "occonnection.h"

class puText;

// Two lines in the middle of the window: a headline and a line under it.
class StatusText {
public:
    StatusText();
    StatusText(const StatusText &) = delete;
    StatusText &operator=(const StatusText &) = delete;

    // Makes the widgets, once PUI is initialised.
    void init();
    // Shows the lines centred in a window of that size; the widgets keep
    // pointers to this object's own copies of the texts.
    void show(const ConnectionStatus &status, int window_width, int window_height);
    void hide();
    bool isShown() const { return shown; }
    // What is shown, for the tests; empty while hidden.
    const char *headline() const { return shown ? texts.headline : ""; }
    const char *detail() const { return shown ? texts.detail : ""; }

private:
    void place(puText *line, const char *text, int window_width, int y);

    puText *headline_line;
    puText *detail_line;
    ConnectionStatus texts;
    bool shown;
};

// What the window says for the frame: the connection's own words while it
// is being made, else "Waiting for the world..." with what has arrived until
// the world is shown (rc keyword status_text, or reconnect), else nothing.
void updateStatusText(StatusText &status);
