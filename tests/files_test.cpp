// Read, write and delete against a real temporary vault with real links and folders.
#include "files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "hash.hpp"
#include "ordinary_user.hpp"
#include "path.hpp"
#include "temp_vault.hpp"

#include "casement/log.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

using Vault = TempVault;

// Errors are matched by their tail because the OS description before " (os error N)" comes from
// the C library and differs between systems.
bool ends_with(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.ends_with(tail);
}

// ---- UTF-8 faults ----

struct Utf8Case {
    // Streamed with each failing expectation so the broken case can be found.
    const char* name;
    std::string bytes;
    // nullopt means the bytes are valid UTF-8; otherwise this holds the exact text utf8_fault must
    // return.
    std::optional<std::string> fault;
};

// Only the first fault is reported. An invalid sequence reports how many bytes were taken before
// the fault showed, and its start index. Input that ends mid-sequence is called incomplete. For
// example, "x\xE2\x82\x41" has its lead at index 1 and a valid continuation, and then 0x41 breaks
// it: "of 2 bytes from index 1". Overlong forms, surrogates and leads above U+10FFFF fail right at
// the lead, as 1 byte.
TEST(Utf8Fault, ReportsTheFirstFaultWithItsLengthAndIndex) {
    // 100 000 ASCII bytes, so a fault placed after them must be reported at index 100000 exactly.
    const std::string bulk(100'000, 'a');
    const Utf8Case cases[] = {
        {"empty", "", std::nullopt},
        {"ascii", "plain text\n", std::nullopt},
        {"two byte", "h\xC3\xA9llo", std::nullopt},
        {"three byte", "\xE2\x82\xAC", std::nullopt},
        {"four byte", "\xF0\x9F\x98\x80", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBFx", std::nullopt},
        {"last scalar value", "\xF4\x8F\xBF\xBF", std::nullopt},
        {"just below surrogates", "\xED\x9F\xBF", std::nullopt},
        {"just above surrogates", "\xEE\x80\x80", std::nullopt},
        {"0xFF as fourth byte", "abc\xFF", "invalid utf-8 sequence of 1 bytes from index 3"},
        {"stray continuation", "a\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"overlong two byte C0", "\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"overlong two byte C1", "x\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"bad second of two", "\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"overlong three byte", "\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"encoded surrogate", "ab\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"bad third of three", "x\xE2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"overlong four byte", "\xF0\x80\x80\x80",
         "invalid utf-8 sequence of 1 bytes from index 0"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"lead F5", "\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"bad third of four", "\xF0\x9F\x41\x80", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"bad fourth of four", "\xC3\xA9\xF0\x9F\x98\x41",
         "invalid utf-8 sequence of 3 bytes from index 2"},
        {"ends after a two-byte lead", "ab\xC3", "incomplete utf-8 byte sequence from index 2"},
        {"ends inside three", "\xC3\xA9\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"ends inside four", "\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
        // A cut-off sequence that is already wrong is invalid, not incomplete.
        {"ends after a bad second", "\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"only the first fault counts", "ok\xC3\xA9\xFF\xC3",
         "invalid utf-8 sequence of 1 bytes from index 4"},
        {"fault after a long prefix", bulk + "\xE2\x82",
         "incomplete utf-8 byte sequence from index 100000"},
        {"fault inside a long text", bulk + "\xFF" + bulk,
         "invalid utf-8 sequence of 1 bytes from index 100000"},
    };
    for (const Utf8Case& c : cases) {
        EXPECT_EQ(utf8_fault(c.bytes), c.fault) << c.name;
    }
}

// ---- temporary names ----

TEST(TemporaryPath, ReplacesTheExtensionByItselfAndTheTemporarySuffix) {
    const struct {
        const char* target;
        const char* temporary;
    } cases[] = {
        {"/v/note.md", "/v/note.md.tmp.U"},      {"/v/archive.tar.gz", "/v/archive.tar.gz.tmp.U"},
        {"/v/README", "/v/README..tmp.U"},       {"/v/.env", "/v/.env..tmp.U"},
        {"/v/memo.", "/v/memo..tmp.U"},          {"/v/.env.local", "/v/.env.local.tmp.U"},
        {"/v/a.b/notes", "/v/a.b/notes..tmp.U"},  // a dot in a folder name is no extension
        {"/v/note.\xFF", "/v/note..tmp.U"},       // a non-UTF-8 extension is dropped
    };
    // The extension becomes the old extension followed by ".tmp." and the suffix. So
    // archive.tar.gz keeps "gz" and becomes archive.tar.gz.tmp.U. A name with no extension
    // (README, .env, memo.) gets "..tmp.U", because the new extension starts with a dot after an
    // empty old one.
    for (const auto& c : cases) {
        EXPECT_EQ(temporary_path(c.target, "U"), c.temporary) << c.target;
    }
}

// ---- read ----

TEST_F(Vault, ReadReturnsTheBytesUnchangedWithTimeAndHashAndCachesThem) {
    // A byte-order mark and CRLF line ends show that reading performs no text conversion or
    // stripping.
    const std::string bom_text = "\xEF\xBB\xBF# Title\r\nline two\n";
    put("notes/a.md", bom_text);
    put("empty.md", "");

    auto read = read_file(root_, "notes/a.md");
    ASSERT_TRUE(read) << read.error().to_json();
    EXPECT_EQ(read->content, bom_text);  // the mark and the CRLF stay
    EXPECT_EQ(read->content_hash, content_hash(bom_text));
    const struct stat metadata = stat_of(at("notes/a.md"));
    // The reported time must be the file's own modification time in milliseconds as stat sees it,
    // since it becomes part of the cache key.
    EXPECT_EQ(read->mtime_ms, mtime_ms(metadata));
    const auto size = static_cast<std::uint64_t>(metadata.st_size);
    // The read stored its hash in the cache under vault root, relative path, mtime and size; a
    // lookup with those four values returns it.
    EXPECT_EQ(hash_cache_get(root_, "notes/a.md", read->mtime_ms, size), read->content_hash);

    // An empty file is a valid note and reads successfully rather than failing.
    auto empty = read_file(root_, "empty.md");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->content, "");
    EXPECT_EQ(empty->content_hash, "e3b0c44298fc1c14");
}

TEST_F(Vault, ReadCachesUnderTheVaultRootAndTheRelativePathAsSent) {
    put("notes/b.md", "text");
    // The vault given through a symbolic link and with a "./" relative path.
    const std::string alias = base_ + "/alias";
    // The vault is handed over through a symbolic link, to show which form of the root the cache
    // key uses.
    ASSERT_EQ(::symlink(root_.c_str(), alias.c_str()), 0);

    auto read = read_file(alias, "./notes/b.md");
    ASSERT_TRUE(read);
    // Four bytes, the size of "text"; a lookup needs the same size the read saw.
    const auto size = std::uint64_t{4};
    // Only the resolved root with the untouched "./" path hits. The normalised path and the alias
    // root both miss, so callers must look up with the path exactly as they sent it.
    EXPECT_EQ(hash_cache_get(root_, "./notes/b.md", read->mtime_ms, size), read->content_hash);
    EXPECT_EQ(hash_cache_get(root_, "notes/b.md", read->mtime_ms, size), std::nullopt);
    EXPECT_EQ(hash_cache_get(alias, "./notes/b.md", read->mtime_ms, size), std::nullopt);
}

TEST_F(Vault, ReadOfInvalidUtf8FailsAndLeavesTheCacheAlone) {
    put("bad.md", "abc\xFF");
    put("cut.md", "\xC3\xA9\xC3");

    auto bad = read_file(root_, "bad.md");
    ASSERT_FALSE(bad);
    EXPECT_EQ(
        bad.error().to_json(),
        R"({"kind":"InvalidArgs","message":"utf8: invalid utf-8 sequence of 1 bytes from index 3"})");
    const struct stat metadata = stat_of(at("bad.md"));
    // The check fails before anything is cached, so no entry exists for this file's mtime and four
    // bytes.
    EXPECT_EQ(hash_cache_get(root_, "bad.md", mtime_ms(metadata), 4), std::nullopt);

    auto cut = read_file(root_, "cut.md");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "utf8: incomplete utf-8 byte sequence from index 2");

    // A large note is hashed beside its check: refused all the same, its hash kept nowhere.
    const std::string large = std::string(std::size_t{2} << 20, 'a') + "\xFF";
    // About 2 MiB of valid text followed by one bad byte, large enough to take the path that
    // hashes while checking; the hash computed there must still not be cached.
    put("large-bad.md", large);
    auto large_bad = read_file(root_, "large-bad.md");
    ASSERT_FALSE(large_bad);
    EXPECT_EQ(large_bad.error().kind(), TolvaneError::Kind::InvalidArgs);
    EXPECT_EQ(
        hash_cache_get(root_, "large-bad.md", mtime_ms(stat_of(at("large-bad.md"))), large.size()),
        std::nullopt);
}

TEST_F(Vault, ReadFollowsLinksInsideAndRefusesWhatCannotBeRead) {
    put("real.md", "real");
    fs::create_directory(at("sub"));
    put("../outside/secret.md", "secret");
    // One link to a file inside the vault, one to a file outside it, and one to nothing.
    fs::create_symlink(at("real.md"), at("inside-link.md"));
    fs::create_symlink(outside_ + "/secret.md", at("outside-link.md"));
    fs::create_symlink(at("missing.md"), at("broken-link.md"));

    auto linked = read_file(root_, "inside-link.md");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->content, "real");

    const struct {
        const char* rel;
        TolvaneError::Kind kind;
        std::string_view message_end;
    } cases[] = {
        {"missing.md", TolvaneError::Kind::FileNotFound, "(os error 2)"},
        {"broken-link.md", TolvaneError::Kind::FileNotFound, "(os error 2)"},
        {".", TolvaneError::Kind::Io, "(os error 21)"},
        {"sub", TolvaneError::Kind::Io, "(os error 21)"},
        {"outside-link.md", TolvaneError::Kind::InvalidPath, "rel_path: escapes vault"},
        {"../outside/secret.md", TolvaneError::Kind::InvalidPath,
         "rel_path: parent reference not allowed"},
        {"/etc/passwd", TolvaneError::Kind::InvalidPath, "rel_path: absolute path not allowed"},
    };
    // Failures fall into two groups. OS errors are matched by their numeric suffix. Path-rule
    // errors carry fixed messages: a link resolving outside the root is refused as escaping, while
    // ".." and absolute paths are refused by their own rule messages.
    for (const auto& c : cases) {
        auto read = read_file(root_, c.rel);
        ASSERT_FALSE(read) << c.rel;
        EXPECT_EQ(read.error().kind(), c.kind) << c.rel << " " << read.error().to_json();
        EXPECT_TRUE(ends_with(read.error().message(), c.message_end)) << read.error().message();
    }
}

