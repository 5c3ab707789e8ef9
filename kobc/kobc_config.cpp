/*
 * Finds kobc's configuration file and turns its text into a list of settings. The path comes from
 * the environment and is handed to the reader, which loads the whole file and splits it into
 * lines, then checks each name against one fixed list. Values are passed on as text, unchecked,
 * with the place they came from.
 */
#include "kobc/kobc_config.h"

#include "kobc/kobc_host_tree.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kobc {

namespace {
constexpr const char* setting_names[] = {"line", "speed", "timeout", "flow"};
// The carriage return is here so that lines ending in CR LF lose it; getline removes only the LF.
constexpr char blanks[] = " \t\r";

std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool known_name(const std::string& name)
{
    for (const char* known : setting_names) {
        if (name == known)
            return true;
    }
    return false;
}
} // namespace

std::string config_file_path()
{
    // The XDG rule: a relative XDG_CONFIG_HOME is no place, and is ignored.
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home && config_home[0] == '/')
        return std::string(config_home) + "/kob/kobc.conf";
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::string(home) + "/.config/kob/kobc.conf";
    return {};
}

// Stops at the first bad line; `settings` then still holds those read before it.
bool read_config_file(const std::string& path, std::vector<ConfigSetting>& settings, std::string& reason)
{
    settings.clear();
    LocalStatus status;
    int there = local_path_status(path, LocalFollow::target, status);
    // ENOTDIR means that something on the way to the file is no directory, so the file cannot
    // exist either.
    if (there == -ENOENT || there == -ENOTDIR)
        return true; // no file: nothing set
    std::string whole, why;
    if (there < 0 || !read_host_file(path, whole, why)) {
        reason = path + ": " + (there < 0 ? std::strerror(-there) : why);
        return false;
    }
    std::istringstream file(whole);
    std::string text;
    // Counts in the loop header, so skipped lines keep the numbers right.
    for (int number = 1; std::getline(file, text); ++number) {
        std::string line = trimmed(text);
        if (line.empty() || line[0] == '#')
            continue;
        std::string where = path + ":" + std::to_string(number);
        size_t equals = line.find('=');
        std::string name = trimmed(line.substr(0, equals));
        if (equals == std::string::npos || !known_name(name)) {
            reason = where + ": '" + line + "' is no setting (the settings are line = LINE, speed = N, "
                     "timeout = SECONDS and flow = rts or none)";
            return false;
        }
        // Splits at the first '=' only: "line = a=b" gives the value "a=b". Repeated names are all
        // kept, in file order.
        settings.push_back({name, trimmed(line.substr(equals + 1)), where});
    }
    return true;
}

} // namespace kobc
