#pragma once
// Sanitizer reports of the programs under test. In a sanitizer build they write their
// reports (a race, a leak, a bad access, undefined behaviour) into a folder of the test
// process instead of their standard error, which a test seldom reads and which a
// program killed at the test's end never finishes; once a program has ended, every
// report in the folder fails the running test with the report as its message. In
// other builds both do nothing.

#include <string>
#include <vector>

namespace test_support {

// The environment of a program under test, as NAME=value entries: the test's own, with
// the sanitizer's log path set to the report folder in a sanitizer build.
std::vector<std::string> programEnvironment();
// Once the program under test `program` (process `pid`) has ended and been waited for:
// fails the running test once for each report in the folder from it, or from another
// process that has ended since (a program it ran), and removes those reports. The
// reports of a process still running stay for later: it may write more.
void failOnSanitizerReports(const std::string& program, int pid);

} // namespace test_support