TEST_F(Vault, ReadOfAnUnreadableFileIsPermissionDenied) {
    // Permission bits do not stop root, so the test runs as an ordinary user; otherwise the read
    // would succeed.
    TOLVANE_AS_ORDINARY_USER();
    put("locked.md", "x");
    fs::permissions(at("locked.md"), fs::perms::none);
    auto read = read_file(root_, "locked.md");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), TolvaneError::Kind::PermissionDenied);
    EXPECT_TRUE(ends_with(read.error().message(), "(os error 13)"));
}

// ---- write ----

TEST_F(Vault, WriteCreatesParentsAndAnswersWhatAReadThenSees) {
    // Small notes and large ones (a large one is hashed beside its write), each rewritten.
    const std::string line = "# New\nwith \xE2\x82\xAC\n";
    // One line, then just under and just over 1 MiB, then about 3 MiB. Each line is 15 bytes, so
    // 69905 lines give 1048575 bytes and one more line gives 1048590. Each pass rewrites the same
    // path, so replacing an existing file is covered too.
    const std::size_t sizes[] = {1, (std::size_t{1} << 20) / line.size(),
                                 (std::size_t{1} << 20) / line.size() + 1,
                                 (std::size_t{3} << 20) / line.size()};
    for (const std::size_t lines : sizes) {
        std::string content;
        for (std::size_t i = 0; i < lines; ++i) content += line;
        SCOPED_TRACE(content.size());
        auto written = write_file({root_, "new/sub/x.md", content});
        ASSERT_TRUE(written) << written.error().to_json();

        EXPECT_EQ(get("new/sub/x.md"), content);
        // No temporary file is left beside the target after a successful write.
        EXPECT_EQ(names_in(at("new/sub")), std::set<std::string>{"x.md"});  // no temporary left
        const struct stat metadata = stat_of(at("new/sub/x.md"));
        EXPECT_EQ(written->mtime_ms, mtime_ms(metadata));
        EXPECT_EQ(written->content_hash, content_hash(content));
        EXPECT_EQ(hash_cache_get(root_, "new/sub/x.md", written->mtime_ms,
                                 static_cast<std::uint64_t>(metadata.st_size)),
                  written->content_hash);
        // The umask can only be read by setting it, so it is set to 0 and restored at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // Created folders get 0777 less the umask and files get 0666 less it; with umask 022 that
        // is 0755 and 0644.
        EXPECT_EQ(stat_of(at("new")).st_mode & 07777, 0777 & ~mask);
        EXPECT_EQ(metadata.st_mode & 07777, 0666 & ~mask);

        auto read = read_file(root_, "new/sub/x.md");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->content_hash, written->content_hash);
    }
}

