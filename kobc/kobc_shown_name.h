#pragma once
// Names that come from the server, made safe to print. A name is whatever
// bytes the server sends: an escape (1Bh) or a bell (07h) printed as it is
// would reach the terminal as a command. Every control byte (below 20h and
// 7Fh) is shown as \xNN in lower-case hex; on a UTF-8 terminal so are the
// bytes of anything that is no valid UTF-8 and the C1 controls U+0080 to
// U+009F (which some terminals also obey).

#include <string>
#include <string_view>

namespace kobc {

// `dos_bytes` (code page 932) in the terminal's character set, escaped.
std::string shown_name(std::string_view dos_bytes);

// The same as a UTF-8 terminal shows it, whatever the locale: for text
// that must be UTF-8 (JSON).
std::string shown_name_in_utf8(std::string_view dos_bytes);

// Text already in the terminal's character set, escaped.
std::string escape_controls(std::string_view local_text);

} // namespace kobc
