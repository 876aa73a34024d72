/*
 * Starts child processes for tests and talks to them. The constructor spawns a program under test
 * with its three standard streams on pipes and a sanitizer-aware environment, while background()
 * forks and execs a helper found in PATH. Standard output is read through buffered_, which fill()
 * tops up with one poll and read at a time until a deadline, so readLine and readRemainingOutput
 * share leftover bytes. Both stop and wait reap the child through ended(), which records the
 * status and, for a program under test, checks for sanitizer reports; the destructor calls stop,
 * so destroying the object ends and reaps a child still running.
 */
#include "child_process.h"

#include "sanitizer_reports.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace test_support {
namespace {

// Both ends are close-on-exec, so only the ends dup2'd onto 0, 1 and 2 survive exec; a child
// keeping its own output write end would never let the test see end of output.
void makePipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// A past deadline gives 0, which makes poll return at once; a deadline 30 ms ahead gives 30.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The test's environment with the changes applied, as NAME=value entries.
std::vector<std::string> changedEnvironment(const ChildProcess::EnvironmentChanges& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string variable(*entry);
        std::string name = variable.substr(0, variable.find('='));
        bool changed = false;
        // A listed name drops the inherited entry whether the change sets or removes it, so
        // DISPLAY=:5 with the change {DISPLAY, nullopt} is not passed on.
        for (const auto& change : changes) changed = changed || change.first == name;
        if (!changed) variables.push_back(std::move(variable));
    }
    for (const auto& [name, value] : changes) {
        // Only changes with a value come back, after all inherited entries.
        if (value) variables.push_back(name + "=" + *value);
    }
    return variables;
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    // A child that exits before reading its input must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // The child gets in[0], out[1] and err[1]; the parent keeps in[1], out[0] and err[0].
    int in[2], out[2], err[2];
    makePipe(in);
    makePipe(out);
    makePipe(err);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A descriptor made by dup2 has no close-on-exec flag, so standard streams 0 to 2 survive exec
    // while the original pipe descriptors close.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // envp points into variables, so variables must live until posix_spawn returns.
    std::vector<std::string> variables = programEnvironment();
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // The child starts with default signal dispositions and an empty mask.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // posix_spawn reports failure by its return value, not by errno.
    int result = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Closing the parent's copies of the child's ends lets reads see end of file once the child
    // exits, and lets the child see end of input after closeInput.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    // A non-empty program_ is what makes ended() check for sanitizer reports.
    program_ = program;
    if (result != 0) throw std::runtime_error("cannot start " + program);
}

ChildProcess ChildProcess::background(const std::vector<std::string>& command, int outputFd,
                                      const EnvironmentChanges& changes) {
    ChildProcess child;
    // program_ stays empty here, so ended() skips the sanitizer check for helpers.
    child.endSignal_ = SIGTERM;
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The environment is made before the fork: the child of a threaded test may only exec.
    std::vector<std::string> variables = changedEnvironment(changes);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // Opened before the fork so the child only needs dup2; close-on-exec drops this extra copy at
    // exec.
    int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Taken before the fork so the child can tell whether its parent died before prctl took
    // effect.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A test that crashes must not leave its servers behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent has already gone, the death signal would never come, so the child quits
        // instead of running unattended.
        if (getppid() != parent) _exit(127);
        dup2(nullFd, STDIN_FILENO);
        // The copy made on standard output survives exec even if outputFd is close-on-exec.
        dup2(outputFd >= 0 ? outputFd : nullFd, STDOUT_FILENO);
        dup2(nullFd, STDERR_FILENO);
        // execvpe searches PATH for argv[0] and returns only on failure.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(nullFd);
    // After a failed fork pid_ stays -1, so running() is false and stop() only closes input.
    if (pid > 0) child.pid_ = pid;
    return child;
}

ChildProcess::~ChildProcess() {
    // stop reaps the child and closes input before the read ends are closed.
    stop();
    if (output_ >= 0) close(output_);
    if (error_ >= 0) close(error_);
}

