// What the vault commands reach: links named with trailing separators, folders swapped for links
// while the commands run, and names that are FIFOs or sockets instead of regular files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "blocking_guard.hpp"
#include "files.hpp"
#include "hash.hpp"
#include "listing.hpp"
#include "path.hpp"
#include "sync.hpp"
#include "temp_vault.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

using Containment = TempVault;

std::string outcome(const TolvaneError& error) {
    return std::string(error.kind_name()) + ": " + error.message();
}
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? "ok" : outcome(result.error());
}

PushChange write_change(std::string rel, std::string content,
                        std::optional<std::string> base = std::nullopt) {
    return PushChange{std::move(rel), std::move(content), std::move(base)};
}
PushChange delete_change(std::string rel, std::optional<std::string> base = std::nullopt) {
    return PushChange{std::move(rel), std::nullopt, std::move(base)};
}

// ---- links named with a trailing separator ----

TEST_F(Containment, TrailingSeparatorsAfterALinkNeverLeaveTheVault) {
    put("../outside/secret.md", "secret");
    put("real.md", "real");
    fs::create_symlink(outside_ + "/secret.md", at("out.md"));
    fs::create_symlink("../outside/secret.md", at("rel-out.md"));
    fs::create_symlink("real.md", at("in.md"));
    const std::string escapes = "InvalidPath: rel_path: escapes vault";

    for (const char* link : {"out.md", "rel-out.md"}) {
        for (const char* suffix : {"", "/", "/.", "//", "/./", "/.//"}) {
            const std::string rel = std::string(link) + suffix;
            SCOPED_TRACE(rel);
            EXPECT_EQ(outcome(safe_join(root_, rel)), escapes);
            EXPECT_EQ(outcome(read_file(root_, rel)), escapes);
            EXPECT_EQ(outcome(write_file({root_, rel, "overwritten"})), escapes);
            EXPECT_EQ(outcome(delete_file({root_, rel})), escapes);
            EXPECT_EQ(outcome(sync_push({root_, {write_change(rel, "x", content_hash("secret"))}})),
                      escapes);
            // Not a conflict that would tell the page the outside file's hash.
            EXPECT_EQ(outcome(sync_push({root_, {delete_change(rel)}})), escapes);
        }
    }
    EXPECT_EQ(names_in(outside_), std::set<std::string>{"secret.md"});
    EXPECT_EQ(slurp(outside_ + "/secret.md"), "secret");

    // A link to a file inside acts on that file, with or without the separator.
    for (const char* rel : {"in.md/", "in.md/.", "in.md//"}) {
        SCOPED_TRACE(rel);
        auto read = read_file(root_, rel);
        ASSERT_TRUE(read) << outcome(read);
        EXPECT_EQ(read->content, get("real.md"));
        ASSERT_TRUE(write_file({root_, rel, std::string("via ") + rel})) << rel;
        EXPECT_EQ(get("real.md"), std::string("via ") + rel);
        EXPECT_TRUE(fs::is_symlink(at("in.md")));
    }
    ASSERT_TRUE(delete_file({root_, "in.md/"}));
    EXPECT_FALSE(fs::exists(at("real.md")));
    EXPECT_TRUE(fs::is_symlink(at("in.md")));
    EXPECT_EQ(names_in(root_), (std::set<std::string>{"out.md", "rel-out.md", "in.md"}));
}

// ---- a folder swapped for a link to an outside folder while the commands run ----

