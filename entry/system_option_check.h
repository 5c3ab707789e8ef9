#pragma once
// The system skips an option it does not know without a word, and says on
// its console only that a value is unknown ("[ Unknown Baud ]"), which
// --console=none hides and a service's journal never shows. The host says
// each of them on standard error as well, with what takes its place.

#include <vector>

// `arguments` as the run sequence gets them: the program's name first, a
// null last.
void warn_refused_system_options(const std::vector<char*>& arguments);
