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
// A request's head as the loop read it.
struct Head {
    uint8_t code = 0;
    const CommandRow* command = nullptr; // null for a code no command has
    bool valid = false;
    uint16_t drive_index = 0;
    uint8_t mode_byte = 0;
    HandleRecord* record = nullptr; // for handle commands
};

// Reads the body the command's head carries, its code answered first.
void read_body(Head& head)
{
    link_put_byte(head.code);
    for (HeadField field : head.command->body) {
        switch (field) {
        case HeadField::drive:
            head.drive_index = link_get_byte_value();
            break;
        case HeadField::mode:
            head.mode_byte = link_get_byte_value();
            break;
        case HeadField::name:
            for (uint8_t& byte : head.record->file_name)
                byte = link_get_byte_value();
            break;
        }
    }
}

// Reads a request's head after its code. Bytes are always taken in pairs
// for the head, so an invalid code consumes its second byte too.
Head read_head(const RequestServing& serving, uint8_t code, HandleRecord (&handles)[handle_count])
{
    Head head;
    head.code = code;
    uint8_t second = link_get_byte_value();
    head.command = find_command(serving.commands, code);
    if (!head.command)
        return head;
    head.drive_index = second;
    if (head.command->target == CommandTarget::handle) {
        if (second >= handle_count)
            return head; // nothing more is read, not even a body
        head.record = &handles[second];
        head.drive_index = head.record->drive_index;
    }
    if (!head.command->body.empty())
        read_body(head);
    head.valid = head.drive_index < serving.drive_count;
    return head;
}

void report_done(const Head& head, RequestOutcome outcome)
{
    RequestObserver* observer = request_observer();
    if (!observer)
        return;
    RequestReport report;
    report.code = head.code;
    report.command = head.command;
    report.outcome = outcome;
    if (outcome != RequestOutcome::invalid) {
        report.drive_index = static_cast<int16_t>(head.drive_index);
        report.handle_name = head.record ? head.record->file_name : nullptr;
    }
    observer->request_done(report);
}

// Reads one request and answers it.
void serve_one_request(const RequestServing& serving, HandleRecord (&handles)[handle_count])
{
    link_expect(0); // what a request that ended early announced is not waited for
    uint8_t code = link_get_byte_value();
    if (link_client_end() != client_end_none)
        return; // the client left between requests: no request at all
    Head head = read_head(serving, code, handles);
    if (!head.valid) {
        console_put('@'); // shown whatever the marks-off flag says; nothing is sent
        report_done(head, RequestOutcome::invalid);
        return;
    }
    // A boundary between requests: the host may have the drives read again
    // here, so that its own changes show without waiting for a close; the
    // first request after a fresh start finds them read anew.
    bool read_anew = serving.take_listings_due();
    RequestObserver* observer = request_observer();
    if (observer && observer->drives_stale())
        read_anew = true;
    if (read_anew)
        serving.read_drives_again();

    // Drive commands carry no handle; their handlers never look at this one.
    static HandleRecord no_record;
    if (!marks_off)
        console_put(head.command->mark);
    RequestOutcome outcome = RequestOutcome::served;
    CommandRequest request{code, head.mode_byte, *serving.drive(head.drive_index),
                           head.record ? *head.record : no_record};
    if (head.command->handler(request) == -1) {
        if (!marks_off)
            console_print("\n!\n");
        link_put_byte(error_byte);
        outcome = RequestOutcome::failed;
    }
    report_done(head, outcome);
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
