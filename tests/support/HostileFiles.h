// What another user of a shared folder may put under a name the module is about to open: a
// symbolic link to a file of the module's user, or a named pipe nobody writes. And a watchdog
// for calls that must return.
#ifndef ZR_TESTS_SUPPORT_HOSTILEFILES_H
#define ZR_TESTS_SUPPORT_HOSTILEFILES_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/FileHelpers.h"

namespace zr {
namespace testsupport {

enum class Planted { Link, Pipe };

inline const char* PlantedName(Planted kind) {
    return kind == Planted::Link ? "link" : "pipe";
}

// The victim of the links: a file outside the shared folder with a content of its own.
constexpr const char* k_VictimPath = "/c/victim.txt";
constexpr const char* k_VictimContent = "the user's own data, not to be touched\n";

inline void WriteVictim() {
    WriteHostFile(k_VictimPath, k_VictimContent);
}

// Puts a link to the victim, or a named pipe, at the controller path.
inline void Plant(Planted kind, const std::string& controllerPath) {
    const std::string host = Host(controllerPath);
    if (kind == Planted::Link) {
        ASSERT_EQ(::symlink(Host(k_VictimPath).c_str(), host.c_str()), 0) << controllerPath;
    } else {
        ASSERT_EQ(::mkfifo(host.c_str(), 0666), 0) << controllerPath;
    }
}

// Whether the planted object is still there, as it was planted.
inline bool StillPlanted(Planted kind, const std::string& controllerPath) {
    struct stat st;
    if (::lstat(Host(controllerPath).c_str(), &st) != 0) return false;
    return kind == Planted::Link ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode);
}

// Runs `work` on a thread of its own and waits up to `limit` for it. A call that hangs would
// hang the test: the process then ends at once with a failure message.
template <class F>
void MustReturnWithin(std::chrono::seconds limit, const char* what, F work) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, work]() mutable {
        work();
        done->set_value();
    }).detach();
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %lld s\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
}

}  // namespace testsupport
}  // namespace zr

#endif  // ZR_TESTS_SUPPORT_HOSTILEFILES_H
