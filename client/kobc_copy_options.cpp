// The options of get, put and mirror, taken from wherever they stand.

#include "client/kobc_copy_options.h"

#include <iterator>

namespace kobc {

namespace {
// Turns the option words of a copy command into a CopyOptions and leaves the other words behind.
// take_copy_options walks the argument list once, cuts a long option into a name and a value, and
// hands it to apply_copy_option, which holds the rules. Single letters are first translated to
// long names through the table here, so both spellings meet the same checks. A failure returns
// false with a sentence in `reason`.
struct Letter {
    char letter;
    const char* name;
};
// A name in this table must be one that apply_copy_option knows, or its letter would be reported
// as an unknown option.
constexpr Letter letters[] = {
    {'r', "recursive"}, {'n', "no-clobber"}, {'i', "interactive"}, {'t', "text"}, {'v', "verbose"}, {'q', "quiet"},
};

// Splits "a,b,c" at its commas, empty parts left out.
std::vector<std::string> comma_list(std::string_view text)
{
    std::vector<std::string> parts;
    while (!text.empty()) {
        // "*.BAS,,*.TXT" gives two parts, the empty one dropped. Without a comma, substr(0, npos)
        // takes all that is left.
        size_t comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        if (!part.empty())
            parts.emplace_back(part);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return parts;
}
} // namespace

bool takes_copy_options(std::string_view command) { return command == "get" || command == "put" || command == "mirror"; }

bool apply_copy_option(std::string_view name, std::string_view value, CopyOptions& options, std::string& reason)
{
    bool takes_value = name == "text";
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
        // The list is replaced, not extended: a later plain --text or -t empties the patterns of
        // an earlier --text=*.BAS.
        options.text_patterns = comma_list(value);
    } else if (name == "eof")
        options.end_mark = true;
    else if (name == "delete")
        options.delete_extra = true;
    else if (name == "dry-run")
        options.dry_run = true;
    else if (name == "verbose")
        options.verbose = true;
    else if (name == "quiet")
        options.quiet = true;
    else {
        reason = "unknown option --" + std::string(name);
        return false;
    }
    return true;
}

// `arguments` changes only on success; on failure `options` may already hold what came before the
// bad word.
bool take_copy_options(std::vector<std::string>& arguments, CopyOptions& options, std::string& reason)
{
    std::vector<std::string> kept;
    bool options_end = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (i == 0 || options_end || argument.size() < 2 || argument[0] != '-') {
            kept.push_back(argument); // the command's name, "-" and operands
            continue;
        }
        if (argument == "--") {
            options_end = true;
            continue;
        }
        if (argument[1] == '-') {
            size_t equals = argument.find('=');
            // For "--text=*.BAS" the equals sign is at 6, so the name is the 4 characters from 2
            // and the value starts at 7.
            std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            std::string value = equals == std::string::npos ? "" : argument.substr(equals + 1);
            // Caught while the equals sign is still known: apply_copy_option gets an empty value
            // for "--text=" and "--text" alike.
            if (equals != std::string::npos && value.empty() && name == "text") {
                reason = "--text= wants patterns: --text=*.BAS,*.TXT";
                return false;
            }
            if (!apply_copy_option(name, value, options, reason))
                return false;
            continue;
        }
        for (size_t k = 1; k < argument.size(); ++k) {
            const Letter* found = nullptr;
            for (const Letter& letter : letters) {
                if (letter.letter == argument[k])
                    found = &letter;
            }
            if (!found) {
                reason = std::string("unknown option -") + argument[k];
                return false;
            }
            if (!apply_copy_option(found->name, "", options, reason))
                return false;
        }
    }
    arguments = std::move(kept);
    return true;
}

} // namespace kobc
