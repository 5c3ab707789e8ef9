#pragma once
// The UUCP lock file of a serial device, the lock minicom, C-Kermit,
// ser2net and the uucp tools take and honour (they do not see flock).
//
// Principles of operation:
// - The lock of /dev/ttyUSB0 is the file LCK..ttyUSB0 in the lock
//   directory: /run/lock, else /var/lock (KOB_LOCK_DIR names another, for
//   tests and unusual systems). A path that is a symbolic link (/dev/serial/
//   by-id/...) is locked under the name of the device it leads to; a lock
//   under the link's own name is honoured as well.
// - The file holds the holder's PID as ten characters, right-aligned, and
//   a newline, as minicom and C-Kermit write it; a lock read may also hold
//   the PID as a binary int (older uucp), or as digits without the padding.
// - A lock whose PID is alive (kill(PID, 0) succeeds or is refused) keeps
//   the device out. One whose PID is gone is stale and taken over; one that
//   names this process is ours from before. A file that holds no PID is
//   being written when it is new, stale once it is a few seconds old.
// - Taking it: the PID is written to a file of its own first, which is
//   then linked to the lock's name, so that a reader never sees a lock
//   half written and two takers never both succeed; where links are not
//   possible, the lock is created exclusively in its place.
// - A stale lock is taken away only as it was read: it is moved aside
//   under a name of this process's own and read again, and put back when
//   it is no longer the file and bytes judged stale (another program took
//   it over meanwhile). A fresh lock of another program is never removed.
// - Where the lock directory cannot be written the device is claimed by
//   flock alone: the line end says so once on standard error.
// - The lock is removed when its holder releases it, also when a signal
//   ends the process (fatal_signals.h); only a lock that still holds this
//   process's PID is removed.

#include <sys/types.h>

#include <cstddef>
#include <string>

// The lock directory: KOB_LOCK_DIR where set, else /run/lock where it is a
// directory, else /var/lock.
std::string uucp_lock_directory();

// The PID a lock file's bytes hold; false when they hold none.
bool uucp_lock_pid(const char* bytes, size_t count, pid_t& pid);

// For tests: `pause` runs after a stale lock was read and judged, before it
// is taken away, as a slow taker would pause there; nullptr for none.
void uucp_lock_pause_before_takeover(void (*pause)(const std::string& lock_path));

class UucpLock {
public:
    enum class Outcome {
        taken,        // the lock file is ours
        held,         // another process holds the device
        not_writable, // no lock file can be made there
    };

    // What a take came to, and what its caller needs to say why.
    struct Taking {
        Outcome outcome = Outcome::taken;
        // held: the lock file that keeps the device out and who holds it:
        // a PID, 0 for a lock still being written, -1 for one another
        // program took over while this one took it.
        std::string lock_file;
        pid_t holder = 0;
        int error = 0; // not_writable: -errno of the step that failed
    };

    UucpLock() = default;
    ~UucpLock() { release(); }
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Takes the lock of the device at `device_path` in `directory`.
    [[nodiscard]] Taking take(const std::string& device_path, const std::string& directory);
    // Removes the lock file, if it is still ours.
    void release();

    bool taken() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
