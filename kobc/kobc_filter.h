#pragma once
// Which names a copy leaves out: kobc's --exclude, --include and
// --exclude-from, with rsync's meaning for the patterns people write.
//
// A name is matched as its path below the transfer's root, folders joined
// by "/" ("GAMES/OLD.BAK"). The rules are tried in the order given and the
// first that matches decides; a name no rule matches is kept.
//   *.bak      a name anywhere: the pattern meets the last part of the path
//   dir/       a trailing "/": directories only
//   /top       a leading "/": anchored at the root, the whole path
//   a/b        a "/" inside (or a "**"): the end of the path, from a "/" on
//   dir/***    the directory and everything in it
//   * ? [a-z]  any run, one character, one of a class ([!...] or [^...]
//              none of it); none of them crosses a "/", "**" does
// On the host side the names are the host's, compared byte for byte, and
// "\" makes the next character plain. On the drive side they are the DOS
// names as kobc shows them, compared as DOS compares (a-z as A-Z), and a
// "\" is a "/": DOS names hold no "\", and kobc shows folders with it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kobc {

enum class FilterSide : uint8_t { host, drive };

// One pattern as a side reads it.
struct FilterForm {
    std::string pattern;         // without the leading and trailing "/"
    bool directory_only = false; // "dir/"
    bool anchored = false;       // "/top"
    bool whole_path = false;     // a "/" inside, or "**"
};

struct FilterRule {
    bool include = false;
    std::string origin; // the rule as the user gave it: "--exclude=*.bak", "list:3: - *.bak"
    std::vector<FilterForm> host;  // the rule matches where one of its forms does
    std::vector<FilterForm> drive;
};

using FilterRules = std::vector<FilterRule>;

// Adds `text` as an include (or exclude) rule at the end; "+ " or "- " in
// front of it says which, as rsync reads them. False with the reason for
// an empty pattern or a "[" without its "]".
bool add_filter_rule(FilterRules& rules, bool include, std::string_view text, std::string origin,
                     std::string& reason);

// Adds the exclude rules of a file, one a line ("-" is standard input);
// blank lines and lines that begin with "#" or ";" are none, "+ " makes a
// line an include. False with the reason when the file cannot be read or
// a line is no pattern.
bool add_filter_file(FilterRules& rules, const std::string& path, std::string& reason);

// The rule that decides about `path` (below the root, "/" between folders),
// or null when none matches.
const FilterRule* deciding_rule(const FilterRules& rules, std::string_view path, bool directory, FilterSide side);

// The rule that leaves `path` out, or null when it is kept.
const FilterRule* excluding_rule(const FilterRules& rules, std::string_view path, bool directory, FilterSide side);

} // namespace kobc
