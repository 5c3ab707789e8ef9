// The options of get, put and mirror.

#include "kobc/kobc_copy_options.h"

namespace kobc {

namespace {
// Splits "a,b,c" at its commas, empty parts left out.
std::vector<std::string> comma_list(std::string_view text)
{
    std::vector<std::string> parts;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        if (!part.empty())
            parts.emplace_back(part);
        // With no comma left the text becomes empty, which ends the loop. After a trailing comma
        // nothing remains either, so "*.BAS," gives one pattern.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return parts;
}
} // namespace

bool takes_copy_options(std::string_view command) { return command == "get" || command == "put" || command == "mirror"; }

const char* letter_n_option(std::string_view command) { return command == "mirror" ? "dry-run" : "no-clobber"; }

bool copy_option_fits(std::string_view command, std::string_view name, std::string& reason)
{
    // Only this pair is refused here. An unknown name passes and is turned down later by
    // apply_copy_option.
    if (command == "mirror" && name == "no-clobber") {
        reason = "mirror takes no --no-clobber: its -n is --dry-run, as rsync's is";
        return false;
    }
    return true;
}

// Changes `options` in place, so the order of calls counts: no-clobber and interactive write the
// same field and the later one wins, filter rules are handed on as they come, and each verbose
// adds one to the count.
bool apply_copy_option(std::string_view name, std::string_view value, CopyOptions& options, std::string& reason)
{
    bool takes_value = name == "text" || name == "exclude" || name == "include" || name == "exclude-from";
    // An empty value cannot be told from none, so a switch is refused only when text came with it.
    // The four names above pass with an empty value too.
    if (!value.empty() && !takes_value) {
        reason = "--" + std::string(name) + " takes no value";
        return false;
    }
    if (name == "recursive")
        options.recursive = true;
    else if (name == "no-clobber")
        options.replace = Replace::never;
    else if (name == "interactive")
        options.replace = Replace::ask;
    else if (name == "text") {
        options.text = true;
        // The list is replaced, not added to: --text=*.BAS followed by a plain --text leaves it
        // empty, and every file then counts as text.
        options.text_patterns = comma_list(value);
    } else if (name == "exclude" || name == "include")
        return add_filter_rule(options.filters, name == "include", value,
                               "--" + std::string(name) + "=" + std::string(value), reason);
    else if (name == "exclude-from")
        return add_filter_file(options.filters, std::string(value), reason);
    else if (name == "text-lossy")
        options.text_lossy = true;
    else if (name == "checksum")
        options.checksum = true;
    else if (name == "eof")
        options.end_mark = true;
    else if (name == "delete")
        options.delete_extra = true;
    else if (name == "dry-run")
        options.dry_run = true;
    else if (name == "verbose")
        ++options.verbose;
    else if (name == "preserve")
        options.preserve = true;
    else if (name == "partial")
        options.partial = true;
    else if (name == "append")
        options.append = true;
    else {
        reason = "unknown option --" + std::string(name);
        return false;
    }
    return true;
}

} // namespace kobc
