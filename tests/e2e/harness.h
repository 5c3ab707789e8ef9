#pragma once
// The end-to-end harness: runs the real kob binary (path in KOB_BINARY) on a
// pseudo-terminal that the test makes and holds the master of, serving
// temporary directories, with a pipe or a pseudo-terminal as its keyboard.
//
// Principles of operation: the server's standard output and standard error
// go to files in a directory of the harness's own, so a server that prints
// much never blocks on a full pipe and the console can be read back at any
// moment. Each served host directory is mounted as a drive (--mount=A:DIR)
// and given as that drive's root (A:\), so the host's own path names need
// not be 8.3 names. The harness waits for the start-up listing (the lines
// " A|", " B|", " C|") before the test speaks, and stops the server with
// "q", killing it only when it does not end in time. Waits are bounded only
// so that a broken server fails the test rather than hangs it; nothing is
// measured.

#include "client/client.h"
#include "support/mounted_file_system.h"
#include "support/temp_dir.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <utility>
#include <vector>

namespace e2e {

using kob_client::Bytes;

using ::TempDir;

// A small tmpfs mounted on a temporary directory, for disk-full and
// free-space tests. mounted() is false where the test may not mount (no
// privilege): such tests skip.
class SmallFileSystem : public MountedFileSystem {
public:
    explicit SmallFileSystem(size_t bytes) : MountedFileSystem("tmpfs", "size=" + std::to_string(bytes) + ",mode=0777") {}
};

enum class Keyboard { pipe, terminal };

struct ServerOptions {
    // Host directories served as drives A:, B: and D: (mounted, with A:\,
    // B:\ and D:\ as the first directory arguments).
    std::vector<std::string> directories = {};
    // False: the directories are given as host paths, as a user types them,
    // and nothing is mounted.
    bool mount_directories = true;
    // More arguments, after the directories: options (-M, -A33, -F2) and
    // DOS directories.
    std::vector<std::string> arguments = {};
    // Host options besides --line and the directories' mounts (--mount=...).
    // --console=cp932 is added unless one of them is a --console option.
    std::vector<std::string> host_options = {};
    // Set in the server's environment. LC_ALL and LANG are C unless given.
    std::vector<std::pair<std::string, std::string>> environment = {};
    long long file_size_limit = -1; // RLIMIT_FSIZE of the server in bytes; -1 leaves it
    Keyboard keyboard = Keyboard::pipe;
    bool wait_for_listing = true;
    int timeout_ms = 10000; // for start-up, for every client receive and for the exit
};

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server(); // stops the server if it still runs
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // True once the start-up listing has been seen (or, without waiting for
    // it, once the process runs).
    bool started() const { return started_; }
    const kob_client::ClientLine& line() const { return line_; }
    const std::string& line_path() const { return line_path_; }
    // The keyboard terminal's path (Keyboard::terminal), to read its settings.
    const std::string& keyboard_path() const { return keyboard_path_; }
    // The keyboard terminal's settings as the server found them.
    const termios& keyboard_at_start() const { return keyboard_at_start_; }
    pid_t pid() const { return pid_; }

    // Keys at the server's keyboard ("q", "\x1b", "\x03").
    void type(std::string_view keys) const;

    std::string console() const; // every byte written to standard output so far
    std::string errors() const;  // every byte written to standard error so far
    // Waits until the console holds `text` at or after `from`; false when the
    // server ended or the timeout passed first.
    bool wait_for_console(std::string_view text, size_t from = 0) const;
    // The same for standard error (the line events).
    bool wait_for_errors(std::string_view text, size_t from = 0) const;

    // Types "q" and waits for the end: the exit status, or -1 when the server
    // had to be killed.
    int stop();
    // Waits for the end without typing anything.
    int wait_for_exit();
    bool exited();

private:
    bool collect(int wait_ms);

    ServerOptions options_;
    TempDir work_;
    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1; // held open so the line never reports a hang-up
    int keys_ = -1;  // the write end of the keyboard pipe, or the keyboard terminal's master
    bool started_ = false;
    bool exited_ = false;
    int status_ = -1;
    std::string line_path_;
    std::string keyboard_path_;
    termios keyboard_at_start_{};
    kob_client::ClientLine line_;
};

// The console bytes of the start-up listing: " A|path\n B|path\n C|path\n".
std::string drive_listing(const std::string& a, const std::string& b, const std::string& c);

} // namespace e2e
