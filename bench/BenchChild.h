// Measuring in a process of its own: the benchmark starts itself again with one argument
// ("--child=<what>"); the child does its measurement and prints one number on standard output,
// which the parent reads back. So each measurement starts on a fresh heap and a fresh module.
#ifndef ZR_BENCH_BENCHCHILD_H
#define ZR_BENCH_BENCHCHILD_H

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace zr {
namespace bench {

// This program's own path, for starting it again.
inline const std::string& SelfPath() {
    static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    return self;
}

// Starts this program with "--child=<what>" (the environment as it is now) and returns the
// number the child printed, or a negative value when it could not start, printed nothing, or
// did not exit with status 0.
inline double RunSelfAsChild(const std::string& what) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string& self = SelfPath();
    const std::string argument = "--child=" + what;
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    double value = -1;
    if (spawned == 0) {
        char text[64] = {};
        const ssize_t got = ::read(fds[0], text, sizeof text - 1);
        if (got > 0) value = std::strtod(text, nullptr);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) value = -1;
    }
    ::close(fds[0]);
    return value;
}

}  // namespace bench
}  // namespace zr

#endif  // ZR_BENCH_BENCHCHILD_H