TEST_F(Vault, WriteReplacesTheTargetByANewFileWithDefaultPermissions) {
    put("a.md", "old content");
    // The old file is made read-only to show that a write does not open it in place.
    fs::permissions(at("a.md"), fs::perms::owner_read);
    const ino_t old_inode = stat_of(at("a.md")).st_ino;

    auto written = write_file({root_, "a.md", "new"});
    ASSERT_TRUE(written) << written.error().to_json();
    EXPECT_EQ(get("a.md"), "new");
    const struct stat metadata = stat_of(at("a.md"));
    // A new inode proves the content came from a rename over the target.
    EXPECT_NE(metadata.st_ino, old_inode);  // renamed into place, not rewritten
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The old 0400 mode is not carried over.
    EXPECT_EQ(metadata.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(names_in(root_), std::set<std::string>{"a.md"});
}

TEST_F(Vault, WriteToAFolderFailsBeforeMakingAnything) {
    fs::create_directory(at("sub"));
    for (const char* rel : {".", "sub", "./sub/"}) {
        auto written = write_file({root_, rel, "x"});
        ASSERT_FALSE(written) << rel;
        EXPECT_EQ(written.error().kind(), TolvaneError::Kind::Io) << rel;
        EXPECT_TRUE(ends_with(written.error().message(), "(os error 21)"))
            << written.error().message();
    }
    // The refusal came before any parent folder or temporary file was made, in the vault or beside
    // it.
    EXPECT_EQ(names_in(root_), std::set<std::string>{"sub"});
    EXPECT_TRUE(names_in(at("sub")).empty());
    EXPECT_TRUE(names_in(base_) == (std::set<std::string>{"vault", "outside"}));
}

TEST_F(Vault, WriteThroughLinks) {
    put("real.md", "old");
    put("../outside/secret.md", "secret");
    fs::create_symlink(at("real.md"), at("link.md"));
    fs::create_symlink(outside_ + "/secret.md", at("outside-link.md"));
    fs::create_symlink(outside_ + "/planted.md", at("broken-out.md"));
    fs::create_symlink(outside_ + "/nowhere/x", at("broken-dir"));

    // A live link inside: the file it names is replaced and the link stays.
    ASSERT_TRUE(write_file({root_, "link.md", "via link"}));
    // The link resolves to real.md, so the new content lands there and the link itself is kept.
    EXPECT_EQ(get("real.md"), "via link");
    EXPECT_TRUE(fs::is_symlink(at("link.md")));

    // A link out of the vault is refused.
    auto escaped = write_file({root_, "outside-link.md", "x"});
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error().message(), "rel_path: escapes vault");
    // The refused write left the outside file untouched.
    EXPECT_EQ(slurp(outside_ + "/secret.md"), "secret");

    // A broken link is replaced by a regular file; nothing appears where it pointed.
    ASSERT_TRUE(write_file({root_, "broken-out.md", "here"}));
    // The broken link is itself replaced by a regular file instead of being followed out of the
    // vault.
    EXPECT_FALSE(fs::is_symlink(at("broken-out.md")));
    EXPECT_EQ(get("broken-out.md"), "here");

    // Below a broken link no folder is made through it.
    auto below = write_file({root_, "broken-dir/x.md", "x"});
    ASSERT_FALSE(below);
    // The name is taken by the dangling link, so creating the folder fails with an OS error; no
    // folder is made at the link's destination.
    EXPECT_TRUE(ends_with(below.error().message(), "(os error 17)")) << below.error().message();

    // Nothing was created outside the vault by any of these writes.
    EXPECT_EQ(names_in(outside_), std::set<std::string>{"secret.md"});
}

