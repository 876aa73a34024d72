#include "sanitizer_reports.h"

#include "temporary_directory.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace test_support {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer and UndefinedBehaviorSanitizer share AddressSanitizer's log path.
constexpr const char* kOptionsVariable = "ASAN_OPTIONS";
#elif defined(__SANITIZE_THREAD__)
constexpr const char* kOptionsVariable = "TSAN_OPTIONS";
#else
constexpr const char* kOptionsVariable = nullptr;
#endif

// One folder for the test process's whole run; a sanitizer names each report after it
// and the reporting process's id.
const TemporaryDirectory& reportFolder() {
    static const TemporaryDirectory folder;
    return folder;
}

// Whether the process a report file is named after still runs (or has not been waited for).
bool processRuns(const std::string& reportName) {
    const auto dot = reportName.rfind('.');
    if (dot == std::string::npos) return false;
    const int pid = std::atoi(reportName.c_str() + dot + 1);
    return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::vector<std::string> programEnvironment() {
    std::vector<std::string> variables;
    std::string options;
    const std::string prefix = kOptionsVariable ? std::string(kOptionsVariable) + "=" : std::string();
    for (char** entry = environ; *entry; ++entry) {
        std::string variable(*entry);
        if (kOptionsVariable && variable.starts_with(prefix)) {
            options = variable.substr(prefix.size());
        } else {
            variables.push_back(std::move(variable));
        }
    }
    if (kOptionsVariable) {
        // After the test's own options, so that these two win. The suppressions that
        // matched are not listed, so that a file in the folder is always a report.
        variables.push_back(prefix + options + ":print_suppressions=0:log_path='" + reportFolder().file("report") +
                            "'");
    }
    return variables;
}

void failOnSanitizerReports(const std::string& program, int pid) {
    if (!kOptionsVariable || reportFolder().path().empty()) return;
    const std::string ownReport = "report." + std::to_string(pid);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(reportFolder().path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name != ownReport && processRuns(name)) continue;
        ADD_FAILURE() << "sanitizer report from " << (name == ownReport ? program : "a program it ran") << " ("
                      << name << "):\n"
                      << readFile(entry.path());
        std::filesystem::remove(entry.path(), error);
    }
}

} // namespace test_support
