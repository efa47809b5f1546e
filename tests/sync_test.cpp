// Push (and pull) against a real temporary vault.
#include "sync.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "hash.hpp"
#include "ordinary_user.hpp"

#include <fcntl.h>

#include "listing.hpp"
#include "temp_vault.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Fixture over TempVault. inode_of lets tests tell an in-place rewrite from a replaced file, and
// push wraps a change list into PushArgs for the fixture's root.
class SyncVault : public TempVault {
  protected:
    static ino_t inode_of(const std::string& path) {
        struct stat metadata {};
        EXPECT_EQ(::stat(path.c_str(), &metadata), 0);
        return metadata.st_ino;
    }

    Result<PushResult> push(std::vector<PushChange> changes) const {
        return sync_push(PushArgs{root_, std::move(changes)});
    }
};

// A change with content is a write. delete_change leaves content as nullopt, which the tests below
// show sync_push treats as a deletion. A nullopt base means the sender claims no prior version.
PushChange write_change(std::string rel, std::string content,
                        std::optional<std::string> base = std::nullopt) {
    return PushChange{std::move(rel), std::move(content), std::move(base)};
}
PushChange delete_change(std::string rel, std::optional<std::string> base = std::nullopt) {
    return PushChange{std::move(rel), std::nullopt, std::move(base)};
}