TEST_F(Vault, WriteRefusedByAPathRuleTouchesNothing) {
    // Empty, parent reference, backslash, a drive-style prefix and a tab are each refused by a
    // path rule, before anything is created.
    for (const char* rel : {"", "../x.md", "a\\b.md", "C:x.md", "a\tb.md"}) {
        auto written = write_file({root_, rel, "x"});
        ASSERT_FALSE(written) << rel;
        EXPECT_EQ(written.error().kind(), TolvaneError::Kind::InvalidPath) << rel;
    }
    EXPECT_TRUE(names_in(root_).empty());
    // A missing vault root is refused with its own message, separate from the relative-path rules.
    auto no_vault = write_file({base_ + "/missing", "x.md", "x"});
    ASSERT_FALSE(no_vault);
    EXPECT_EQ(no_vault.error().message(), "vault_path: not a directory");
}

// A write that fails part-way (here: the file-size limit) removes its temporary file and leaves
// the target as it was.
TEST_F(Vault, FailedWriteLeavesTheTargetAndNoTemporaryFile) {
    put("a.md", "old content");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that exceeding the limit makes the write call fail instead of killing
    // the test process.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // A 1024-byte limit makes the 64 KiB write fail part-way through the temporary file.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    auto written = write_file({root_, "a.md", std::string(64 * 1024, 'x')});

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), TolvaneError::Kind::Io);
    EXPECT_TRUE(ends_with(written.error().message(), "(os error 27)")) << written.error().message();
    EXPECT_EQ(get("a.md"), "old content");
    EXPECT_EQ(names_in(root_), std::set<std::string>{"a.md"});
}

