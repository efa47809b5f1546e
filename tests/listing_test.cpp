#include "listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "hash.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/tolvane-listing-XXXXXX";
        base_ = mkdtemp(name);
        vault_ = base_ + "/vault";
        fs::create_directory(vault_);
    }
    void TearDown() override { fs::remove_all(base_); }

    void write(const std::string& rel, const std::string& content) {
        const fs::path path = fs::path(vault_) / rel;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    std::vector<std::string> paths() {
        auto listed = list_files(vault_);
        EXPECT_TRUE(listed) << (listed ? "" : listed.error().message());
        std::vector<std::string> out;
        if (listed)
            for (const auto& f : listed->files) out.push_back(f.path);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string base_, vault_;
};

TEST_F(ListingTest, ListsRegularFilesWithHashesAndLeavesOutTheRest) {
    write("a.md", "abc");
    write("notes/b.md", "");
    write(".DS_Store", "x");
    write(".git/HEAD", "ref");  // hidden, and it makes the vault a repository
    write(".cache/c.md", "x");
    write("drafts/d.md", "x");
    write(".ignore", "drafts/\n");
    write("build/out.md", "x");
    write(".gitignore", "build/\n");
    fs::create_symlink("a.md", fs::path(vault_) / "link.md");
    fs::create_directory_symlink(vault_ + "/notes", fs::path(vault_) / "notes-link");

    EXPECT_EQ(paths(), (std::vector<std::string>{"a.md", "notes/b.md"}));
    auto listed = list_files(vault_);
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
    write(".gitignore", "*.log\n");
    write("keep.md", "x");
    write("debug.log", "x");
    EXPECT_EQ(paths(), (std::vector<std::string>{"debug.log", "keep.md"}));
    fs::create_directory(fs::path(vault_) / ".jj");
    EXPECT_EQ(paths(), (std::vector<std::string>{"keep.md"}));
}

TEST_F(ListingTest, SizeBoundKeepsExactlyFiveMebibytes) {
    write("exact.bin", std::string(kSizeBound, 'x'));
    write("over.bin", std::string(kSizeBound + 1, 'x'));
    EXPECT_EQ(paths(), (std::vector<std::string>{"exact.bin"}));
}

TEST_F(ListingTest, NamesThatAreNotUtf8AreLeftOut) {
    write("good.md", "x");
    write("bad\xFF.md", "x");
    EXPECT_EQ(paths(), (std::vector<std::string>{"good.md"}));
}

TEST_F(ListingTest, SecondListingReadsNothingWhileTimeAndSizeAreUnchanged) {
    write("n.md", "old!");
    auto first = list_files(vault_);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->files.size(), 1u);
    // Same size and the same modification time, other bytes: only a read would notice.
    const std::string path = vault_ + "/n.md";
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    write("n.md", "new!");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto second = list_files(vault_);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->files[0].content_hash, first->files[0].content_hash);
    // A changed size is a miss, and the new bytes are read.
    write("n.md", "newer");
    auto third = list_files(vault_);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->files[0].content_hash, content_hash("newer"));
}

TEST_F(ListingTest, UnusableVaultPathsFailTheListing) {
    write("file.md", "x");
    fs::create_symlink("/nonexistent-target", fs::path(base_) / "broken");
    struct Case {
        std::string vault;
        std::string message;
    };
    const Case cases[] = {
        {"", "vault_path: must be absolute"},
        {"relative/vault", "vault_path: must be absolute"},
        {vault_ + "/file.md", "vault_path: not a directory"},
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
    write(".hidden/x.md", "x");
    EXPECT_TRUE(paths().empty());
}

TEST_F(ListingTest, DeepTreesAreListed) {
    std::string rel;
    for (int i = 0; i < 500; ++i) rel += "d/";
    write(rel + "deep.md", "x");
    EXPECT_EQ(paths(), (std::vector<std::string>{rel + "deep.md"}));
}

}  // namespace
}  // namespace tolvane