// A missing target is created together with its parent folders, and its base hash, even one that
// matches nothing, is not checked because there is no local file to conflict with. An empty change
// list is a successful push with no conflicts.
TEST_F(SyncVault, PushCreatesMissingTargetsWithTheirFoldersWhateverTheBaseHash) {
    auto pushed = push({
        write_change("new/deep/a.md", "alpha"),
        write_change("b.md", "beta", "ffffffffffffffff"),
    });
    ASSERT_TRUE(pushed) << pushed.error().to_json();
    EXPECT_TRUE(pushed->ok);
    EXPECT_TRUE(pushed->conflicts.empty());
    EXPECT_EQ(get("new/deep/a.md"), "alpha");
    EXPECT_EQ(get("b.md"), "beta");

    auto empty = push({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->ok);
    EXPECT_TRUE(empty->conflicts.empty());
}

// The unchanged inode and the single name in the folder show that the new content goes into the
// existing file and shortens it, rather than being written to a temporary file renamed over it.
TEST_F(SyncVault, PushWithAMatchingBaseHashRewritesTheFileInPlace) {
    put("a.md", "old and longer content");
    const ino_t inode = inode_of(at("a.md"));

    auto pushed = push({write_change("a.md", "new", content_hash("old and longer content"))});
    ASSERT_TRUE(pushed) << pushed.error().to_json();
    EXPECT_TRUE(pushed->ok);
    EXPECT_EQ(get("a.md"), "new");  // truncated, not merely overwritten
    EXPECT_EQ(inode_of(at("a.md")), inode);
    EXPECT_EQ(names_in(root_), std::set<std::string>{"a.md"});  // no temporary file
}

// Conflicts are reported in change order, and each one leaves its target untouched. An existing
// file conflicts when the base is null or differs from its hash; the comparison is exact, so an
// upper-cased copy of the right hash still conflicts. A deletion conflict carries an empty remote
// hash.
TEST_F(SyncVault, PushReportsConflictsAndLeavesTheirTargetsAlone) {
    put("a.md", "local a");
    put("b.md", "local b");
    put("c.md", "local c");
    const std::string hash_b = content_hash("local b");
    std::string upper_b = hash_b;
    for (char& c : upper_b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    auto pushed = push({
        write_change("a.md", "remote a"),                   // null base on an existing file
        write_change("b.md", "remote b", upper_b),          // compared byte for byte
        delete_change("c.md", "0000000000000000"),          // a deletion with a differing base
        write_change("d.md", "fresh", "0000000000000000"),  // no local file: no conflict
    });
    ASSERT_TRUE(pushed) << pushed.error().to_json();
    // ok turns false once any change conflicts, yet d.md, which did not conflict, is still
    // written.
    EXPECT_FALSE(pushed->ok);
    ASSERT_EQ(pushed->conflicts.size(), 3u);

    const Conflict& a = pushed->conflicts[0];
    EXPECT_EQ(a.rel_path, "a.md");
    EXPECT_EQ(a.local_hash, content_hash("local a"));
    EXPECT_EQ(a.remote_hash, content_hash("remote a"));
    EXPECT_EQ(a.base_hash, std::nullopt);
    EXPECT_EQ(pushed->conflicts[1].rel_path, "b.md");
    EXPECT_EQ(pushed->conflicts[1].local_hash, hash_b);
    EXPECT_EQ(pushed->conflicts[1].base_hash, upper_b);
    const Conflict& c = pushed->conflicts[2];
    EXPECT_EQ(c.rel_path, "c.md");
    EXPECT_EQ(c.remote_hash, "");
    EXPECT_EQ(c.base_hash, "0000000000000000");

    EXPECT_EQ(get("a.md"), "local a");
    EXPECT_EQ(get("b.md"), "local b");
    EXPECT_EQ(get("c.md"), "local c");
    EXPECT_EQ(get("d.md"), "fresh");
}

// Deleting a file that is absent is not an error and needs no base; only an existing file's hash
// is checked against the base.
TEST_F(SyncVault, PushDeletesWithAMatchingBaseAndIgnoresMissingTargets) {
    put("a.md", "bye");
    auto pushed = push({
        delete_change("a.md", content_hash("bye")),
        delete_change("never-there.md"),
        delete_change("gone/too.md", "0000000000000000"),
    });
    ASSERT_TRUE(pushed) << pushed.error().to_json();
    EXPECT_TRUE(pushed->ok);
    EXPECT_TRUE(pushed->conflicts.empty());
    EXPECT_TRUE(names_in(root_).empty());
}

// Changes run in order against the disk. The second sees "one", written by the first, and matches.
// The third has a null base, meets the now-existing file and conflicts, leaving "two".
TEST_F(SyncVault, ChangesForOnePathSeeTheEarlierOnesResult) {
    auto pushed = push({
        write_change("a.md", "one"), write_change("a.md", "two", content_hash("one")),
        write_change("a.md", "three"),  // null base: the file exists by now
    });
    ASSERT_TRUE(pushed) << pushed.error().to_json();
    ASSERT_EQ(pushed->conflicts.size(), 1u);
    EXPECT_EQ(pushed->conflicts[0].local_hash, content_hash("two"));
    EXPECT_EQ(pushed->conflicts[0].remote_hash, content_hash("three"));
    EXPECT_EQ(get("a.md"), "two");
}

// Changes are applied one at a time with no rollback. An invalid path aborts the push with that
// error after first.md was written and before third.md, and because the result is an error, the
// earlier conflict is never reported.
TEST_F(SyncVault, AFailingChangeRejectsThePushAndKeepsEarlierChanges) {
    put("conflicted.md", "local");
    auto pushed = push({
        write_change("conflicted.md", "remote"),  // a conflict that the error hides
        write_change("first.md", "applied"),
        write_change("../x", "refused"),
        write_change("third.md", "never"),
    });
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().to_json(),
              R"({"kind":"InvalidPath","message":"rel_path: parent reference not allowed"})");
    EXPECT_EQ(get("first.md"), "applied");
    EXPECT_FALSE(fs::exists(at("third.md")));
    // This is where ../x would land when taken from the vault root; it must not have been created.
    EXPECT_FALSE(fs::exists(base_ + "/x"));
}

// A folder is refused for writes and deletes alike, "." included, with an Io error whose message
// ends in the OS error number. The folder survives.
TEST_F(SyncVault, PushToAFolderIsRejected) {
    fs::create_directory(at("sub"));
    for (const PushChange& change :
         {delete_change("sub"), write_change("sub", "x"), delete_change(".")}) {
        auto pushed = push({change});
        ASSERT_FALSE(pushed) << change.rel_path;
        EXPECT_EQ(pushed.error().kind(), TolvaneError::Kind::Io);
        EXPECT_TRUE(pushed.error().message().ends_with("(os error 21)"))
            << pushed.error().message();
    }
    EXPECT_TRUE(fs::is_directory(at("sub")));
}

// A broken link is refused: following it would create the file it names, which may lie outside
// the vault. The link itself is left as it is.
TEST_F(SyncVault, PushRefusesToWriteThroughABrokenLink) {
    // One link names a file outside the vault and one a missing file inside it; both are broken at
    // the time of the push.
    fs::create_symlink(outside_ + "/planted.md", at("out.md"));
    fs::create_symlink(at("missing.md"), at("in.md"));

    for (const char* rel : {"out.md", "in.md"}) {
        auto pushed = push({write_change(rel, "payload")});
        ASSERT_FALSE(pushed) << rel;
        EXPECT_EQ(pushed.error().kind(), TolvaneError::Kind::InvalidPath);
        EXPECT_EQ(pushed.error().message(), kBrokenLinkRefusal);
        EXPECT_TRUE(fs::is_symlink(at(rel)));
    }
    EXPECT_TRUE(names_in(outside_).empty());
    EXPECT_FALSE(fs::exists(at("missing.md")));

    // A deletion finds nothing there and does nothing.
    auto deleted = push({delete_change("out.md")});
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(fs::is_symlink(at("out.md")));
}

// A live link is followed. Its target's content is hashed against the base, then rewritten in
// place with the same inode, and the link stays a link.
TEST_F(SyncVault, PushThroughALiveLinkInsideWritesTheFileItNames) {
    put("real.md", "old");
    fs::create_symlink(at("real.md"), at("link.md"));
    const ino_t inode = inode_of(at("real.md"));
    auto pushed = push({write_change("link.md", "new", content_hash("old"))});
    ASSERT_TRUE(pushed) << pushed.error().to_json();
    EXPECT_TRUE(pushed->ok);
    EXPECT_EQ(get("real.md"), "new");
    EXPECT_EQ(inode_of(at("real.md")), inode);
    EXPECT_TRUE(fs::is_symlink(at("link.md")));
}

// The cache entry matches the file's time and size, so anything that trusted the cache would see
// the stale hash. The conflict reporting the real hash shows that push hashes the content itself,
// and the entry surviving a write and a delete shows that push never updates it.
TEST_F(SyncVault, PushNeitherReadsNorChangesTheHashCache) {
    put("a.md", "on disk");
    struct stat metadata {};
    ASSERT_EQ(::stat(at("a.md").c_str(), &metadata), 0);
    const std::int64_t mtime = mtime_ms(metadata);
    const auto size = static_cast<std::uint64_t>(metadata.st_size);
    // A stale entry that matches the file's time and size but not its content.
    hash_cache_put(root_, "a.md", mtime, size, "0123456789abcdef");

    auto conflicted = push({write_change("a.md", "x", "0123456789abcdef")});
    ASSERT_TRUE(conflicted);
    ASSERT_EQ(conflicted->conflicts.size(), 1u);
    EXPECT_EQ(conflicted->conflicts[0].local_hash, content_hash("on disk"));

    ASSERT_TRUE(push({write_change("a.md", "x", content_hash("on disk"))}));
    ASSERT_TRUE(push({delete_change("a.md", content_hash("x"))}));
    EXPECT_FALSE(fs::exists(at("a.md")));
    EXPECT_EQ(hash_cache_get(root_, "a.md", mtime, size), "0123456789abcdef");
}

TEST_F(SyncVault, PushWithoutPermissionFailsOrCannotConflict) {
    TOLVANE_AS_ORDINARY_USER();
    put("readonly.md", "keep");
    fs::permissions(at("readonly.md"), fs::perms::owner_read);
    // The base matches the readable content, so there is no conflict; the write itself is then
    // refused with PermissionDenied and the content is kept.
    auto refused = push({write_change("readonly.md", "x", content_hash("keep"))});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), TolvaneError::Kind::PermissionDenied);
    EXPECT_EQ(get("readonly.md"), "keep");

    // An unreadable file has no local hash, so it cannot conflict; the write itself then fails.
    put("unreadable.md", "hidden");
    fs::permissions(at("unreadable.md"), fs::perms::owner_write);
    // With a null base against an unreadable file there is no local hash, so no conflict arises,
    // and the file is still writable, so the write succeeds.
    auto blind = push({write_change("unreadable.md", "over")});
    ASSERT_TRUE(blind) << blind.error().to_json();
    EXPECT_TRUE(blind->ok);
    // Read permission is restored so get can check the result.
    fs::permissions(at("unreadable.md"), fs::perms::owner_all);
    EXPECT_EQ(get("unreadable.md"), "over");
}