TEST_F(Vault, WriteIntoAnUnwritableFolderIsPermissionDenied) {
    TOLVANE_AS_ORDINARY_USER();
    fs::create_directory(at("locked"));
    put("locked/a.md", "old");
    // The folder can be read and searched but not written, so the temporary file cannot be created
    // there.
    fs::permissions(at("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    auto written = write_file({root_, "locked/a.md", "new"});
    // Full permissions come back before the asserts so the fixture can still remove the folder.
    fs::permissions(at("locked"), fs::perms::owner_all);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), TolvaneError::Kind::PermissionDenied);
    EXPECT_EQ(get("locked/a.md"), "old");
}

// A folder the user may write and search but not read (0300): the rename goes through, and
// only the folder's flush after it fails, as the folder cannot be opened for reading. The note
// holds the new content, so the write is answered as the success it is, the cache holds the
// new hash and the log says what could not be done.
TEST_F(Vault, AWriteWhoseFolderCannotBeFlushedAfterTheRenameIsASuccess) {
    TOLVANE_AS_ORDINARY_USER();
    put("dropbox/a.md", "old");
    fs::permissions(at("dropbox"), fs::perms::owner_write | fs::perms::owner_exec);
    const std::string logs = base_ + "/logs";
    casement::log::Settings settings;
    settings.level = casement::log::Level::Warn;
    settings.outputs = {casement::log::FolderOutput{logs, std::nullopt}};
    // A Warn-level log into a folder captures the warning the write is expected to emit.
    ASSERT_TRUE(casement::log::install(settings, {"Tolvane", "inc.morvel.tolvane"}));

    auto written = write_file({root_, "dropbox/a.md", "new"});
    // The log is reset before the asserts so nothing else is written to it and the file can be
    // read whole.
    casement::log::reset();
    fs::permissions(at("dropbox"), fs::perms::owner_all);
    ASSERT_TRUE(written) << written.error().to_json();
    EXPECT_EQ(get("dropbox/a.md"), "new");
    EXPECT_EQ(names_in(at("dropbox")), std::set<std::string>{"a.md"});
    const struct stat metadata = stat_of(at("dropbox/a.md"));
    EXPECT_EQ(written->mtime_ms, mtime_ms(metadata));
    // The size in the cache key is 3, the length of "new".
    EXPECT_EQ(hash_cache_get(root_, "dropbox/a.md", written->mtime_ms, 3), content_hash("new"));
    const std::string log = slurp(logs + "/Tolvane.log");
    // The warning names the full target path and the OS error from trying to open the folder.
    EXPECT_NE(log.find("[tolvane_desktop_lib][WARN] write_file: folder flush failed for \"" +
                       at("dropbox/a.md") + "\": Permission denied (os error 13)"),
              std::string::npos)
        << log;
}