// The default members leave other holding pid_ -1 and no descriptors after the swap, so its
// destructor touches no child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept { swap(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    // Self-move is skipped, since moving into taken would otherwise end this object's own child.
    if (this != &other) {
        ChildProcess taken(std::move(other));
        swap(taken);  // the child this held ends with `taken`
    }
    return *this;
}

void ChildProcess::swap(ChildProcess& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(endSignal_, other.endSignal_);
    std::swap(input_, other.input_);
    std::swap(output_, other.output_);
    std::swap(error_, other.error_);
    std::swap(buffered_, other.buffered_);
    std::swap(outputClosed_, other.outputClosed_);
    std::swap(status_, other.status_);
    std::swap(program_, other.program_);
}

void ChildProcess::stop() {
    // Input is closed first so a child reading standard input sees end of file.
    closeInput();
    // A set status_ means the child was already reaped, so its pid is not signalled or waited for
    // again.
    if (pid_ > 0 && !status_) {
        kill(pid_, endSignal_);
        int status = 0;
        waitpid(pid_, &status, 0);
        ended(status);
    }
}

void ChildProcess::ended(int status) {
    status_ = status;
    // Reports are checked only after the child has been reaped.
    if (!program_.empty()) failOnSanitizerReports(program_, pid_);
}

void ChildProcess::write(const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        // A partial write advances written; if 60 of 100 bytes go through, the loop sends the last
        // 40.
        ssize_t n = ::write(input_, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // EPIPE comes back as an error because the constructor ignores SIGPIPE; the rest of
            // text is dropped.
            if (errno == EPIPE) return;  // the child has stopped reading
            throw std::runtime_error("write to child failed");
        }
        written += static_cast<size_t>(n);
    }
}

void ChildProcess::closeInput() {
    if (input_ >= 0) {
        close(input_);
        // Setting -1 makes later calls and the close in stop do nothing.
        input_ = -1;
    }
}

// Returns true only when new bytes arrived, with one poll and at most one read per call; false on
// timeout, poll error or end of output.
bool ChildProcess::fill(std::chrono::steady_clock::time_point deadline) {
    if (outputClosed_ || output_ < 0) return false;
    pollfd descriptor{output_, POLLIN, 0};
    int ready = poll(&descriptor, 1, remainingMs(deadline));
    if (ready <= 0) return false;
    char chunk[65536];
    ssize_t n = read(output_, chunk, sizeof chunk);
    // End of file or a read error marks output closed for good, so later calls return false at
    // once; a timeout does not.
    if (n <= 0) {
        outputClosed_ = true;
        return false;
    }
    buffered_.append(chunk, static_cast<size_t>(n));
    return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Bytes after the line stay for the next call: buffered "a\nb" returns "a" and keeps "b".
        auto newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        // A last line with no line feed is never returned here; it stays in buffered_ for
        // readRemainingOutput.
        if (!fill(deadline)) return std::nullopt;
    }
}

std::string ChildProcess::readRemainingOutput(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(deadline)) {
    }
    // Returns whatever was buffered even when the deadline ended the loop, and leaves the buffer
    // empty.
    return std::exchange(buffered_, {});
}

std::string ChildProcess::readStandardError() {
    std::string text;
    if (error_ < 0) return text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(error_, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    return text;
}

void ChildProcess::sendSignal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    // A reaped child gives its stored status again; a child that never started gives absent.
    if (status_ || pid_ <= 0) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status;
        // Polling with WNOHANG every 5 ms keeps the timeout; a 60 s timeout allows about 12000
        // checks.
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            ended(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

RunResult runToCompletion(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& input) {
    ChildProcess child(program, arguments);
    child.write(input);
    child.closeInput();
    RunResult result;
    // Standard output is read to its end before standard error is read.
    result.standardOutput = child.readRemainingOutput(std::chrono::seconds(120));
    result.standardError = child.readStandardError();
    auto status = child.wait();
    // -1 marks a child that did not exit within wait's default timeout; the destructor then kills
    // it.
    result.status = status ? *status : -1;
    return result;
}

} // namespace test_support
