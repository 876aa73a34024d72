#pragma once
// What the kernel tells of a thread of the test process: lets a test act once a
// thread it started has reached a wait, instead of guessing how long that takes.

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

// Whether the thread is asleep in the kernel (in a read, on a lock, in a timed wait),
// as /proc/self/task tells; false for a thread that has ended.
inline bool threadSleeps(pid_t thread) {
    std::ifstream statFile("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The state follows the command name, which is in parentheses and may hold any byte.
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size()) return false;
    const char state = stat[nameEnd + 2];
    return state == 'S' || state == 'D';
}

} // namespace test_support