// What the outside folder holds, name -> content.
std::map<std::string, std::string> contents_of(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        out[entry.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// Writes `content` to `name` in the folder `dir` (a descriptor: the folder moves between names).
void put_at(int dir, const char* name, std::string_view content) {
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

TEST_F(Containment, AFolderSwappedForALinkLetsNothingLandOutside) {
    // vault/sub is a real folder, vault/swap a link to the outside folder; a second thread keeps
    // exchanging the two names, so "sub" is now the folder, now the link.
    const std::map<std::string, std::string> outside_files = {{"secret.md", "OUTSIDE"},
                                                              {"del.md", "same"}};
    for (const auto& [name, content] : outside_files) put("../outside/" + name, content);
    put("sub/secret.md", "inside");
    put("sub/del.md", "same");
    fs::create_symlink(outside_, at("swap"));
    const int sub = ::open(at("sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int outside = ::open(outside_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(sub, 0);
    ASSERT_GE(outside, 0);

    const char* rounds_text = std::getenv("TOLVANE_SWAP_ROUNDS");
    const int rounds = rounds_text ? std::atoi(rounds_text) : 1500;
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        const std::string a = at("sub"), b = at("swap");
        for (long i = 0; i < 100'000'000 && !stop.load(std::memory_order_relaxed); ++i) {
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                swaps.fetch_add(1, std::memory_order_relaxed);
        }
    });

    const std::string outside_hash = content_hash("OUTSIDE");
    const char* kinds[] = {"write", "read", "push write", "delete", "push delete"};
    std::map<std::string, int> tried, escaped, succeeded;
    int temporaries_outside = 0;
    for (int i = 0; i < rounds; ++i) {
        const std::string kind = kinds[i % 5];
        ++tried[kind];
        bool leaked = false, ok = false;
        switch (i % 5) {
            case 0:
                ok = write_file({root_, "sub/w.md", "written"}).has_value();
                break;
            case 1: {
                auto read = read_file(root_, "sub/secret.md");
                ok = read.has_value();
                leaked = read && read->content == "OUTSIDE";
                break;
            }
            case 2: {
                // Rewrites the inside file with its own content; outside it would conflict
                // with the outside file's hash, or overwrite it.
                auto pushed =
                    sync_push({root_,
                               {write_change("sub/secret.md", "inside", content_hash("inside")),
                                write_change("sub/p.md", "pushed")}});
                ok = pushed && pushed->ok;
                if (pushed)
                    for (const Conflict& c : pushed->conflicts)
                        leaked = leaked || c.local_hash == outside_hash;
                break;
            }
            case 3:
                ok = delete_file({root_, "sub/del.md"}).has_value();
                break;
            case 4: {
                auto pushed =
                    sync_push({root_, {delete_change("sub/del.md", content_hash("same"))}});
                ok = pushed && pushed->ok;
                break;
            }
        }
        if (ok) ++succeeded[kind];
        const auto now = contents_of(outside_);
        if (leaked || now != outside_files) {
            ++escaped[kind];
            for (const auto& [name, content] : now) {
                if (name.find(".tmp.") != std::string::npos) ++temporaries_outside;
                if (!outside_files.contains(name)) ::unlinkat(outside, name.c_str(), 0);
            }
            for (const auto& [name, content] : outside_files)
                put_at(outside, name.c_str(), content);
        }
        // The inside files as they were, for the next round.
        put_at(sub, "del.md", "same");
        put_at(sub, "secret.md", "inside");
        ::unlinkat(sub, "p.md", 0);
    }
    stop = true;
    swapper.join();
    ::close(sub);
    ::close(outside);

    std::string report = "swaps " + std::to_string(swaps.load()) + ";";
    for (const char* kind : kinds) {
        report += std::string(" ") + kind + " " + std::to_string(escaped[kind]) + "/" +
                  std::to_string(tried[kind]) + " outside (" + std::to_string(succeeded[kind]) +
                  " succeeded);";
    }
    report += " temporary files outside " + std::to_string(temporaries_outside);
    std::cout << "[ race     ] " << report << "\n";
    EXPECT_GT(swaps.load(), 0);
    // The commands did their work between the swaps too, not only fail.
    for (const char* kind : kinds) EXPECT_GT(succeeded[kind], 0) << kind << " — " << report;
    for (const char* kind : kinds) EXPECT_EQ(escaped[kind], 0) << kind << " — " << report;
    EXPECT_EQ(temporaries_outside, 0) << report;
}

// ---- names that are not regular files ----

// A bound Unix socket at `path`; the descriptor stays open for the test's duration.
int bind_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
}

TEST_F(Containment, FifosAndSocketsFailAtOnceAndStayAsTheyAre) {
    ASSERT_EQ(::mkfifo(at("pipe.md").c_str(), 0644), 0);
    const int socket = bind_socket(at("sock.md"));
    fs::create_symlink("pipe.md", at("pipe-link.md"));
    put("a.md", "abc");
    BlockingGuard guard({at("pipe.md")});
    const std::string not_regular = "Io: not a regular file";

    for (const char* rel : {"pipe.md", "sock.md", "pipe-link.md"}) {
        SCOPED_TRACE(rel);
        std::string read, pushed, pushed_over;
        EXPECT_FALSE(guard.blocked([&] { read = outcome(read_file(root_, rel)); }));
        EXPECT_EQ(read, not_regular);
        // Push reads the target for its hash, then writes in place.
        EXPECT_FALSE(guard.blocked([&] {
            pushed = outcome(sync_push({root_, {write_change(rel, "x")}}));
        }));
        EXPECT_EQ(pushed, not_regular);
        EXPECT_FALSE(guard.blocked([&] {
            pushed_over = outcome(sync_push({root_, {write_change(rel, "x", content_hash(""))}}));
        }));
        EXPECT_EQ(pushed_over, not_regular);
    }
    EXPECT_TRUE(fs::is_fifo(at("pipe.md")));
    EXPECT_TRUE(fs::is_socket(at("sock.md")));

    // The listing leaves both out; the vault keeps answering.
    Result<ListFilesResult> listed = fail(TolvaneError::other("not run"));
    EXPECT_FALSE(guard.blocked([&] { listed = list_files(root_); }));
    ASSERT_TRUE(listed) << outcome(listed);
    ASSERT_EQ(listed->files.size(), 1u);
    EXPECT_EQ(listed->files[0].path, "a.md");
    auto after = read_file(root_, "a.md");
    ASSERT_TRUE(after) << outcome(after);
    EXPECT_EQ(after->content, "abc");

    // A deletion has no local hash to compare and removes the name, as for any file.
    bool removed = false;
    EXPECT_FALSE(guard.blocked([&] {
        removed = sync_push({root_, {delete_change("pipe.md")}}).has_value();
    }));
    EXPECT_TRUE(removed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("pipe.md"))));
    ::close(socket);
}

// The listing reads a file whose hash it does not know; a FIFO that takes the file's name after
// the walk saw a regular file must not stop it.
TEST_F(Containment, AFifoSwappedInDuringTheListingCannotBlockIt) {
    put("x.md", "regular content");
    ASSERT_EQ(::mkfifo(at(".fifo").c_str(), 0644), 0);  // hidden: listed under no name of its own
    BlockingGuard guard({at("x.md"), at(".fifo")});

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string a = at("x.md"), b = at(".fifo");
        for (long i = 0; i < 100'000'000 && !stop.load(std::memory_order_relaxed); ++i)
            ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    int blocked = 0;
    for (int i = 0; i < 300 && blocked < 3; ++i) {
        // A new modification time each round, so that the cache never spares the read.
        const struct timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
        ::utimensat(AT_FDCWD, at("x.md").c_str(), times, AT_SYMLINK_NOFOLLOW);
        ::utimensat(AT_FDCWD, at(".fifo").c_str(), times, AT_SYMLINK_NOFOLLOW);
        if (guard.blocked([&] { (void)list_files(root_); })) ++blocked;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(blocked, 0);
}

}  // namespace
}  // namespace tolvane