// ---- pull ----

std::vector<std::string> paths_of(const PullResult& result) {
    // Only the paths, in result order, so that whole lists compare in one EXPECT.
    std::vector<std::string> out;
    for (const PullChanged& changed : result.changed) out.push_back(changed.rel_path);
    return out;
}

// changed_since keeps entries whose mtime is strictly greater than the threshold, in listing
// order, and keeps every entry when there is no threshold. It never fills deleted. With 1000,
// "late.md" (2000) and "big.md" (1001) are kept but "exact.md" (1000) is not; INT64_MAX keeps
// nothing. oversized is set only above 5'242'880 bytes.
TEST(ChangedSince, KeepsEntriesStrictlyAfterTheThresholdInListingOrder) {
    const std::vector<FileEntry> listing = {
        {"late.md", 2000, 10, "1111111111111111"},
        {"epoch.md", 0, 0, "2222222222222222"},
        {"exact.md", 1000, 5'242'880, "3333333333333333"},
        {"big.md", 1001, 5'242'881, "4444444444444444"},
    };
    const struct {
        std::optional<std::int64_t> last_sync_at;
        std::vector<std::string> kept;
    } cases[] = {
        {std::nullopt, {"late.md", "epoch.md", "exact.md", "big.md"}},
        {1000, {"late.md", "big.md"}},  // equal is not after
        {999, {"late.md", "exact.md", "big.md"}},
        {-1, {"late.md", "epoch.md", "exact.md", "big.md"}},
        {0, {"late.md", "exact.md", "big.md"}},
        {INT64_MIN, {"late.md", "epoch.md", "exact.md", "big.md"}},
        {INT64_MAX, {}},
    };
    for (const auto& c : cases) {
        const PullResult result = changed_since(listing, c.last_sync_at);
        EXPECT_EQ(paths_of(result), c.kept) << c.last_sync_at.value_or(-12345);
        EXPECT_TRUE(result.deleted.empty());
    }

    const PullResult all = changed_since(listing, std::nullopt);
    ASSERT_EQ(all.changed.size(), 4u);
    EXPECT_EQ(all.changed[0].mtime_ms, 2000);
    EXPECT_EQ(all.changed[0].content_hash, "1111111111111111");
    EXPECT_EQ(all.changed[0].size_bytes, 10u);
    EXPECT_FALSE(all.changed[2].oversized);  // exactly the bound
    EXPECT_TRUE(all.changed[3].oversized);
}

