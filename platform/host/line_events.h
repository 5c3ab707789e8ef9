#pragma once
// Line events on standard error: a line listening or opened, a client
// connected, gone or refused, a line lost, retried and back, a speed or
// frame the line could not take. One line each with the local time, so that
// whoever watches the server (or its log) sees what the line did; the
// console on standard output never shows them.
//
//   kob: 2026-12-20 14:03:07 client 127.0.0.1:51034 connected
//
// Under a service manager's journal the time is left out: the journal
// gives each line its own.
//
// A line end that retries about once a second says why once, and again
// only when the reason changes (RetryNotice).

#include "platform/base/failure.h"

#include <string>

void line_event(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What starts each such line, and each line of the request log: "kob: "
// and the local time, or "kob: " alone where standard error is the
// journal's stream (JOURNAL_STREAM names it), which stamps every line itself.
std::string event_line_start();

// Called before each event is written, so that the console (a layer above
// this one) can end a line of marks first; the entry installs it.
using BeforeLineEvent = void (*)();
void line_events_before_write(BeforeLineEvent hook);

// Tests: events are appended to `capture`, each with its newline, in place
// of standard error; nullptr puts standard error back.
void line_events_capture(std::string* capture);

class RetryNotice {
public:
    // Reports that `line` is retried, with why, unless the last report
    // said the same.
    void failed(const std::string& line, const Failure& failure);
    // The line is back: the next failure is reported again.
    void clear() { last_reason_.clear(); }

private:
    std::string last_reason_;
};
