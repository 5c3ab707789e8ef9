#pragma once
// The host's log of the requests, for service use (--log): one line per
// request on standard error with the local time, as the line events are written, the command, the drive,
// the names it touched (the DOS name, and the host name where that differs)
// with the bytes moved and the result. Written in UTF-8 where the locale's
// character set is UTF-8 or the C locale, else in ASCII; never as raw
// Shift-JIS. It also answers the request loop's question whether the drives
// should be read again: after SIGUSR1, once.

#include "platform/dos/virtual_dos.h"
#include "protocol/request_observer.h"

#include <csignal>
#include <cstdio>

enum class LogRequests : bool { no = false, yes = true };

class RequestLog final : public RequestObserver {
public:
    // The lines go to `out`, standard error unless a test reads them.
    RequestLog(VirtualDos& dos, LogRequests log, std::FILE* out = stderr);

    // Installs the SIGUSR1 handler that marks the drives stale.
    static void install_reread_signal();

    bool drives_stale() override;
    void request_done(const RequestReport& report) override;
    void escape_sent() override;

private:
    VirtualDos& dos_;
    LogRequests log_;
    std::FILE* out_;
};
