// ocrecorder.cpp -- writes the recording of a session: every line received and sent, with its time
#include "ocrecorder.h"

#include <cstdio>
#include <cstring>

#include "occlock.h"
#include "ocerror.h"
#include "ocrecording.h"
#include "octext.h"

Recorder::Recorder(const char *path_text, double (*clock)())
    : path(copyText(path_text)), file(fopen(path_text, "w")), clock(clock), start_time(clock()), started(false)
{
    if (file == nullptr)
        error->report(ERROR_FATAL, "Could not create the recording %s.", path);
    fprintf(file, "%s\n", RECORDING_HEADER);
    fflush(file);
}

Recorder::~Recorder()
{
    if (file != nullptr)
        fclose(file);
    delete[] path;
}

void Recorder::connectionStood(const char *server, int port)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!started) {
            started = true;
            start_time = clock();
            return;
        }
    }
    char text[RECORDING_CONNECTION_SIZE];
    snprintf(text, sizeof text, "%s %d", server, port);
    write(RECORD_CONNECTED, text);
}

void Recorder::connectionLost(const char *reason) { write(RECORD_LOST, reason); }

void Recorder::received(const char *line) { write(RECORD_RECEIVED, line); }

void Recorder::sent(const char *line, bool answer) { write(answer ? RECORD_ANSWER : RECORD_USER, line); }

void Recorder::write(char kind, const char *text)
{
    // The time is read under the lock, so the records' times never go back.
    std::lock_guard<std::mutex> guard(lock);
    if (file == nullptr)
        return;
    const long long time_ms = static_cast<long long>((clock() - start_time) * MILLISECONDS_PER_SECOND);
    if (time_ms > RECORDING_TIME_LIMIT_MS) {
        error->report(ERROR_WARNING, "The recording %s has reached its longest time; recording stopped.", path);
        fclose(file);
        file = nullptr;
        return;
    }
    fprintf(file, "%c %lld ", kind, time_ms < 0 ? 0 : time_ms);
    writeRecordText(file, text);
    fputc('\n', file);
    if (fflush(file) != 0 || ferror(file)) {
        error->report(ERROR_WARNING, "Could not write the recording %s; recording stopped.", path);
        fclose(file);
        file = nullptr;
    }
}
