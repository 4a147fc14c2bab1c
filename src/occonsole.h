// occonsole.h -- the status line and the one-line text entry in the bottom-left corner
#pragma once

#include <memory>
#include <vector>

#include "ocatlasfont.h"
#include "occhathistory.h"
#include "occhatlog.h"

class puText;
class puInput;
class puObject;

constexpr int CONSOLE_FPS_TEXT_SIZE = 32;
constexpr int CONSOLE_INPUT_HEIGHT = 25;
constexpr int CONSOLE_MARGIN = 5;
// The entry line refuses a character that would make its text longer.
constexpr int CONSOLE_INPUT_LIMIT = 79;

class Console {
public:
    Console();

    void init();
    void draw();
    // The entry line empty, accepting and hidden, as after a sent line.
    void clearInputLine();

    // After a reconnect: the next question for the name is answered with
    // the name given before (if one was), and not shown.
    void answerNameAgain() { name_again = given_name[0] != '\0'; }
    // At that question: true when it is to be answered so. The answer goes
    // out once the frame's server lines are carried out (sendNameAgain), as
    // one typed would: a replay, which has no name typed, does not expect it.
    bool takeNameAgain();
    void sendNameAgain();

    puText *status_text;
    puInput *input_line;
    int prompt;
    // The last lines of speech, above the entry line.
    ChatHistory chat_history;
    // Every line of speech, when config names a chat_log file.
    ChatLog chat_log;
    // The clock of the frame rate; tests replace it.
    double (*clock)();
    // PUI's fonts drawn from textures, one for each bitmap font it draws with.
    std::vector<std::unique_ptr<AtlasFont>> atlas_fonts;

private:
    char given_name[CONSOLE_INPUT_LIMIT + 1];  // the last name typed at the question
    bool name_again;
    bool name_due;
    friend void consoleInput(puObject *widget);
};

// Ends the process with the status once the chat log has written what it
// holds, or CHAT_LOG_EXIT_SECONDS have passed: the quit keys and Exit.
[[noreturn]] void quitClient(int status);

// The entry line's callback: sends a non-empty text with the prompt number and
// hides the line; an empty one is not sent, and the line stays ready for typing.
void consoleInput(puObject *widget);

extern double last_frame_time;
extern char fps_text[CONSOLE_FPS_TEXT_SIZE];

extern Console *console;
