#pragma once
// 8.3 aliases for host names that are no 8.3 name in code page 932.
//
// An alias is made from the host name alone, so a name keeps its alias in
// every listing and every run, whatever else its directory holds; programs
// on the pocket computer store these names. Which attempt a name gets where
// two meet is the listing's choice (dos_listing.h). It reads
//
//     PREFIX~HASH.EXT        "letter to bob.txt" -> LET~KYOF.TXT
//
// PREFIX is the start of the base (the name before its last dot; leading
// dots are skipped and are no extension separator), EXT the start of the
// last extension, each in NFC with every character converted to code page
// 932 on its own: characters without a form there, bytes DOS refuses,
// spaces and dots are dropped, ASCII letters upper-cased, and a Shift-JIS
// pair is never cut. No extension is left when nothing of it remains.
// HASH is digits and upper-case letters from a fixed hash of the exact host
// name bytes and of `attempt`.
//
// Attempt 0 is the usual alias: four hash characters (1.7 million values,
// so names that share a prefix and an extension rarely meet), up to three
// of prefix. When that alias is taken in a directory, the caller asks again
// with the next attempt. Attempts 8n to 8n+7 give hashes of 4+n characters,
// the prefix shrinking to make room, up to seven characters from attempt 24
// on, where the prefix is empty. The aliases of one name never repeat: a
// directory of 100,000 names with the same prefix and extension still gives
// each its own.
// An alias is always a valid 8.3 name with a tilde in its base name.

#include "platform/dos/dos_names.h"

#include <cstdint>
#include <string>
#include <string_view>

std::string dos_alias(std::string_view host_name, unsigned attempt);

// The aliases of one host name, attempt after attempt: dos_alias with the
// work that is the same for every attempt done once.
class AliasSequence {
public:
    explicit AliasSequence(std::string_view host_name);
    std::string alias(unsigned attempt) const;
    PackedDosName packed(unsigned attempt) const; // pack_short_name(alias(attempt))

private:
    uint64_t name_hash_;
    std::string readable_base_; // the longest prefix an attempt may take
    std::string readable_extension_;
};
