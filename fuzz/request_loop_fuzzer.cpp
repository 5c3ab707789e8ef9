// The libFuzzer target: arbitrary client byte streams, with key presses
// mixed in, into the real request loop, over the virtual DOS and the
// emulated PC-9801 whose USART is wired to an in-memory line. One temporary
// directory is every DOS drive, C: included, so no path can reach the host
// beyond it; a canary tree beside it must come through every input
// untouched. A crash, a sanitizer report, an input that does not end
// (libFuzzer's -timeout) or a touched canary fails the run.
//
// An input is line bytes, except that FEh introduces a control byte: FEh
// FEh is the line byte FEh; FEh and any other byte K presses the key K at
// the server's console once the server has taken every line byte before it
// and waits for more (so keys land in the middle of requests too). After
// the last byte the client presses "q": the server's reads then answer at
// once and the request loop returns.
//
// The client runs in the server's idle wait, as in the model-based test:
// one thread, no clock. Two waits in a row with nothing on its way mean the
// server waits for bytes that have not been sent: the client then sends the
// next piece of the input or presses the next key.

#include "served_tree.h"

#include "files/command_table.h"
#include "platform/host/idle_wait.h"
#include "protocol/request_loop.h"
#include "support/in_process_server.h"
#include "support/key_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {
constexpr uint8_t control_byte = 0xFE;
constexpr uint8_t quit_key = 'q';
constexpr int quiet_waits = 2;

// One piece of an input: line bytes, then perhaps a key.
struct Piece {
    std::vector<uint8_t> bytes;
    std::optional<uint8_t> key;
};

std::vector<Piece> pieces_of(const uint8_t* data, size_t size)
{
    std::vector<Piece> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != control_byte || i + 1 >= size) {
            pieces.back().bytes.push_back(data[i]);
            continue;
        }
        uint8_t next = data[++i];
        if (next == control_byte) {
            pieces.back().bytes.push_back(control_byte);
            continue;
        }
        pieces.back().key = next;
        pieces.emplace_back();
    }
    return pieces;
}

// The client: feeds the pieces one at a time whenever the server waits.
class Feeder final : public IdleWaker {
public:
    Feeder(std::vector<Piece> pieces, test_support::InProcessServer& server, KeyPipe& keys)
        : pieces_(std::move(pieces)), server_(server), line_(server.line()), keys_(keys)
    {
    }

    int before_wait(std::vector<pollfd>&) override
    {
        // What the server answers is not checked here, only that it survives;
        // it is kept for KOB_FUZZ_SHOW.
        std::vector<uint8_t> answered = line_.pull();
        replies_.insert(replies_.end(), answered.begin(), answered.end());
        if (finished_)
            return 0;
        if (server_.on_its_way()) {
            quiet_ = 0;
            return 0;
        }
        if (++quiet_ < quiet_waits)
            return 0;
        quiet_ = 0;
        feed();
        return 0;
    }
    void after_wait(const pollfd*, size_t) override {}

    const std::vector<uint8_t>& replies() const { return replies_; }

private:
    void feed()
    {
        if (pending_key_) {
            keys_.press(*pending_key_);
            pending_key_.reset();
            return;
        }
        if (next_ >= pieces_.size()) {
            keys_.press(quit_key);
            finished_ = true;
            return;
        }
        Piece& piece = pieces_[next_++];
        pending_key_ = piece.key;
        if (!piece.bytes.empty())
            line_.push(piece.bytes);
        else if (pending_key_)
            feed();
    }

    std::vector<Piece> pieces_;
    test_support::InProcessServer& server_;
    MemoryLinePair& line_;
    KeyPipe& keys_;
    size_t next_ = 0;
    std::optional<uint8_t> pending_key_;
    bool finished_ = false;
    int quiet_ = 0;
    std::vector<uint8_t> replies_;
};

// KOB_FUZZ_SHOW=1: what the server sent and printed for each input, on
// standard error, to see what a seed or a crash does.
void show(const std::vector<uint8_t>& replies, const std::string& console)
{
    static const bool wanted = std::getenv("KOB_FUZZ_SHOW") && std::string(std::getenv("KOB_FUZZ_SHOW")) == "1";
    if (!wanted)
        return;
    std::fprintf(stderr, "sent:");
    for (uint8_t byte : replies)
        std::fprintf(stderr, " %02X", byte);
    std::fprintf(stderr, "\nprinted: ");
    for (char c : console) {
        uint8_t byte = static_cast<uint8_t>(c);
        if (byte == '\n' || (byte >= 0x20 && byte < 0x7F))
            std::fputc(c, stderr);
        else
            std::fprintf(stderr, "\\x%02x", byte);
    }
    std::fprintf(stderr, "\n");
}

ServedTree* served_tree = nullptr;

void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "request_loop_fuzzer: %s%s\n", what, detail.c_str());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    served_tree = new ServedTree;
    if (!served_tree->made())
        fail("no temporary directory for the served tree", "");
    std::atexit([] { delete served_tree; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!served_tree->lay())
        fail("cannot lay the served tree", "");
    KeyPipe keys;
    VirtualDosSettings settings;
    // Every drive the client can name is the served tree; C: too, so that it
    // is not the host's root. Other letters are no drive at all.
    settings.mounts = {{'A', served_tree->drive()}, {'B', served_tree->drive()}, {'C', served_tree->drive()}};
    settings.input_fd = keys.keyboard();
    {
        test_support::InProcessServer server(settings);
        if (!server.failure().empty())
            fail(server.failure().c_str(), "");
        server.parse_command_line({"kob", "A:\\", "B:\\SUB", "C:\\"});
        Feeder feeder(pieces_of(data, size), server, keys);
        idle_add_waker(&feeder);
        request_loop(file_serving());
        idle_remove_waker(&feeder);
        show(feeder.replies(), server.console());
    }
    std::string changes = served_tree->outside_changes();
    if (!changes.empty())
        fail("a file outside the served tree was touched: ", changes);
    return 0;
}
