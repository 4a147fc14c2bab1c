// occonsole.h -- the status line and the one-line text entry in the bottom-left corner
#pragma once

class puText;
class puInput;

constexpr int CONSOLE_FPS_TEXT_SIZE = 32;
constexpr int CONSOLE_INPUT_HEIGHT = 25;
constexpr int CONSOLE_MARGIN = 5;

class Console {
public:
    Console();

    void init();
    void draw();

    puText *status_text;
    puInput *input_line;
    int prompt;
    // The clock of the frame rate; tests replace it.
    double (*clock)();
};

// Seconds from the monotonic high-resolution clock.
double getTime();

extern double last_frame_time;
extern char fps_text[CONSOLE_FPS_TEXT_SIZE];

extern Console *console;