// Sets access and modification times to whole seconds. Pull thresholds are in milliseconds, so a
// time of 1000 s compares as 1'000'000. An ASSERT inside this void helper returns from the helper
// only.
void set_mtime(const std::string& path, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Pull filters the output of list_files: the hidden file and the file above the size bound never
// reach it, so no pulled entry is oversized. Thresholds are in milliseconds, so 1'000'000 drops
// a.md at exactly 1000 s while 999'999 keeps it, and epoch.md at 0 is kept only by a negative
// threshold.
TEST_F(SyncVault, PullFiltersTheRealListing) {
    put("a.md", "a");
    put("sub/b.md", "b");
    put("epoch.md", "e");
    put(".hidden.md", "h");
    put("bound.md", std::string(5'242'880, 'x'));
    put("above.md", std::string(5'242'881, 'x'));
    set_mtime(at("a.md"), 1000);
    set_mtime(at("sub/b.md"), 2000);
    set_mtime(at("epoch.md"), 0);
    set_mtime(at("bound.md"), 3000);

    auto listing = list_files(root_);
    ASSERT_TRUE(listing);
    std::vector<std::string> listed;
    for (const FileEntry& entry : listing->files) listed.push_back(entry.path);

    auto all = sync_pull({root_, std::nullopt});
    ASSERT_TRUE(all) << all.error().to_json();
    EXPECT_EQ(paths_of(*all), listed);  // the listing's own order
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              (std::set<std::string>{"a.md", "sub/b.md", "epoch.md", "bound.md"}));
    for (const PullChanged& changed : all->changed) EXPECT_FALSE(changed.oversized);

    auto kept_after = [&](std::int64_t last_sync_at) {
        auto pulled = sync_pull({root_, last_sync_at});
        EXPECT_TRUE(pulled);
        auto paths = pulled ? paths_of(*pulled) : std::vector<std::string>{};
        return std::set<std::string>(paths.begin(), paths.end());
    };
    EXPECT_EQ(kept_after(1'000'000), (std::set<std::string>{"sub/b.md", "bound.md"}));
    EXPECT_EQ(kept_after(999'999), (std::set<std::string>{"a.md", "sub/b.md", "bound.md"}));
    EXPECT_EQ(kept_after(0), (std::set<std::string>{"a.md", "sub/b.md", "bound.md"}));
    EXPECT_EQ(kept_after(-1), (std::set<std::string>{"a.md", "sub/b.md", "epoch.md", "bound.md"}));

    // Even after a file is removed, deleted stays empty; pull reports no removals here.
    fs::remove(at("a.md"));
    auto after_removal = sync_pull({root_, std::nullopt});
    ASSERT_TRUE(after_removal);
    EXPECT_TRUE(after_removal->deleted.empty());

    // A vault path that names a file, not a folder, is refused.
    auto not_a_folder = sync_pull({at("sub/b.md"), std::nullopt});
    ASSERT_FALSE(not_a_folder);
    EXPECT_EQ(not_a_folder.error().message(), "vault_path: not a directory");
}

}  // namespace
}  // namespace tolvane
