// A request added as the server's own are: one row beside the server's and
// one handler, both here, and no other change. The real server serves it in
// this process (the virtual DOS, the emulated PC-9801, the request loop and
// the request log), so the loop's framing, marks and failure reply and the
// log's line all come from the row.

#include "entry/request_log.h"
#include "files/command_table.h"
#include "files/drive_table.h"
#include "platform/host/idle_wait.h"
#include "protocol/link.h"
#include "protocol/request_loop.h"
#include "protocol/wire.h"
#include "support/in_process_server.h"
#include "support/key_pipe.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

constexpr uint8_t tag_code = 0x30;  // no request of the server's has it
constexpr uint8_t echo_code = 0x31;

// Tag: a handle command whose body is a mode byte and a name, kept in the
// handle's record. A mode of 0 is refused; any other is answered with the
// mode, the name the record holds and the drive's index.
int16_t tag(const CommandRequest& request)
{
    if (request.mode_byte == 0)
        return -1;
    link_put_byte(request.mode_byte);
    for (uint8_t byte : request.record.file_name)
        link_put_byte(byte);
    link_put_byte(static_cast<uint8_t>(request.slot.index));
    return 0;
}

// Echo: a drive command whose body is one byte, answered with that byte
// plus one and the drive's index; 0 is refused.
int16_t echo(const CommandRequest& request)
{
    if (request.mode_byte == 0)
        return -1;
    link_put_byte(static_cast<uint8_t>(request.mode_byte + 1));
    link_put_byte(static_cast<uint8_t>(request.slot.index));
    return 0;
}

constexpr HeadField mode_and_name[] = {HeadField::mode, HeadField::name};
constexpr HeadField mode_only[] = {HeadField::mode};

constexpr CommandRow added_rows[] = {
    {.code = tag_code, .target = CommandTarget::handle, .body = mode_and_name, .mark = 'T',
     .log = {.name = "tag", .refusal = "no such tag"}, .handler = tag},
    {.code = echo_code, .target = CommandTarget::drive, .body = mode_only, .mark = 'E',
     .log = {.name = "echo", .refusal = "nothing to echo", .read_only_refusal = "no echo on a read-only drive"},
     .handler = echo},
};
static_assert(head_is_readable(added_rows[0]) && head_is_readable(added_rows[1]));

// The server's rows and the added ones, in one table the loop is given.
std::vector<CommandRow> table_with_added_rows()
{
    std::vector<CommandRow> rows(server_commands().begin(), server_commands().end());
    rows.insert(rows.end(), std::begin(added_rows), std::end(added_rows));
    return rows;
}

// The client: it has pushed every request at once; once the server waits
// with nothing on its way it takes the answers and presses "q".
class QuitWhenQuiet final : public IdleWaker {
public:
    QuitWhenQuiet(test_support::InProcessServer& server, KeyPipe& keys) : server_(server), keys_(keys) {}

    int before_wait(std::vector<pollfd>&) override
    {
        Bytes arrived = server_.line().pull();
        received.insert(received.end(), arrived.begin(), arrived.end());
        if (pressed_ || server_.on_its_way() || !arrived.empty()) {
            quiet_ = 0;
            return 0;
        }
        if (++quiet_ >= 2) {
            keys_.press('q');
            pressed_ = true;
        }
        return 0;
    }
    void after_wait(const pollfd*, size_t) override {}

    Bytes received;

private:
    test_support::InProcessServer& server_;
    KeyPipe& keys_;
    int quiet_ = 0;
    bool pressed_ = false;
};

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes hello = {'H', 'E', 'L', 'L', 'O', ' ', ' ', ' ', 'T', 'X', 'T'};

// What the log wrote, one entry a line, each without its time.
std::vector<std::string> log_lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        // "kob: 2027-01-04 06:40:00 " or, for a journal, "kob: ".
        size_t after_time = line.size() > 24 && line[9] == '-' ? 25 : 5;
        lines.push_back(line.substr(after_time));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(AddedRequest, IsServedAndLoggedThroughItsRowAndHandlerAlone)
{
    TempDir a, b, c;
    KeyPipe keys;
    ASSERT_TRUE(keys.usable());
    VirtualDosSettings settings;
    settings.mounts = {{'A', a.path()}, {'B', b.path()}, {'C', c.path()}};
    settings.input_fd = keys.keyboard();
    settings.record_activity = true;
    test_support::InProcessServer server(settings);
    ASSERT_EQ(server.failure(), "");
    server.parse_command_line({"kob", "A:\\", "B:\\", "C:\\"});
    ASSERT_TRUE(server.protect_drives({1}));
    server.console().clear();

    char* log_text = nullptr;
    size_t log_size = 0;
    std::FILE* log_file = ::open_memstream(&log_text, &log_size);
    ASSERT_NE(log_file, nullptr);
    RequestLog log(server.dos(), LogRequests::yes, log_file);
    request_observer_install(&log);

    std::vector<CommandRow> rows = table_with_added_rows();
    RequestServing serving = file_serving();
    serving.commands = rows;
    // A tag on handle 16 reads no body: its next bytes are the next request.
    server.line().push(Bytes{tag_code, 0x10} + Bytes{tag_code, 0x03, 0x07} + hello + Bytes{tag_code, 0x03, 0x00} +
                       hello + Bytes{echo_code, 0x02, 0x41} + Bytes{echo_code, 0x02, 0x00} +
                       Bytes{echo_code, 0x01, 0x00});
    QuitWhenQuiet client(server, keys);
    idle_add_waker(&client);
    request_loop(serving);
    idle_remove_waker(&client);
    request_observer_install(nullptr);
    server.line().machine_end().flush();
    Bytes received = client.received + server.line().pull();
    std::fclose(log_file);
    std::string logged(log_text, log_size);
    std::free(log_text);

    // The loop answers the code of a command with a body before it reads
    // the body; the handler's answer follows, or the error byte.
    Bytes expected = Bytes{tag_code, 0x07} + hello + Bytes{0x00, tag_code, 0xFF} +
                     Bytes{echo_code, 0x42, 0x02, echo_code, 0xFF, echo_code, 0xFF};
    EXPECT_EQ(received, expected);
    EXPECT_EQ(server.console(), "@TT\n!\nEE\n!\nE\n!\n@"); // the last "@" is the head the quit key ends
    // A refused tag is named by the name its head brought, a served one by
    // what DOS was asked (nothing here).
    EXPECT_EQ(log_lines(logged), (std::vector<std::string>{"tag A:, ok", "tag A: HELLO.TXT, failed: no such tag",
                                                           "echo C:, ok", "echo C:, failed: nothing to echo",
                                                           "echo B:, failed: no echo on a read-only drive"}))
        << logged;
}

} // namespace