// ---- delete ----

TEST_F(Vault, DeleteRemovesFilesAndAcceptsMissingOnes) {
    put("a.md", "x");
    hash_cache_put(root_, "gone.md", 1, 1, "0123456789abcdef");
    // Both entries use mtime 1 and size 1, so the lookups below ask for exactly the keys that were
    // seeded.
    hash_cache_put(root_, "a.md", 1, 1, "0123456789abcdef");

    ASSERT_TRUE(delete_file({root_, "a.md"}));
    EXPECT_FALSE(fs::exists(at("a.md")));
    // A successful delete also drops the cache entry for that path.
    EXPECT_EQ(hash_cache_get(root_, "a.md", 1, 1), std::nullopt);

    // A file that is not there counts as deleted, and its stale cache entry is cleared all the
    // same.
    auto missing = delete_file({root_, "gone.md"});
    ASSERT_TRUE(missing) << missing.error().to_json();
    EXPECT_EQ(hash_cache_get(root_, "gone.md", 1, 1), std::nullopt);
}

TEST_F(Vault, DeleteThroughLinksAndOfFolders) {
    put("real.md", "x");
    fs::create_symlink(at("real.md"), at("link.md"));
    fs::create_symlink(at("missing.md"), at("broken.md"));
    fs::create_directory(at("sub"));

    // A live link: the file goes, the link stays (now broken).
    ASSERT_TRUE(delete_file({root_, "link.md"}));
    // The link is followed: the file it names is removed, and the link stays behind, now broken.
    EXPECT_FALSE(fs::exists(at("real.md")));
    EXPECT_TRUE(fs::is_symlink(at("link.md")));

    // A broken link: nothing is removed.
    ASSERT_TRUE(delete_file({root_, "broken.md"}));
    // A link whose target is already missing is left in place, and the call still succeeds.
    EXPECT_TRUE(fs::is_symlink(at("broken.md")));

    // A folder cannot be removed as a file.
    hash_cache_put(root_, "sub", 1, 1, "0123456789abcdef");
    auto folder = delete_file({root_, "sub"});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind(), TolvaneError::Kind::Io);
    EXPECT_TRUE(ends_with(folder.error().message(), "(os error 21)"));
    EXPECT_TRUE(fs::is_directory(at("sub")));
    // A failed delete keeps the cache entry it would otherwise have dropped.
    EXPECT_EQ(hash_cache_get(root_, "sub", 1, 1), "0123456789abcdef");

    // A parent reference is refused by the path rule, so the folder outside the vault is never
    // touched.
    auto refused = delete_file({root_, "../outside"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "rel_path: parent reference not allowed");
    EXPECT_TRUE(fs::is_directory(outside_));
}

}  // namespace
}  // namespace tolvane
