#pragma once
// A fake kob for the client's tests: a TCP listener on 127.0.0.1 that
// answers kobc's requests (kobc --line=tcp:PORT) from a script of folders
// and entries, byte for byte as the protocol frames them, and lies as the
// script says: names no real server lists ("../X", a "/" inside, control
// bytes, two names that decode to one), a find that never advances or
// never ends, answers that come slowly, a listing cut at a limit.
//
// Principles of operation: one thread accepts one connection at a time and
// serves it until it closes, so several kobc runs in a row see one drive
// whose changes last. Entries are raw 11-byte names in a folder's order;
// a find answers the index within the folder, as a snapshot does. What
// kobc changed (files created, written, deleted, renamed) is in the
// folders, which the test reads when kobc has ended; every request's code
// is logged. Only drive A: is scripted; B: and C: answer as A: does.

#include <array>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// A name as it crosses the line: 8 + 3 bytes, space-padded, no dot.
using ScriptedName = std::array<uint8_t, 11>;

struct ScriptedEntry {
    ScriptedName name{}; // as listed, byte for byte
    uint8_t attribute = 0x20;      // archive; 0x10 for a directory
    uint16_t time = 0x6000;        // 12:00:00
    uint16_t date = 0x58A1;        // 2024-05-01
    std::string content;           // a file's bytes
    std::string folder;            // a directory: the key of the folder it leads to
};

struct ScriptedFolder {
    std::vector<ScriptedEntry> entries;
};

enum class FindLie : uint8_t {
    none,
    never_advances, // every find answers the first match, whatever its start
    never_ends,     // every find answers an entry at its start, for ever
};

struct Script {
    std::map<std::string, ScriptedFolder> folders; // "" is the drive's root; "GAMES", "GAMES\SUB" below
    FindLie find_lie = FindLie::none;
    unsigned max_files = 256;   // a folder lists no more than its first this many, as the server's -F
    int answer_delay_ms = 0;    // before each find's answer (a long one: a server that stalls)
};

// "NAME.EXT" packed as the server lists it; `raw` any 11 bytes as they are.
ScriptedName packed(const std::string& dos_name);
ScriptedName raw_packed(const std::string& eleven);
ScriptedEntry file_entry(const ScriptedName& name, const std::string& content);
ScriptedEntry folder_entry(const ScriptedName& name, const std::string& folder);

class ScriptedServer {
public:
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool listening() const { return listener_ >= 0; }
    // "--line=tcp:PORT" for kobc.
    std::string line_option() const;

    // The folders as kobc left them, and the command codes it sent, once
    // kobc has ended.
    std::map<std::string, ScriptedFolder> folders() const;
    std::vector<uint8_t> requests() const;
    // How many requests of `code` came.
    size_t count(uint8_t code) const;

private:
    void run();
    void serve(int fd);

    Script script_;
    mutable std::mutex mutex_; // the script's folders and the log
    std::vector<uint8_t> requests_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace test_support
