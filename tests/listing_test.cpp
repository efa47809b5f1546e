#include "listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "hash.hpp"
#include "temp_vault.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

class ListingTest : public TempVault {
  protected:
    std::vector<std::string> paths() {
        auto listed = list_files(root_);
        EXPECT_TRUE(listed) << (listed ? "" : listed.error().message());
        std::vector<std::string> out;
        if (listed)
            for (const auto& f : listed->files) out.push_back(f.path);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ListingTest, ListsRegularFilesWithHashesAndLeavesOutTheRest) {
    put("a.md", "abc");
    put("notes/b.md", "");
    put(".DS_Store", "x");
    put(".git/HEAD", "ref");  // hidden, and it makes the vault a repository
    put(".cache/c.md", "x");
    put("drafts/d.md", "x");
    put(".ignore", "drafts/\n");
    put("build/out.md", "x");
    put(".gitignore", "build/\n");
    fs::create_symlink("a.md", fs::path(root_) / "link.md");
    fs::create_directory_symlink(root_ + "/notes", fs::path(root_) / "notes-link");

    EXPECT_EQ(paths(), (std::vector<std::string>{"a.md", "notes/b.md"}));
    auto listed = list_files(root_);
    ASSERT_TRUE(listed);
    for (const auto& f : listed->files) {
        if (f.path == "a.md") {
            EXPECT_EQ(f.content_hash, "ba7816bf8f01cfea");
            EXPECT_EQ(f.size_bytes, 3u);
            EXPECT_GT(f.mtime_ms, 0);
        } else {
            EXPECT_EQ(f.content_hash, "e3b0c44298fc1c14");
        }
    }
}

TEST_F(ListingTest, GitignoreAppliesOnlyInsideARepository) {
    put(".gitignore", "*.log\n");
    put("keep.md", "x");
    put("debug.log", "x");
    EXPECT_EQ(paths(), (std::vector<std::string>{"debug.log", "keep.md"}));
    fs::create_directory(fs::path(root_) / ".jj");
    EXPECT_EQ(paths(), (std::vector<std::string>{"keep.md"}));
}

TEST_F(ListingTest, SizeBoundKeepsExactlyFiveMebibytes) {
    put("exact.bin", std::string(kSizeBound, 'x'));
    put("over.bin", std::string(kSizeBound + 1, 'x'));
    EXPECT_EQ(paths(), (std::vector<std::string>{"exact.bin"}));
}

TEST_F(ListingTest, NamesThatAreNotUtf8AreLeftOut) {
    put("good.md", "x");
    put("bad\xFF.md", "x");
    EXPECT_EQ(paths(), (std::vector<std::string>{"good.md"}));
}

TEST_F(ListingTest, SecondListingReadsNothingWhileTimeAndSizeAreUnchanged) {
    put("n.md", "old!");
    auto first = list_files(root_);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->files.size(), 1u);
    // Same size and the same modification time, other bytes: only a read would notice.
    const std::string path = root_ + "/n.md";
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    put("n.md", "new!");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto second = list_files(root_);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->files[0].content_hash, first->files[0].content_hash);
    // A changed size is a miss, and the new bytes are read.
    put("n.md", "newer");
    auto third = list_files(root_);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->files[0].content_hash, content_hash("newer"));
}

TEST_F(ListingTest, UnusableVaultPathsFailTheListing) {
    put("file.md", "x");
    fs::create_symlink("/nonexistent-target", fs::path(base_) / "broken");
    struct Case {
        std::string vault;
        std::string message;
    };
    const Case cases[] = {
        {"", "vault_path: must be absolute"},
        {"relative/vault", "vault_path: must be absolute"},
        {root_ + "/file.md", "vault_path: not a directory"},
        {base_ + "/missing", "vault_path: not a directory"},
        {base_ + "/broken", "vault_path: not a directory"},
    };
    for (const auto& c : cases) {
        auto listed = list_files(c.vault);
        ASSERT_FALSE(listed) << c.vault;
        EXPECT_EQ(listed.error().to_json(),
                  R"({"kind":"InvalidPath","message":")" + c.message + "\"}");
    }
}

TEST_F(ListingTest, EmptyAndHiddenOnlyVaultsListNothing) {
    EXPECT_TRUE(paths().empty());
    put(".hidden/x.md", "x");
    EXPECT_TRUE(paths().empty());
}

TEST_F(ListingTest, DeepTreesAreListed) {
    std::string rel;
    for (int i = 0; i < 500; ++i) rel += "d/";
    put(rel + "deep.md", "x");
    EXPECT_EQ(paths(), (std::vector<std::string>{rel + "deep.md"}));
}

}  // namespace
}  // namespace tolvane
