#include "support/process_asleep.h"

#include "support/wait_until.h"

#include <fstream>
#include <iterator>
#include <string>

namespace test_support {
namespace {

std::string read_proc(pid_t pid, const char* what)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The state letter follows the command's name in parentheses, which may
// itself hold blanks and parentheses: it is read after the last ')'.
char state_of(pid_t pid)
{
    std::string stat = read_proc(pid, "stat");
    size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

bool sleeping_in_poll_now(pid_t pid)
{
    return state_of(pid) == 'S' && read_proc(pid, "wchan").find("poll") != std::string::npos;
}

} // namespace

bool asleep_in_poll(pid_t pid, int samples)
{
    for (int seen = 0; seen < samples; ++seen) {
        if (!sleeping_in_poll_now(pid))
            return false;
        if (seen + 1 < samples)
            sleep_a_little();
    }
    return true;
}

} // namespace test_support
