#pragma once
// kobc's configuration file, for what a user would otherwise type every
// time: $XDG_CONFIG_HOME/kob/kobc.conf (~/.config/kob/kobc.conf where
// XDG_CONFIG_HOME is not set). One setting a line, "NAME = VALUE", with the
// names of kobc's options: line, speed, timeout, flow; blank lines and
// lines that begin with # are skipped. The environment (KOBC_LINE,
// KOBC_SPEED) wins over the file, the command line over both.

#include <string>
#include <vector>

namespace kobc {

struct ConfigSetting {
    std::string name;
    std::string value;
    std::string where; // "FILE:LINE", for a message about it
};

// The file's path; empty when neither XDG_CONFIG_HOME nor HOME names a
// place for it.
std::string config_file_path();

// The settings in `path`, none when there is no such file; false with a
// reason for a file that cannot be read or a line that is no setting.
[[nodiscard]] bool read_config_file(const std::string& path, std::vector<ConfigSetting>& settings,
                                    std::string& reason);

} // namespace kobc
