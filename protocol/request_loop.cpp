// The request loop: framing, the handle table, the command marks, dispatch
// and the failure reply.

#include "protocol/request_loop.h"

#include "platform/console/console.h"
#include "protocol/wire.h"
#include "protocol/link.h"
#include "protocol/request_observer.h"
#include "serial/channel.h"

#include <cstdint>

namespace {
// Reads one request and answers it. Bytes are always taken in pairs for the
// head, so an invalid code consumes its second byte too.
void serve_one_request(const RequestServing& serving, HandleRecord (&handles)[handle_count])
{
    link_expect(0); // what a request that ended early announced is not waited for
    uint8_t code = link_get_byte_value();
    if (link_client_end() != client_end_none)
        return; // the client left between requests: no request at all
    uint8_t second = link_get_byte_value();

    const CommandRow* command = find_command(serving.commands, code);
    bool valid = command != nullptr;
    uint16_t drive_index = second;
    uint8_t mode_byte = 0;
    HandleRecord* record = nullptr;

    if (valid && command->target == CommandTarget::handle) {
        if (second >= handle_count) {
            valid = false; // nothing more is read, not even for create and open
        } else {
            record = &handles[second];
            if (code == CommandCode::create || code == CommandCode::open) {
                link_put_byte(code);
                drive_index = link_get_byte_value();
                mode_byte = link_get_byte_value();
                for (uint8_t& byte : record->file_name)
                    byte = link_get_byte_value();
            } else {
                drive_index = record->drive_index;
            }
        }
    }
    if (valid && drive_index >= serving.drive_count)
        valid = false;
    RequestObserver* observer = request_observer();
    RequestReport report;
    report.code = code;
    if (!valid) {
        console_put('@'); // shown whatever the marks-off flag says; nothing is sent
        if (observer) {
            report.outcome = RequestOutcome::invalid;
            observer->request_done(report);
        }
        return;
    }
    // A boundary between requests: the host may have the drives read again
    // here, so that its own changes show without waiting for a close.
    if (observer && observer->drives_stale())
        serving.read_drives_again();

    // Drive commands carry no handle; their handlers never look at this one.
    static HandleRecord no_record;
    if (!marks_off)
        console_put(command->mark);
    report.outcome = RequestOutcome::served;
    CommandRequest request{code, mode_byte, *serving.drive(drive_index), record ? *record : no_record};
    if (command->handler(request) == -1) {
        if (!marks_off)
            console_print("\n!\n");
        link_put_byte(error_byte);
        report.outcome = RequestOutcome::failed;
    }
    if (observer) {
        report.drive_index = static_cast<int16_t>(drive_index);
        report.handle_name = record ? record->file_name : nullptr;
        observer->request_done(report);
    }
}
} // namespace

void request_loop(const RequestServing& serving)
{
    HandleRecord handles[handle_count];
    serving.note_start();
    do {
        serve_one_request(serving, handles);
        // Between requests: the next client starts afresh when the line
        // went away with the last one; one that closed a line which stays
        // (a pty's slave) leaves the state to the next, as one client that
        // opens the line again would.
        int16_t end = link_client_end();
        if (end == client_end_gone)
            serving.start_afresh(std::span<HandleRecord>(handles));
        link_next_client();
    } while (!quit_flag);
}
