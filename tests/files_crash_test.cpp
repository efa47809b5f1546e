// A writer killed at random moments never leaves a note empty or partial.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "files.hpp"
#include "temp_vault.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Two contents of different sizes and bytes, so any mix or cut of them is told apart.
std::string content_of(char fill, std::size_t size) {
    std::string out = std::string("# note ") + fill + "\n";
    out.resize(size, fill);
    out.back() = '\n';
    return out;
}

// 'note.md.tmp.' followed by 32 lower-case hex digits: the only left-over a write may leave.
bool is_temporary_of_note(const std::string& name) {
    constexpr std::string_view prefix = "note.md.tmp.";
    if (name.size() != prefix.size() + 32 || !name.starts_with(prefix)) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

TEST(WriteCrash, AKilledWriterLeavesTheOldOrTheNewContent) {
    char pattern[] = "/tmp/tolvane-crash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path vault = fs::canonical(pattern);
    const ChosenFolder chosen(vault.string());  // also in the forked writers: a copy of memory
    const std::string first = content_of('a', 300 * 1024);
    const std::string second = content_of('b', 450 * 1024);
    ASSERT_TRUE(write_file({vault.string(), "note.md", first}));

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 30'000);
    SCOPED_TRACE("seed " + std::to_string(seed));

    for (int round = 0; round < 25; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            for (std::uint64_t i = 0;; ++i) {
                if (!write_file({vault.string(), "note.md", i % 2 == 0 ? second : first})) {
                    ::_exit(1);
                }
                // One whole write is done: from now on the parent may strike at any moment.
                if (i == 0 && ::write(ready[1], "r", 1) != 1) ::_exit(1);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (started) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(started) << "the writer failed before its first write";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;

        const std::string now = slurp(vault / "note.md");
        ASSERT_TRUE(now == first || now == second)
            << "round " << round << ": " << now.size() << " bytes";
        for (const auto& entry : fs::directory_iterator(vault)) {
            const std::string name = entry.path().filename().string();
            if (name == "note.md") continue;
            EXPECT_TRUE(is_temporary_of_note(name)) << name;
            fs::remove(entry.path());
        }
    }
    fs::remove_all(vault);
}

}  // namespace
}  // namespace tolvane
