#include "listing.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <casement/log.hpp>
#include <sys/descriptor.hpp>
#include <walk/walk.hpp>

#include "hash.hpp"
#include "logging.hpp"
#include "ordinary_user.hpp"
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

// How a listing spreads its work: workers and files per batch.
struct Spread {
    std::size_t workers;
    std::size_t batch_files;
};
// One file per batch, batches ending inside and between folders, larger ones, and more
// workers than processors.
constexpr Spread kSpreads[] = {{1, 1}, {3, 5}, {6, 64}, {16, 1000}};

ListingOptions spread(const Spread& s) {
    ListingOptions options;
    options.workers = s.workers;
    options.batch_files = s.batch_files;
    return options;
}

ListingOptions serial() {
    return spread({0, 64});
}

// A listing as far as its caller and the log can tell: its entries and its warnings.
struct Outcome {
    std::vector<std::string> entries;
    std::vector<std::string> warnings;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << outcome.entries.size() << " entries:";
    for (const auto& e : outcome.entries) *out << "\n  " << e;
    *out << "\n" << outcome.warnings.size() << " warnings:";
    for (const auto& w : outcome.warnings) *out << "\n  " << w;
}

class ListingTest : public TempVault {
  protected:
    Outcome outcome(const ListingOptions& options, LoggedWarnings& warnings) {
        Outcome out;
        auto listed = list_files(root_, options);
        EXPECT_TRUE(listed) << (listed ? "" : listed.error().message());
        if (listed)
            for (const auto& f : listed->files) out.entries.push_back(shown(f));
        out.warnings = warnings.take();
        return out;
    }
    // Drops every cache entry of the vault's files.
    void forget_hashes() const {
        for (const std::string& rel : walk_order()) hash_cache_invalidate(root_, rel);
    }
    // The regular files in the order of the walk.
    std::vector<std::string> walk_order() const {
        std::vector<std::string> out;
        EXPECT_TRUE(walk::walk(root_, [&](const walk::Entry& e) {
            if (e.kind == walk::Kind::file) out.emplace_back(e.rel_path);
            return walk::Next::proceed;
        }));
        return out;
    }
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
    put("exact.bin", std::string(kMaxListedFileBytes, 'x'));
    put("over.bin", std::string(kMaxListedFileBytes + 1, 'x'));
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

// Workers read metadata and hash files while the listing's thread walks; the result keeps the
// walk's order, whatever thread did a file and however the batches fall.
TEST_F(ListingTest, WorkersKeepTheWalkOrder) {
    int n = 0;
    for (int top = 0; top < 6; ++top) {
        const std::string folder = "top" + std::to_string(top);
        for (int i = 0; i < top * 150; ++i)
            put(folder + "/note-" + std::to_string(i) + ".md", "note " + std::to_string(n++));
        for (int sub = 0; sub < 30; ++sub)
            put(folder + "/sub" + std::to_string(sub) + "/only.md", "sub " + std::to_string(n++));
    }
    const std::vector<std::string> order = walk_order();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(n));

    for (const Spread& s : kSpreads) {
        SCOPED_TRACE(::testing::Message() << s.workers << " workers, " << s.batch_files);
        forget_hashes();
        for (const char* pass : {"cold", "warm"}) {
            SCOPED_TRACE(pass);
            auto listed = list_files(root_, spread(s));
            ASSERT_TRUE(listed);
            std::vector<std::string> paths;
            for (const auto& f : listed->files) {
                paths.push_back(f.path);
                EXPECT_EQ(shown(f), shown(entry_now(f.path)));
            }
            EXPECT_EQ(paths, order);
        }
    }
}

// Every rule of the listing holds whichever thread applies it: the same entries, hashes and
// warnings, in the same order, as the listing's thread alone gives.
TEST_F(ListingTest, WorkersListAMixedTreeAsTheListingThreadAloneDoes) {
    TOLVANE_AS_ORDINARY_USER();
    for (int i = 0; i < 150; ++i)
        put("notes/n" + std::to_string(i) + ".md", "note " + std::to_string(i));
    for (int i = 0; i < 40; ++i)
        put("notes/deeper/d" + std::to_string(i) + ".md", std::string(i * 100, 'd'));
    put("notes/unreadable.md", "secret");
    put("notes/unreadable-known.md", "known");
    put("exact.bin", std::string(kMaxListedFileBytes, 'x'));
    put("over.bin", std::string(kMaxListedFileBytes + 1, 'x'));
    put("notes/bad\xFF.md", "x");
    put("notes/deeper/cut\xC3(.md", "x");
    put("empty.md", "");
    put(".hidden/h.md", "h");
    fs::create_symlink("empty.md", at("link.md"));
    ASSERT_EQ(::mkfifo(at("notes/pipe.md").c_str(), 0644), 0);
    fs::permissions(at("notes/unreadable.md"), fs::perms::none);
    fs::permissions(at("notes/unreadable-known.md"), fs::perms::none);
    const struct stat known = stat_of(at("notes/unreadable-known.md"));
    // Every listing starts cold, but for one unreadable file that the cache knows with its
    // current time and size: that one is listed without a read.
    const auto cold_cache = [&] {
        forget_hashes();
        hash_cache_put(root_, "notes/unreadable-known.md", mtime_ms(known),
                       static_cast<std::uint64_t>(known.st_size), "0123456789abcdef");
    };

    LoggedWarnings warnings(base_);
    cold_cache();
    const Outcome cold = outcome(serial(), warnings);
    const Outcome warm = outcome(serial(), warnings);
    std::vector<std::string> sorted = cold.warnings;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted,
              (std::vector<std::string>{
                  "list_files: read failed for " + quote_path(at("notes/unreadable.md")) +
                      ": Permission denied (os error 13)",
                  "list_files: rel_path_str failed for " + quote_path(at("notes/bad\xFF.md")) +
                      " under " + quote_path(root_),
                  "list_files: rel_path_str failed for " +
                      quote_path(at("notes/deeper/cut\xC3(.md")) + " under " + quote_path(root_),
              }));
    EXPECT_EQ(cold.entries.size(), 150u + 40u + 3u);  // with exact.bin, empty.md, the known one
    EXPECT_EQ(warm, cold);

    for (const Spread& s : kSpreads) {
        SCOPED_TRACE(::testing::Message() << s.workers << " workers, " << s.batch_files);
        cold_cache();
        EXPECT_EQ(outcome(spread(s), warnings), cold);
        EXPECT_EQ(outcome(spread(s), warnings), warm);
    }
}

