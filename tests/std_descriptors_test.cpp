/*
 * Checks open_closed_standard_descriptors in forked children. Each case closes some of descriptors
 * 0-2 and expects exactly those to reopen on /dev/null for reading and writing, the rest to keep
 * their own files, and the next open to get a number above 2. after_closing does this work in the
 * child and sends a one-line report back through a pipe, which the test compares with its table.
 */
#include "std_descriptors.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// In a child process: gives descriptors 0-2 files of their own, closes those in `closed`, runs
// the function and describes each of 0-2 as "null" (on /dev/null, read and write), "kept" (still
// its own file) or "other", then whether the next open gets a number above them.
std::string after_closing(const std::set<int>& closed) {
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The report end is moved to 10 or above so the loop below, which replaces 0-2, cannot
        // overwrite it.
        const int out = ::fcntl(report[1], F_DUPFD, 10);
        ::close(report[0]);
        ::close(report[1]);
        struct stat own[3]{};
        for (int fd = 0; fd <= 2; ++fd) {
            // Each of 0-2 gets a memfd of its own with a distinct inode, so a descriptor that was
            // kept can be recognized afterwards.
            const int file = ::memfd_create("std", 0);
            ::dup2(file, fd);
            ::close(file);
            ::fstat(fd, &own[fd]);
        }
        for (int fd : closed) ::close(fd);

        open_closed_standard_descriptors();

        struct stat null {};
        ::stat("/dev/null", &null);
        std::string text;
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat now {};
            if (::fstat(fd, &now) != 0) {
                text += "closed ";
            } else if (S_ISCHR(now.st_mode) && now.st_rdev == null.st_rdev &&
                       (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) {
                text += "null ";
            } else {
                text += now.st_ino == own[fd].st_ino ? "kept " : "other ";
            }
        }
        // If any of 0-2 were still free, open would take the lowest free number, which is at most
        // 2.
        text += ::open("/dev/null", O_RDONLY) > 2 ? "above" : "below";
        const bool written = ::write(out, text.data(), text.size()) == ssize_t(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child whose report write fell short exits with 1, and that fails the test here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return text;
}

TEST(StandardDescriptorsTest, ClosedOnesAreOpenedOnDevNullOthersAreKept) {
    struct Case {
        std::set<int> closed;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "kept kept kept above"},        {{1}, "kept null kept above"},
        {{0}, "null kept kept above"},       {{2}, "kept kept null above"},
        {{1, 2}, "kept null null above"},    {{0, 2}, "null kept null above"},
        {{0, 1, 2}, "null null null above"},
    };
    for (const auto& c : cases) {
        std::string name;
        for (int fd : c.closed) name += std::to_string(fd) + " ";
        EXPECT_EQ(after_closing(c.closed), c.expected) << "closed: " << name;
    }
}

}  // namespace
}  // namespace tolvane
