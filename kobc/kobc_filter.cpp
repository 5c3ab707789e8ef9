// Matching names against kobc's include and exclude rules.

#include "kobc/kobc_filter.h"

#include "kobc/kobc_host_tree.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace kobc {

namespace {
// How one side compares: DOS folds a-z to A-Z; the host's "\" escapes.
struct MatchWay {
    bool fold = false;
    bool escapes = false;
};

MatchWay way_of(FilterSide side)
{
    return side == FilterSide::drive ? MatchWay{true, false} : MatchWay{false, true};
}

char folded(char c, const MatchWay& way) { return way.fold && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The bytes of the UTF-8 character at the front of `text` (1 for a byte
// that begins none), so "?" is one character of a Japanese name too.
size_t character_length(std::string_view text)
{
    auto lead = static_cast<uint8_t>(text[0]);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > text.size())
        return 1;
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80)
            return 1;
    }
    return length;
}

// One member of a class at the front of `pattern`: a character, or an
// escaped one on the host side; its bytes go to `member`.
size_t class_member(std::string_view pattern, const MatchWay& way, std::string_view& member)
{
    size_t skip = way.escapes && pattern[0] == '\\' && pattern.size() > 1 ? 1 : 0;
    size_t length = character_length(pattern.substr(skip));
    member = pattern.substr(skip, length);
    return skip + length;
}

// Compares two characters of one or more bytes; only ASCII letters fold.
int compare_characters(std::string_view a, std::string_view b, const MatchWay& way)
{
    if (a.size() == 1 && b.size() == 1)
        return folded(a[0], way) - folded(b[0], way);
    return a.compare(b);
}

// The length of the class "[...]" at the front of `pattern`, 0 when it has
// no "]". `character`, when given, is tested against it into `hit`.
size_t class_length(std::string_view pattern, const MatchWay& way, std::string_view character = {},
                    bool* hit = nullptr)
{
    size_t at = 1;
    bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
    at += negated ? 1 : 0;
    bool found = false;
    for (bool first = true; at < pattern.size() && (first || pattern[at] != ']'); first = false) {
        std::string_view low, high;
        at += class_member(pattern.substr(at), way, low);
        high = low;
        if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']')
            at += 1 + class_member(pattern.substr(at + 1), way, high);
        if (!character.empty() && compare_characters(character, low, way) >= 0 &&
            compare_characters(character, high, way) <= 0)
            found = true;
    }
    if (at >= pattern.size())
        return 0;
    if (hit)
        *hit = found != negated;
    return at + 1;
}

// How a match ended. The two aborts tell the stars further out that no
// longer run can help (as rsync's wildmatch does), which keeps a pattern of
// many stars from trying every split of a long path.
enum class Glob : uint8_t { match, no_match, abort_all, abort_to_across };

// rsync's wildcards over `text`; "*" and "?" stop at "/", "**" does not.
Glob glob(std::string_view pattern, std::string_view text, const MatchWay& way)
{
    while (!pattern.empty()) {
        if (pattern[0] == '*') {
            size_t stars = std::min(pattern.find_first_not_of('*'), pattern.size());
            bool across = stars > 1;
            std::string_view rest = pattern.substr(stars);
            if (rest.empty())
                return across || text.find('/') == std::string_view::npos ? Glob::match : Glob::no_match;
            for (size_t i = 0;; ++i) {
                Glob result = glob(rest, text.substr(i), way);
                if (result != Glob::no_match && (!across || result != Glob::abort_to_across))
                    return result;
                if (i == text.size())
                    return Glob::abort_all;
                if (!across && text[i] == '/')
                    return Glob::abort_to_across;
            }
        }
        if (text.empty())
            return Glob::abort_all;
        if (text[0] == '/' && (pattern[0] == '?' || pattern[0] == '['))
            return Glob::no_match;
        size_t length = character_length(text);
        if (pattern[0] == '?') {
            pattern.remove_prefix(1);
        } else if (pattern[0] == '[') {
            bool hit = false;
            pattern.remove_prefix(class_length(pattern, way, text.substr(0, length), &hit));
            if (!hit)
                return Glob::no_match;
        } else {
            std::string_view plain;
            pattern.remove_prefix(class_member(pattern, way, plain));
            if (plain.size() != length || compare_characters(plain, text.substr(0, length), way) != 0)
                return Glob::no_match;
        }
        text.remove_prefix(length);
    }
    return text.empty() ? Glob::match : Glob::no_match;
}