// A worker whose work throws (out of memory) gives its batch back, and a worker that cannot be
// started is missing: the listing's thread does that work itself, and the listing is the same.
TEST_F(ListingTest, WorkersThatFailOrCannotStartLeaveTheirWorkToTheListing) {
    for (int i = 0; i < 300; ++i)
        put("f" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".md",
            "note " + std::to_string(i));
    LoggedWarnings warnings(base_);
    forget_hashes();
    const Outcome expected = outcome(serial(), warnings);
    ASSERT_EQ(expected.entries.size(), 300u);

    const std::thread::id listing_thread = std::this_thread::get_id();
    struct Case {
        const char* what;
        int starts;        // worker threads that can be started; -1: all
        bool reads_throw;  // a worker's first read of a file throws
    };
    const Case cases[] = {
        {"no worker can be started", 0, false},
        {"one of four starts", 1, false},
        {"every worker throws", -1, true},
        {"the one worker started throws", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> started{0};
        std::atomic<int> thrown{0};
        ListingOptions options = spread({4, 8});
        options.starting_worker = [&] {
            if (c.starts >= 0 && started.fetch_add(1) >= c.starts)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        options.reading = [&](ReadStep, std::string_view) {
            if (!c.reads_throw) return;
            if (std::this_thread::get_id() != listing_thread) {
                ++thrown;
                throw std::bad_alloc();
            }
            // The listing's thread reads only once a worker has failed, so that one does.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (thrown.load() == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        forget_hashes();
        EXPECT_EQ(outcome(options, warnings), expected);
        if (c.reads_throw) {
            EXPECT_GT(thrown.load(), 0);
        }
    }
}

TEST_F(ListingTest, WorkersListATreeFiveHundredFoldersDeep) {
    std::string rel;
    for (int i = 0; i < 500; ++i) {
        rel += "d" + std::to_string(i % 10) + "/";
        put(rel + "f.md", std::to_string(i));
    }
    LoggedWarnings warnings(base_);
    const Outcome expected = outcome(serial(), warnings);
    ASSERT_EQ(expected.entries.size(), 500u);
    EXPECT_EQ(expected.warnings, std::vector<std::string>{});
    for (const Spread& s : {Spread{4, 3}, Spread{2, 1}}) {
        forget_hashes();
        EXPECT_EQ(outcome(spread(s), warnings), expected) << s.workers << " workers";
    }
}

// Batches hold folders open; with few descriptors left, the listing's thread does the files of
// a folder itself rather than take the descriptors that reading files needs.
TEST_F(ListingTest, ShortOfDescriptorsTheListingStillReadsEveryFile) {
    for (int i = 0; i < 400; ++i) put("d" + std::to_string(i) + "/f.md", std::to_string(i));
    LoggedWarnings warnings(base_);
    const Outcome expected = outcome(serial(), warnings);
    ASSERT_EQ(expected.entries.size(), 400u);

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const int lowest_free = ::open("/", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    // Room for the walk and the workers' reads only, and room for a few held folders more.
    for (const rlim_t room : {10, 40}) {
        SCOPED_TRACE(::testing::Message() << room << " descriptors free");
        const struct rlimit low { static_cast<rlim_t>(lowest_free) + room, old.rlim_max };
        forget_hashes();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        const Outcome got = outcome(spread({4, 1}), warnings);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
        EXPECT_EQ(got, expected);
    }
}

// A large vault is listed whole, in walk order. Each folder's files are links to one file that
// holds the folder's name, which makes the tree quick to build.
TEST_F(ListingTest, TwoHundredThousandFilesAreListed) {
    constexpr int kFolders = 1000;
    constexpr int kPerFolder = 200;
    const sys::FileDescriptor vault(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(vault.valid());
    for (int d = 0; d < kFolders; ++d) {
        const std::string folder = "f" + std::to_string(d);
        ASSERT_EQ(::mkdirat(vault.get(), folder.c_str(), 0755), 0);
        const sys::FileDescriptor dir(
            ::openat(vault.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir.valid());
        {
            const sys::FileDescriptor file(
                ::openat(dir.get(), "0.md", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            ASSERT_TRUE(file.valid());
            ASSERT_EQ(::write(file.get(), folder.data(), folder.size()),
                      static_cast<ssize_t>(folder.size()));
        }
        for (int i = 1; i < kPerFolder; ++i) {
            const std::string name = std::to_string(i) + ".md";
            ASSERT_EQ(::linkat(dir.get(), "0.md", dir.get(), name.c_str(), 0), 0);
        }
    }
    const std::vector<std::string> order = walk_order();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kFolders * kPerFolder));
    for (const char* pass : {"cold", "warm"}) {
        SCOPED_TRACE(pass);
        auto listed = list_files(root_);
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->files.size(), order.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const FileEntry& f = listed->files[i];
            const std::string folder = f.path.substr(0, f.path.find('/'));
            if (f.path != order[i] || f.size_bytes != folder.size() ||
                f.content_hash != content_hash(folder))
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
}  // namespace tolvane
