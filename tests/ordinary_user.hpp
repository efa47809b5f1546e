// Tests whose point is a permission that the file system refuses (an unreadable file, a folder
// that may not be written) mean nothing as root, who passes every such check, and CI runs as
// root. Such a test includes this header and begins its body with
//
//     TOLVANE_AS_ORDINARY_USER();
//
// in place of a skip as root (`if (::geteuid() == 0) GTEST_SKIP() ...`). Run by an ordinary user
// this does nothing and the test goes on. Run as root it starts this test binary again, filtered to
// this one test, as the user "nobody" (group "nogroup", no supplementary groups, "/" as working
// folder), and passes or fails with that child's result; the test body then returns at once in the
// root process. The child runs the fixture's SetUp too, so temporary folders are its own; it needs
// nothing of the build folder (the binary is started from a descriptor that root opened), only a
// writable /tmp.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tolvane::testing {

// Runs the current test again as nobody and records a failure unless it passed there.
inline void run_current_test_as_nobody() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();

    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* nobody = ::getpwnam("nobody")) uid = nobody->pw_uid, gid = nobody->pw_gid;
    if (const group* nogroup = ::getgrnam("nogroup")) gid = nogroup->gr_gid;

    const int exe = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(exe, 0) << "cannot open /proc/self/exe";
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::string argv0 = "ordinary-user-test";
    std::string color = "--gtest_color=no";
    std::string filter_arg = filter;
    char* argv[] = {argv0.data(), filter_arg.data(), color.data(), nullptr};

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only system calls from here to the exec: the parent may have other threads.
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        if (::chdir("/") != 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0 || ::geteuid() != uid)
            ::_exit(126);
        ::execveat(exe, "", argv, environ, AT_EMPTY_PATH);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(exe);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    const std::string as = " as uid " + std::to_string(uid) + ":\n" + output;
    ASSERT_TRUE(WIFEXITED(status)) << "the test ended by a signal" << as;
    ASSERT_NE(WEXITSTATUS(status), 126) << "could not become the ordinary user" << as;
    ASSERT_NE(WEXITSTATUS(status), 127) << "could not start the test binary again" << as;
    const bool exited_0 = WEXITSTATUS(status) == 0;
    if (exited_0 && output.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << "skipped" << as;
    // A filter that matched nothing would exit 0 as well.
    const bool passed = exited_0 && output.find("[  PASSED  ] 1 test.") != std::string::npos;
    EXPECT_TRUE(passed) << "the test failed" << as;
}

}  // namespace tolvane::testing

#define TOLVANE_AS_ORDINARY_USER()                            \
    do {                                                      \
        if (::geteuid() == 0) {                               \
            ::tolvane::testing::run_current_test_as_nobody(); \
            return;                                           \
        }                                                     \
    } while (false)