bool matches(std::string_view pattern, std::string_view text, const MatchWay& way)
{
    return glob(pattern, text, way) == Glob::match;
}

bool form_matches(const FilterForm& form, std::string_view path, bool directory, const MatchWay& way)
{
    if (form.directory_only && !directory)
        return false;
    if (form.anchored)
        return matches(form.pattern, path, way);
    if (!form.whole_path)
        return matches(form.pattern, path.substr(path.rfind('/') + 1), way);
    for (size_t at = 0;; ++at) { // the end of the path, from the root or a "/"
        if (matches(form.pattern, path.substr(at), way))
            return true;
        at = path.find('/', at);
        if (at == std::string_view::npos)
            return false;
    }
}

FilterForm form_of(std::string pattern)
{
    FilterForm form;
    while (pattern.size() > 1 && pattern.back() == '/') {
        form.directory_only = true;
        pattern.pop_back();
    }
    form.anchored = pattern.size() > 1 && pattern[0] == '/';
    if (form.anchored)
        pattern.erase(0, 1);
    form.whole_path = pattern.find('/') != std::string::npos || pattern.find("**") != std::string::npos;
    form.pattern = std::move(pattern);
    return form;
}

// A pattern's forms: one, or for "dir/***" the directory and all below it.
std::vector<FilterForm> forms_of(std::string pattern)
{
    constexpr std::string_view all_below = "/***";
    if (pattern.size() <= all_below.size() || pattern.compare(pattern.size() - 4, 4, all_below) != 0)
        return {form_of(std::move(pattern))};
    std::string directory = pattern.substr(0, pattern.size() - 4);
    return {form_of(directory + "/"), form_of(directory + "/**")};
}

// False where a "[" has no "]" on either side's reading.
bool classes_close(std::string_view pattern, const MatchWay& way)
{
    for (size_t at = 0; at < pattern.size();) {
        if (way.escapes && pattern[at] == '\\' && at + 1 < pattern.size()) {
            at += 2;
        } else if (pattern[at] == '[') {
            size_t length = class_length(pattern.substr(at), way);
            if (length == 0)
                return false;
            at += length;
        } else {
            ++at;
        }
    }
    return true;
}
} // namespace

bool add_filter_rule(FilterRules& rules, bool include, std::string_view text, std::string origin,
                     std::string& reason)
{
    if (text.size() >= 2 && (text[0] == '+' || text[0] == '-') && text[1] == ' ') {
        include = text[0] == '+';
        text.remove_prefix(2);
    }
    if (text.empty() || text == "/") {
        reason = origin + ": no pattern";
        return false;
    }
    if (!classes_close(text, way_of(FilterSide::host)) || !classes_close(text, way_of(FilterSide::drive))) {
        reason = origin + ": a \"[\" without its \"]\"";
        return false;
    }
    FilterRule rule;
    rule.include = include;
    rule.origin = std::move(origin);
    rule.host = forms_of(std::string(text));
    std::string drive_text(text);
    for (char& c : drive_text)
        c = c == '\\' ? '/' : c;
    rule.drive = forms_of(drive_text);
    rules.push_back(std::move(rule));
    return true;
}

bool add_filter_file(FilterRules& rules, const std::string& path, std::string& reason)
{
    std::string whole, why;
    if (path != "-" && !read_host_file(path, whole, why)) {
        reason = "--exclude-from=" + path + ": cannot be read";
        return false;
    }
    std::istringstream file(whole);
    std::istream& in = path == "-" ? std::cin : file;
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue; // a blank line or a comment
        if (!add_filter_rule(rules, false, line, path + ":" + std::to_string(number) + ": " + line, reason))
            return false;
    }
    if (in.bad()) {
        reason = "--exclude-from=" + path + ": cannot be read";
        return false;
    }
    return true;
}

const FilterRule* deciding_rule(const FilterRules& rules, std::string_view path, bool directory, FilterSide side)
{
    MatchWay way = way_of(side);
    for (const FilterRule& rule : rules) {
        for (const FilterForm& form : side == FilterSide::drive ? rule.drive : rule.host) {
            if (form_matches(form, path, directory, way))
                return &rule;
        }
    }
    return nullptr;
}

const FilterRule* excluding_rule(const FilterRules& rules, std::string_view path, bool directory, FilterSide side)
{
    const FilterRule* rule = deciding_rule(rules, path, directory, side);
    return rule && !rule->include ? rule : nullptr;
}

} // namespace kobc
