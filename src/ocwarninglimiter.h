// ocwarninglimiter.h -- decides which warnings of a flood are written and counts the rest
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

// Within one window, warnings past these counts are left out: more than this
// many of one text, or of any texts together.
constexpr std::chrono::seconds WARNING_WINDOW{1};
constexpr int WARNING_MAX_OF_ONE_TEXT = 100;
constexpr int WARNING_MAX_OF_ANY_TEXT = 1000;

// A window opens with the first warning after the last one ended and lasts
// WARNING_WINDOW, so the counts of left-out warnings come at most once a window.
class WarningLimiter {
public:
    using Clock = std::chrono::steady_clock;

    WarningLimiter();

    // Counts one warning coming at now (opening a window when none is open:
    // take an ended window's count first); false when the window has had its
    // fill of warnings of any text, and then it is left out.
    bool admitAny(Clock::time_point now);
    // For a warning that admitAny let through: false when its text has come
    // more than WARNING_MAX_OF_ONE_TEXT times in the window, and then it is left out.
    bool admitText(const char *text);

    // How many warnings a window that has ended by now left out (0 when none
    // did); the window is then forgotten, so each count is given once.
    long takeEndedCount(Clock::time_point now);
    // How many the window left out so far, ended or not; the window is forgotten.
    long takeCount();

private:
    bool open;
    Clock::time_point opened_at;
    int any_text;
    long left_out;
    // Holds at most WARNING_MAX_OF_ANY_TEXT texts, those admitAny let through.
    std::unordered_map<std::string, int> of_text;
};
