#pragma once
// ls --json: one JSON object per entry, each on a line of its own, for
// scripts (jq, Python's json):
//
//   {"name":"README.TXT","dos":"524541444d452e545854","attributes":"----a",
//    "directory":false,"size":5,"date":"2001-02-03","time":"04:05:06"}
//
// "name" is the name as ls shows it on a UTF-8 terminal, whatever the
// locale (JSON is UTF-8): a control byte, or a byte that is no code page
// 932, reads \x1b in it. "dos" is the name's own bytes on the drive, code
// page 932 with the dot, in lower-case hex: what a script compares or
// decodes exactly. "size" is in bytes (16777215: that or more, the most
// the protocol counts); date and time are the entry's, as DOS keeps them.

#include "kobc/kobc_listing.h"

#include <string>
#include <string_view>

namespace kobc {

std::string json_entry(const DriveEntry& entry);

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);

} // namespace kobc
