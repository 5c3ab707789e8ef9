#pragma once
// What the host learns of the requests: one report when each is done, for
// a log a service manager keeps, and a question at each request boundary
// whether the drives should be read again first (the host's files changed
// behind the server's back and the operator said so). Nothing is observed
// while no observer is installed.

#include "protocol/command_table.h"

#include <cstdint>

enum class RequestOutcome : uint8_t {
    served,  // answered with its own reply
    failed,  // answered with the error byte
    invalid, // no request: nothing answered
};

struct RequestReport {
    uint8_t code = 0;
    const CommandRow* command = nullptr; // the row of the code; null when no command has it
    int16_t drive_index = -1;            // 0, 1, 2 for A, B, C; -1 when the request named none
    const uint8_t* handle_name = nullptr; // the handle's 11-byte name, for handle commands
    RequestOutcome outcome = RequestOutcome::served;
};

class RequestObserver {
public:
    virtual ~RequestObserver() = default;
    // Asked before a request is served: true to have the three drives read again.
    virtual bool drives_stale() = 0;
    virtual void request_done(const RequestReport& report) = 0;
    // ESC at the server's keyboard sent the client an error byte: the
    // client may take it for the answer to whatever it waits for.
    virtual void escape_sent() {}
};

// The caller keeps the observer alive while it is installed; nullptr removes it.
void request_observer_install(RequestObserver* observer);
RequestObserver* request_observer();
