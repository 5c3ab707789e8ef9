#pragma once
// A fixed name for the pseudo-terminal the server makes (--line=pty:PATH):
// PATH is a symbolic link to the slave while the server runs, so that a
// client's setting (KOBC_LINE=PATH) outlasts the slave's number, which
// changes from run to run and then names some other program's terminal.
//
// Principles of operation:
// - PATH is taken only when it is free: nothing is there, or a link that a
//   server left (it leads into /dev/pts/) to a slave that no server holds
//   any more: the slave is gone (the server was killed), or it is newer
//   than the link (its number has since gone to another terminal). Anything
//   else there (a file, a folder, a link elsewhere, the link of a server
//   that still runs) is refused, never replaced. The slave is only looked
//   at, never opened: an open would be a client to the server holding it.
// - A stale link is replaced by a new one made beside it and renamed over
//   it, so a client never finds PATH missing or half made.
// - The link goes when its owner does, also when a fatal signal ends the
//   process (fatal_signals.h), and only while it still leads to this
//   slave: a link someone else has put there since is left alone.

#include "platform/base/failure.h"

#include <memory>
#include <string>

// True when `path` is a link a server left that no server holds any more
// (its slave is gone or newer than the link): a client refuses it rather
// than talk on whatever terminal has the slave's number now. `target` gets
// where it leads.
bool pty_link_left_behind(const std::string& path, std::string& target);

class PtyLink {
public:
    // Links `path` to `slave`; null and why when `path` is not free.
    static std::unique_ptr<PtyLink> make(const std::string& path, const std::string& slave, Failure& failure);
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    const std::string& path() const { return path_; }

private:
    PtyLink(std::string path, std::string slave) : path_(std::move(path)), slave_(std::move(slave)) {}

    std::string path_;
    std::string slave_;
};
