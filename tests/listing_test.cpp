#include "listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <casement/log.hpp>

#include "hash.hpp"
#include "logging.hpp"
#include "temp_vault.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The warnings logged while it lives, as the log file in `folder` receives them.
class LoggedWarnings {
  public:
    explicit LoggedWarnings(const std::string& folder) : file_(folder + "/listing.log") {
        casement::log::Settings settings;
        settings.level = casement::log::Level::Warn;
        settings.outputs = {casement::log::FolderOutput{folder, "listing"}};
        settings.max_file_size = std::uint64_t{1} << 30;
        EXPECT_TRUE(casement::log::install(settings, {"Tolvane", "listing-test"}).has_value());
    }
    ~LoggedWarnings() { casement::log::reset(); }
    LoggedWarnings(const LoggedWarnings&) = delete;
    LoggedWarnings& operator=(const LoggedWarnings&) = delete;

    // The messages of the records written since the last call, in order.
    std::vector<std::string> take() {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(seen_));
        std::vector<std::string> messages;
        std::string line;
        while (std::getline(in, line)) {
            seen_ += line.size() + 1;
            const std::size_t tag = line.find("[WARN] ");
            messages.push_back(tag == std::string::npos ? line : line.substr(tag + 7));
        }
        return messages;
    }

  private:
    std::string file_;
    std::size_t seen_ = 0;
};

std::string shown(const FileEntry& entry) {
    std::ostringstream out;
    out << entry.path << " mtime " << entry.mtime_ms << " size " << entry.size_bytes << " hash "
        << entry.content_hash;
    return out.str();
}

class ListingTest : public TempVault {
  protected:
    // The file `rel` as it is now, as a listing entry shows it.
    FileEntry entry_now(const std::string& rel) const {
        const struct stat metadata = stat_of(at(rel));
        return FileEntry{rel, mtime_ms(metadata), static_cast<std::uint64_t>(metadata.st_size),
                         content_hash(get(rel))};
    }
    // Sets the modification (and access) time of `rel` to `seconds` after the epoch.
    void set_mtime(const std::string& rel, long seconds) const {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, at(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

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

// Another program may write a note while the listing reads it. Whatever the moment, the entry
// shows one state of the file (the time, size and hash of the same bytes) or is left out with a
// warning; never the time and size of one state with the hash of another.
TEST_F(ListingTest, AFileChangedAsItIsReadIsListedAsOneStateOrLeftOut) {
    const std::string original = "original twenty byte";
    struct Case {
        const char* what;
        ReadStep step;
        int changes;          // how many of the listing's attempts to read the file see it change
        bool replace;         // a new file renamed over the name, else rewritten in place
        std::string content;  // what the file holds after a change
    };
    const Case cases[] = {
        {"replaced by a longer file before it is opened", ReadStep::before_open, 1, true,
         "the replacing file, longer than the first"},
        {"rewritten shorter in place before it is opened", ReadStep::before_open, 1, false,
         "short"},
        {"rewritten shorter in place after it is opened", ReadStep::opened, 1, false, "short"},
        {"rewritten longer in place after it is opened", ReadStep::opened, 1, false,
         "rewritten in place and longer"},
        {"rewritten to the same size after it is opened", ReadStep::opened, 1, false,
         "same size, new bytes"},
        {"rewritten at every attempt", ReadStep::opened, 1000, false, "changing all the time"},
    };
    LoggedWarnings warnings(base_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("note.md", original);
        set_mtime("note.md", 1000);
        int seen = 0;  // the file's changes so far: each gets a new time
        ListingOptions options;
        options.reading = [&](ReadStep step, std::string_view rel) {
            if (step != c.step || rel != "note.md" || seen >= c.changes) return;
            ++seen;
            if (c.replace) {
                put(".replacement", c.content);
                fs::rename(at(".replacement"), at("note.md"));
            } else {
                put("note.md", c.content);
            }
            set_mtime("note.md", 2000 + seen);
        };
        auto listed = list_files(root_, options);
        ASSERT_TRUE(listed);
        ASSERT_GE(seen, 1);
        if (c.changes == 1) {
            ASSERT_EQ(listed->files.size(), 1u);
            EXPECT_EQ(shown(listed->files[0]), shown(entry_now("note.md")));
            EXPECT_EQ(warnings.take(), std::vector<std::string>{});
            // What the cache stored belongs to that state: the next listing reads nothing.
            options.reading = [&](ReadStep, std::string_view) { ADD_FAILURE() << "read again"; };
            auto again = list_files(root_, options);
            ASSERT_TRUE(again);
            ASSERT_EQ(again->files.size(), 1u);
            EXPECT_EQ(shown(again->files[0]), shown(entry_now("note.md")));
        } else {
            EXPECT_EQ(listed->files.size(), 0u)
                << (listed->files.empty() ? "" : shown(listed->files[0]));
            EXPECT_EQ(warnings.take(),
                      std::vector<std::string>{"list_files: read failed for " +
                                               quote_path(at("note.md")) +
                                               ": Resource temporarily unavailable (os error 11)"});
        }
    }
}

}  // namespace
}  // namespace tolvane
