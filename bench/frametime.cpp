// frametime.cpp -- frame times: the empty frame, the world and its skirts, the map burst, far and out-of-sight speakers, the widgets' share, busy worlds, replay pacing
//
// ormel_frametime [--frames N] [--profile N [--no-skirts] | --profile-burst]
// ormel_frametime --replay FILE [--fps-max N]
// Prints one "name value" line per figure. With --profile it only builds the
// standard world and draws N frames with callgrind's collection switched on
// around them (--no-skirts leaves the tiles' skirts out of those frames); with
// --profile-burst the collection covers the frames that take the map burst
// instead (run either under valgrind --tool=callgrind --collect-atstart=no).
// With --replay it plays the recording at speed 1 and times every frame from
// the world's first drawing to the recording's end (at fps_max 0 unless
// --fps-max says otherwise).
#include <GL/freeglut.h>
#include <plib/pu.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "occonfig.h"
#include "ocdisplay.h"
#include "oclandscape.h"
#include "ocobject.h"
#include "ocprotocol.h"
#include "ocreplay.h"
#include "octilemesh.h"
#include "standardworld.h"

namespace {

constexpr int DEFAULT_FRAMES = 500;
// Busy worlds: the standard world's objects and more around the player, every one labelled.
constexpr int CROWD_SIZES[] = {200, 1000, 5000};
// Far-away speakers: on a circle around the player, on ground the rings hold,
// half of them behind the camera.
constexpr int FAR_SPEAKERS = 300;
constexpr float FAR_RADIUS = 3000.0f;
constexpr double FULL_TURN_RADIANS = 6.283185307179586;
constexpr const char *FAR_MODEL = "tree.ac";
// Speakers out of sight: in a row across the view, ahead of the player
// (heading 180 looks along -y) beyond the fog and where no ground is, so
// they stand a million units below it.
constexpr float OUT_OF_SIGHT_DISTANCE = 15000.0f;
constexpr float OUT_OF_SIGHT_SPACING = 20.0f;
// The crowd whose text is measured beside the standard world's.
constexpr int TEXT_CROWD = 200;

constexpr double PERCENT = 100.0;

constexpr double SECONDS_PER_MINUTE = 60.0;
constexpr double PERCENTILE_99 = 0.99;
// The "1 % low": the frame rate over the slowest hundredth of the frames.
constexpr double SLOWEST_SHARE = 0.01;
// A hitch: a frame at least this much longer than the one before, and than the median.
constexpr double HITCH_OVER_PREVIOUS = 1.5;
constexpr double HITCH_OVER_MEDIAN = 3.0;
constexpr double REPLAY_SPEED = 1.0;

struct Options {
    int frames = DEFAULT_FRAMES;
    int profile_frames = 0;
    bool profile_burst = false;
    const char *replay = nullptr;
    int fps_max = 0;
    bool skirts = true;
};

constexpr int USAGE_STATUS = 2;

// The recording named after --replay, or null: it decides how the client starts.
const char *replayArgument(int argc, char **argv)
{
    for (int a = 1; a + 1 < argc; a++)
        if (strcmp(argv[a], "--replay") == 0)
            return argv[a + 1];
    return nullptr;
}

// False on anything it does not understand.
bool readOptions(int argc, char **argv, Options *options)
{
    for (int a = 1; a < argc; a++) {
        if (strcmp(argv[a], "--profile-burst") == 0) {
            options->profile_burst = true;
            continue;
        }
        if (strcmp(argv[a], "--replay") == 0 && a + 1 < argc) {
            options->replay = argv[++a];
            continue;
        }
        if (strcmp(argv[a], "--no-skirts") == 0) {
            options->skirts = false;
            continue;
        }
        bool frames = strcmp(argv[a], "--frames") == 0;
        bool profile = strcmp(argv[a], "--profile") == 0;
        bool fps_max = strcmp(argv[a], "--fps-max") == 0;
        if ((!frames && !profile && !fps_max) || a + 1 >= argc)
            return false;
        int value = atoi(argv[++a]);
        if (value < 0 || (value == 0 && !fps_max))
            return false;
        (frames ? options->frames : profile ? options->profile_frames : options->fps_max) = value;
    }
    const bool profiling = options->profile_burst || options->profile_frames > 0;
    return !(options->profile_burst && options->profile_frames > 0) && !(profiling && options->replay != nullptr) &&
           (options->fps_max == 0 || options->replay != nullptr) &&
           (options->skirts || options->profile_frames > 0);
}

void printTimes(const char *name, const std::vector<double> &times)
{
    printf("%s_median_ms %.3f\n", name, quantile(times, MEDIAN) * MILLISECONDS_PER_SECOND);
    printf("%s_p99_ms %.3f\n", name, quantile(times, PERCENTILE_99) * MILLISECONDS_PER_SECOND);
}

void addFarSpeakers(bool labelled)
{
    for (int k = 0; k < FAR_SPEAKERS; k++) {
        double angle = FULL_TURN_RADIANS * k / FAR_SPEAKERS;
        addObject(CROWD_FIRST_ID + k, float(PLAYER_X + FAR_RADIUS * cos(angle)),
                  float(PLAYER_Y + FAR_RADIUS * sin(angle)), FAR_MODEL, labelled);
    }
}

// The same far-away objects without labels and with them.
void measureFarLabels(int frames)
{
    addFarSpeakers(false);
    double silent = medianFrame(frames);
    removeObjects(CROWD_FIRST_ID, FAR_SPEAKERS);
    addFarSpeakers(true);
    double speaking = medianFrame(frames);
    removeObjects(CROWD_FIRST_ID, FAR_SPEAKERS);
    printf("far_objects_frame_median_ms %.3f\n", silent * MILLISECONDS_PER_SECOND);
    printf("far_labels_frame_median_ms %.3f\n", speaking * MILLISECONDS_PER_SECOND);
    printf("far_labels_over_far_objects %.2f\n", speaking / silent);
}

// Speakers straight ahead far beyond the view distance, each with a label of
// the longest speech, against the same speakers silent, by turns.
void measureSpeakersOutOfSight(int frames)
{
    const std::string speech(PROTOCOL_SAY_LIMIT - strlen("Speaker0000: "), 'w');
    for (int k = 0; k < FAR_SPEAKERS; k++) {
        const int id = CROWD_FIRST_ID + k;
        addObject(id, PLAYER_X + (k - FAR_SPEAKERS / 2) * OUT_OF_SIGHT_SPACING, PLAYER_Y - OUT_OF_SIGHT_DISTANCE,
                  FAR_MODEL, false);
        dispatchLine(formatLine("%d %d Speaker%d %s", CMD_SAY, id, id, speech.c_str()));
    }
    auto labels = [](bool shown) {
        for (int id = CROWD_FIRST_ID; id < CROWD_FIRST_ID + FAR_SPEAKERS; id++)
            shown ? findObject(id)->showLabel() : findObject(id)->hideLabel();
    };
    runFrames(WARM_UP_FRAMES);
    const TurnTimes times = timeInTurns(frames, [&labels](bool shown) {
        labels(shown);
        return timedFrame();
    });
    removeObjects(CROWD_FIRST_ID, FAR_SPEAKERS);
    const double speaking = quantile(times.on, MEDIAN), silent = quantile(times.off, MEDIAN);
    printf("out_of_sight_objects_frame_median_ms %.3f\n", silent * MILLISECONDS_PER_SECOND);
    printf("out_of_sight_labels_frame_median_ms %.3f\n", speaking * MILLISECONDS_PER_SECOND);
    printf("out_of_sight_labels_over_objects %.2f\n", speaking / silent);
}

// In the standard world and with 200 objects: the widgets' share of the frame
// (the text of labels, console, chat history and menu bar, and the menu
// bar's boxes), frames with every widget and frames with none by turns; and
// the frame with its text drawn from the atlases over the same frame with
// PLIB's glBitmap text, by turns.
void measureText(int frames)
{
    puObject *widgets = puGetBaseLiveInterface();
    for (int size : {OBJECT_COUNT, TEXT_CROWD}) {
        const int extra = size > OBJECT_COUNT ? addCrowd(size, true) : 0;
        runFrames(WARM_UP_FRAMES);
        const TurnTimes shown = timeInTurns(frames, [widgets](bool drawn) {
            drawn ? widgets->reveal() : widgets->hide();
            return timedFrame();
        });
        widgets->reveal();
        const TurnTimes fonts = timeInTurns(frames, [](bool atlas) {
            if (atlas)
                return timedFrame();
            BitmapFontsEverywhere bitmaps;
            return timedFrame();
        });
        removeObjects(CROWD_FIRST_ID, extra);
        const double with = quantile(shown.on, MEDIAN), without = quantile(shown.off, MEDIAN);
        printf("objects_%d_frame_with_widgets_median_ms %.3f\n", size, with * MILLISECONDS_PER_SECOND);
        printf("objects_%d_frame_without_widgets_median_ms %.3f\n", size, without * MILLISECONDS_PER_SECOND);
        printf("objects_%d_widget_share_percent %.1f\n", size, (with - without) / with * PERCENT);
        const double atlas = quantile(fonts.on, MEDIAN), bitmaps = quantile(fonts.off, MEDIAN);
        printf("objects_%d_frame_text_from_atlas_median_ms %.3f\n", size, atlas * MILLISECONDS_PER_SECOND);
        printf("objects_%d_frame_text_from_bitmaps_median_ms %.3f\n", size, bitmaps * MILLISECONDS_PER_SECOND);
        printf("objects_%d_atlas_over_bitmaps %.2f\n", size, atlas / bitmaps);
    }
}

// The standard world's 20 objects and the rest of each size around the player.
void measureCrowds(int frames, double standard_frame)
{
    for (int size : CROWD_SIZES) {
        const int extra = addCrowd(size, true);
        double frame = medianFrame(frames);
        removeObjects(CROWD_FIRST_ID, extra);
        printf("objects_%d_frame_median_ms %.3f\n", size, frame * MILLISECONDS_PER_SECOND);
        printf("objects_%d_over_%d %.2f\n", size, OBJECT_COUNT, frame / standard_frame);
    }
}

// Every tile's skirts drawn or left out of the cull and draw pass.
void drawSkirts(bool drawn)
{
    ssgBranch *terrain = landscape->terrain_root;
    for (int t = 0; t < terrain->getNumKids(); t++) {
        // Each tile's transform holds its selector, which holds its meshes.
        ssgBranch *selector = static_cast<ssgBranch *>(static_cast<ssgBranch *>(terrain->getKid(t))->getKid(0));
        for (int m = 0; m < selector->getNumKids(); m++) {
            // PLIB heeds the masks of branches only: the skirt's own.
            ssgEntity *skirt = static_cast<TileMesh *>(selector->getKid(m))->skirt->getParent(0);
            if (drawn)
                skirt->setTraversalMaskBits(SSGTRAV_CULL);
            else
                skirt->clrTraversalMaskBits(SSGTRAV_CULL);
        }
    }
}

// Frames with and without the skirts by turns.
TurnTimes timeSkirts(int frames)
{
    TurnTimes times = timeInTurns(frames, [](bool drawn) {
        drawSkirts(drawn);
        return timedFrame();
    });
    drawSkirts(true);
    return times;
}

int profileWorld(int frames, bool skirts)
{
    loadStandardWorld(false);
    drawSkirts(skirts);
    runFrames(WARM_UP_FRAMES);
    CALLGRIND_TOGGLE_COLLECT;
    runFrames(frames);
    CALLGRIND_TOGGLE_COLLECT;
    printf("profiled_frames %d\n", frames);
    return 0;
}

int profileBurst()
{
    Burst burst = loadStandardWorld(true);
    printf("profiled_frames %d\n", burst.frames);
    return 0;
}

int measure(int frames)
{
    std::vector<double> empty = timeFrames(frames);
    Burst burst = loadStandardWorld(false);
    runFrames(WARM_UP_FRAMES);
    std::vector<double> world = timeFrames(frames);
    TurnTimes skirts = timeSkirts(frames);

    printTimes("empty_frame", empty);
    printTimes("world_frame", world);
    printf("burst_longest_frame_ms %.3f\n", burst.longest * MILLISECONDS_PER_SECOND);
    printf("burst_frames %d\n", burst.frames);
    printf("first_world_frame_ms %.3f\n", burst.first_world * MILLISECONDS_PER_SECOND);
    printf("burst_map_lines %d\n", burst.lines);
    printf("burst_over_world_median %.2f\n", burst.longest / quantile(world, MEDIAN));
    double with_skirts = quantile(skirts.on, MEDIAN), without_skirts = quantile(skirts.off, MEDIAN);
    printf("world_frame_with_skirts_median_ms %.3f\n", with_skirts * MILLISECONDS_PER_SECOND);
    printf("world_frame_without_skirts_median_ms %.3f\n", without_skirts * MILLISECONDS_PER_SECOND);
    printf("skirt_share_of_world_frame_percent %.1f\n", (with_skirts - without_skirts) / with_skirts * PERCENT);
    measureFarLabels(frames);
    measureSpeakersOutOfSight(frames);
    measureText(frames);
    measureCrowds(frames, quantile(world, MEDIAN));
    return 0;
}

// The frames of a replay at speed 1, from the world's first drawing (and the
// warm-up after it) to the recording's end.
std::vector<double> replayFrames(Replay *replay)
{
    while (!scene_ready && !replay->hasEnded())
        runFrames(1);
    runFrames(WARM_UP_FRAMES);
    std::vector<double> times;
    while (!replay->hasEnded())
        times.push_back(timedFrame());
    return times;
}

int hitches(const std::vector<double> &times, double median)
{
    int count = 0;
    for (size_t k = 1; k < times.size(); k++)
        if (times[k] >= HITCH_OVER_PREVIOUS * times[k - 1] && times[k] >= HITCH_OVER_MEDIAN * median)
            count++;
    return count;
}

// The frame rate over the slowest share of the frames.
double slowestRate(std::vector<double> times)
{
    std::sort(times.begin(), times.end(), std::greater<double>());
    const size_t slowest = std::max<size_t>(1, size_t(double(times.size()) * SLOWEST_SHARE));
    double total = 0;
    for (size_t k = 0; k < slowest; k++)
        total += times[k];
    return double(slowest) / total;
}

int measurePacing(Replay *replay, int fps_max)
{
    config->fps_max = fps_max;
    const std::vector<double> times = replayFrames(replay);
    if (times.empty()) {
        fprintf(stderr, "frametime: the recording ended before the world was drawn\n");
        return 1;
    }
    double seconds = 0;
    for (double t : times)
        seconds += t;
    const double median = quantile(times, MEDIAN);
    const double p99 = quantile(times, PERCENTILE_99);
    const double longest = *std::max_element(times.begin(), times.end());
    const double one_percent_low = slowestRate(times);
    const int hitch_count = hitches(times, median);
    printf("pacing_fps_max %d\n", fps_max);
    printf("pacing_frames %zu\n", times.size());
    printf("pacing_seconds %.1f\n", seconds);
    printf("pacing_median_ms %.3f\n", median * MILLISECONDS_PER_SECOND);
    printf("pacing_p99_ms %.3f\n", p99 * MILLISECONDS_PER_SECOND);
    printf("pacing_one_percent_low_fps %.1f\n", one_percent_low);
    printf("pacing_longest_ms %.3f\n", longest * MILLISECONDS_PER_SECOND);
    printf("pacing_hitches %d\n", hitch_count);
    printf("pacing_hitches_per_minute %.2f\n", hitch_count * SECONDS_PER_MINUTE / seconds);
    printf("pacing_p99_over_median %.2f\n", p99 / median);
    printf("pacing_longest_over_median %.2f\n", longest / median);
    printf("pacing_median_fps_over_one_percent_low %.2f\n", 1 / median / one_percent_low);
    // Figures of another workload than the recorded one would mislead.
    if (replay->hasDiverged()) {
        fprintf(stderr, "frametime: the replay diverged from the recording\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // glutInit may take its own options out of argv first.
    const char *recording = replayArgument(argc, argv);
    Replay *replay = nullptr;
    if (recording != nullptr)
        replay = openReplayWorld(&argc, argv, WINDOW_WIDTH, WINDOW_HEIGHT, recording, REPLAY_SPEED);
    else
        openBenchWorld(&argc, argv, WINDOW_WIDTH, WINDOW_HEIGHT);
    Options options;
    int status = USAGE_STATUS;
    if (!readOptions(argc, argv, &options))
        fprintf(stderr, "usage: ormel_frametime [--frames N] [--profile N [--no-skirts] | --profile-burst]\n"
                        "       ormel_frametime --replay FILE [--fps-max N]\n");
    else if (replay != nullptr)
        status = measurePacing(replay, options.fps_max);
    else if (options.profile_burst)
        status = profileBurst();
    else if (options.profile_frames > 0)
        status = profileWorld(options.profile_frames, options.skirts);
    else
        status = measure(options.frames);
    fflush(stdout);
    closeBenchWorld();
    return status;
}
