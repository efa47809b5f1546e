/*
 * Tests the watch commands on real folders: which vault-relative paths the skip rules drop, how a
 * path is made relative to the vault root, which event a path yields, and whether many watcher
 * starts leave inotify instances for other programs. The event test makes and removes its own
 * temporary folder, while the last test uses the root_ given by TempVault.
 */
#include "watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "temp_vault.hpp"

namespace tolvane {
namespace {

// Matching is exact and case-sensitive. A name that only begins like a skipped one (.gitignore,
// node_modules2) or differs in case (notes.SWP) is reported. .git and node_modules below the top
// folder are reported too, while .DS_Store and .swp names are skipped at any depth.
TEST(WatchCommandsTest, SkipRulesMatchByteForByte) {
    const char* reported[] = {".gitignore",      ".github/x",          ".obsidianrc",
                              "node_modules2/x", "a.swp.bak",          "notes.SWP",
                              "sub/.git/config", "sub/node_modules/x", "notes"};
    const char* skipped[] = {".git",         ".git/HEAD",           ".obsidian/app.json",
                             "node_modules", "node_modules/x/y",    "a/.DS_Store",
                             ".DS_Store",    "drafts/.note.md.swp", ".obsidian"};
    for (const char* rel : reported) EXPECT_FALSE(skipped_by_watch_rules(rel)) << rel;
    for (const char* rel : skipped) EXPECT_TRUE(skipped_by_watch_rules(rel)) << rel;
}

TEST(WatchCommandsTest, RelativePathsAreTakenByComponents) {
    struct Case {
        const char* path;
        const char* root;
        std::optional<std::string> rel;
    };
    // A trailing slash, a "." component and doubled slashes in either argument do not change the
    // result, and a path equal to the root gives the empty string. A root that is only a string
    // prefix (/vault before /vault-old) or is longer than the path gives nullopt.
    const Case cases[] = {
        {"/v/a/b.md", "/v", "a/b.md"},
        {"/v/a/b.md", "/v/", "a/b.md"},
        {"/v/a/b.md", "/v/.", "a/b.md"},
        {"/v//a/b.md", "//v", "a/b.md"},
        {"/v", "/v", ""},
        {"/vault-old/a", "/vault", std::nullopt},
        {"/other/a", "/v", std::nullopt},
        {"/v/a", "/v/a/b", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(relative_by_components(c.path, c.root), c.rel) << c.path;
}

TEST(WatchCommandsTest, EventsForExistingAndMissingPaths) {
    char dir_template[] = "/tmp/tolvane-watch-XXXXXX";
    const std::string vault = mkdtemp(dir_template);
    const std::string note = vault + "/note.md";
    FILE* f = fopen(note.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    fclose(f);

    // The file exists, so the event is a change with a positive modification time, and its
    // encoding carries a null content hash.
    auto change = watch_event_for("id", vault, note);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->kind, "change");
    EXPECT_EQ(change->rel_path, "note.md");
    EXPECT_GT(change->mtime_ms, 0);
    EXPECT_EQ(encode(*change).find(R"("contentHash":null)") != std::string::npos, true);

    // This path was never created, so it yields a delete with mtime_ms 0.
    auto gone = watch_event_for("id", vault, vault + "/note.md.tmp.0123");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->kind, "delete");
    EXPECT_EQ(gone->mtime_ms, 0);

    EXPECT_FALSE(watch_event_for("id", vault, vault));              // the vault itself
    EXPECT_FALSE(watch_event_for("id", vault, vault + "/.git/x"));  // skip rule
    EXPECT_FALSE(watch_event_for("id", vault, "/elsewhere/x"));     // outside: logged, skipped
    EXPECT_FALSE(watch_event_for("id", vault, vault + "/n\xFF"));   // not UTF-8

    std::remove(note.c_str());
    rmdir(vault.c_str());
}

// Watchers that the page starts and never stops must leave the user's other programs able to
// watch files: more starts than the per-user limit of inotify instances all succeed, and a new
// instance can still be made while they run.
class WatchStarts : public TempVault {};

TEST_F(WatchStarts, WatchersNeverStoppedLeaveInotifyInstancesToOtherPrograms) {
    // 128 is kept only if the /proc file cannot be read. Starting eight more watchers than the
    // limit makes a start fail if each one held its own instance.
    int limit = 128;
    std::ifstream("/proc/sys/fs/inotify/max_user_instances") >> limit;
    WatcherRegistry registry;
    const int starts = limit + 8;
    for (int i = 0; i < starts; ++i) {
        auto started = watch_start(casement::AppHandle{}, {root_, {}}, registry);
        ASSERT_TRUE(started) << "start " << i << ": " << started.error().message();
    }
    EXPECT_EQ(registry.watchers.size(), static_cast<std::size_t>(starts));

    // After all the starts, a fresh instance must still be available. It is closed at once so it
    // holds nothing afterwards.
    const int other = ::inotify_init1(IN_CLOEXEC);
    EXPECT_GE(other, 0) << "another program could no longer watch files";
    if (other >= 0) ::close(other);
}

}  // namespace
}  // namespace tolvane
