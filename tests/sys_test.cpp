// The system layer on real descriptors, pipes and folders: owners close exactly once, whole
// reads and writes survive interruptions, the replace leaves the old or the new file and nothing
// beside it.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ordinary_user.hpp"
#include "sys/descriptor.hpp"
#include "sys/error.hpp"
#include "sys/executable.hpp"
#include "sys/files.hpp"
#include "sys/memory.hpp"
#include "sys/try.hpp"

namespace {

namespace fs = std::filesystem;

// fcntl with F_GETFD fails on a number that is not open, so true means some owner has not yet
// closed the descriptor.
bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Copies the whole file through the stream buffer in binary mode, so the bytes come back
// unchanged, with no newline translation.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Keeps bare file names rather than paths, so results compare with plain sets; directory_iterator
// skips "." and "..", unlike Dir::next below.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Each test gets a fresh folder under /tmp; at() and put() work on paths relative to it.
class TempFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing X's in place, so the pattern must be a writable array and
        // the chosen name is read back from it.
        char pattern[] = "/tmp/tolvane-sys-XXXXXX";
        // A failed assertion here ends the test before root_ is set.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    // Tests take permissions away, so every entry is given owner_all before remove_all, which
    // could not list or delete inside otherwise; errors are ignored so teardown never fails a
    // test.
    void TearDown() override {
        std::error_code ignored;
        // The root comes first, so the recursive iterator can open it.
        fs::permissions(root_, fs::perms::owner_all, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, ignored);
        }
        fs::remove_all(root_, ignored);
    }
    std::string at(const std::string& rel) const { return (root_ / rel).string(); }
    // Truncates any existing file; the temporary stream writes and closes at the end of the
    // statement.
    void put(const std::string& rel, const std::string& content) const {
        std::ofstream(at(rel), std::ios::binary) << content;
    }

    fs::path root_;
};

// ---- errors ----

TEST(SysError, TextsOfErrnoValues) {
    EXPECT_EQ(sys::errno_text(ENOENT), "No such file or directory");
    EXPECT_EQ(sys::errno_text(EACCES), "Permission denied");
    // A number with no known message gets the "Unknown error N" form.
    EXPECT_EQ(sys::errno_text(987654), "Unknown error 987654");
    // os_error_text and Error::text add the number (ENOSPC is 28 on Linux), while description
    // gives the message alone.
    EXPECT_EQ(sys::os_error_text(ENOSPC), "No space left on device (os error 28)");
    EXPECT_EQ((sys::Error{EISDIR}).text(), "Is a directory (os error 21)");
    EXPECT_EQ((sys::Error{EISDIR}).description(), "Is a directory");

    // errno is set to a marker first, so the check shows errno_text leaves it untouched.
    errno = EXDEV;
    (void)sys::errno_text(EPERM);
    EXPECT_EQ(errno, EXDEV) << "errno is left as it was";
}

// Every thread gets its own number's text, also for numbers the C library has no text for
// (whose text is built in a buffer).
TEST(SysError, TextsOnManyThreadsAtOnce) {
    // Mismatches are counted atomically and checked once after every thread is joined.
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                // Codes never overlap between threads: i stays below 2000 within a 10000 stride,
                // e.g. thread 3 with i = 5 gives 130005.
                const int code = 100000 + t * 10000 + i;
                if (sys::errno_text(code) != "Unknown error " + std::to_string(code)) ++wrong;
                // A known code runs in the same loop, so both kinds of text are built
                // concurrently.
                if (sys::errno_text(ENOTDIR) != "Not a directory") ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

// ---- TRY ----

struct Count {
    // Tells how many boxed calls ran before TRY returned early.
    int evaluations = 0;
};

// The value is move-only, so TRY must move it out rather than copy; a failure's message names the
// value.
std::expected<std::unique_ptr<int>, std::string> boxed(Count& count, bool ok, int value) {
    ++count.evaluations;
    if (!ok) return std::unexpected("no box for " + std::to_string(value));
    return std::make_unique<int>(value);
}

std::expected<void, std::string> check(bool ok) {
    if (!ok) return std::unexpected(std::string("check failed"));
    return {};
}

// Two steps through TRY: a value taken out (move-only), then a void check.
std::expected<int, std::string> sum(Count& count, bool first, bool second, bool checked) {
    // On failure TRY returns the error from sum at once, so later boxed calls never run.
    std::unique_ptr<int> a = TRY(boxed(count, first, 1));
    // TRY yields the unique_ptr as a temporary; b keeps a copy of the int it points to.
    const int b = *TRY(boxed(count, second, 2));
    // With a void expected, TRY is used as a statement that yields nothing.
    TRY(check(checked));
    return *a + b;
}

// The error type converts on the way out, as a function's own expected accepts it.
sys::Result<int> sys_sum(bool ok) {
    // Both branches are built as sys::Result<int> so the conditional has one type; fail wraps the
    // Error as the unexpected value.
    const int value = TRY(ok ? sys::Result<int>(40) : sys::Result<int>(sys::fail(sys::Error{EIO})));
    return value + 2;
}

TEST(Try, ReturnsTheFirstErrorAndOtherwiseTheValues) {
    struct Case {
        bool first, second, checked;
        std::expected<int, std::string> expected;
        int evaluations;
    };
    // Evaluations: all ok runs boxed twice and sums 1 + 2 = 3; a first failure stops after 1; a
    // failure of the second box or of the check counts 2, since check does not count.
    const Case cases[] = {
        {true, true, true, 3, 2},
        {false, true, true, std::unexpected("no box for 1"), 1},
        {true, false, true, std::unexpected("no box for 2"), 2},
        {true, true, false, std::unexpected("check failed"), 2},
    };
    for (const Case& c : cases) {
        // Fresh counter per case.
        Count count;
        EXPECT_EQ(sum(count, c.first, c.second, c.checked), c.expected);
        EXPECT_EQ(count.evaluations, c.evaluations) << "each expression is evaluated once";
    }
    EXPECT_EQ(sys_sum(true), 42);
    EXPECT_EQ(sys_sum(false).error(), sys::Error{EIO});
}

// ---- descriptors ----

TEST(FileDescriptor, ClosesExactlyOnce) {
    // A pipe gives two descriptors whose open state is_open can watch without any file.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const int read_end = ends[0];
    const int write_end = ends[1];
    {
        sys::FileDescriptor a(read_end);
        sys::FileDescriptor b(std::move(a));
        // The moved-from owner holds nothing.
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), read_end);
        sys::FileDescriptor c;
        c = std::move(b);
        EXPECT_TRUE(is_open(read_end)) << "moving hands it on, never closes it";
        // reset closes the descriptor held before taking the new one.
        c.reset(write_end);
        EXPECT_FALSE(is_open(read_end)) << "reset closes what was held";
        EXPECT_TRUE(c.close());
        EXPECT_FALSE(is_open(write_end));
        EXPECT_FALSE(c.valid());
        // Closing an empty owner reports success, so repeated close is harmless.
        EXPECT_TRUE(c.close()) << "nothing held is success";
    }
    // A descriptor given up is the caller's to close.
    ASSERT_EQ(::pipe(ends), 0);
    {
        sys::FileDescriptor owned(ends[0]);
        // release returns the number and gives up ownership, so leaving the scope does not close
        // it.
        EXPECT_EQ(owned.release(), ends[0]);
    }
    EXPECT_TRUE(is_open(ends[0]));
    ::close(ends[0]);
    ::close(ends[1]);

    // What close reports: here the descriptor was closed behind the owner's back.
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[1]);
    // The owner still holds a number already closed, so its own close fails and returns the error
    // rather than dropping it.
    sys::FileDescriptor stale(ends[0]);
    ::close(ends[0]);
    EXPECT_EQ(stale.close().error(), sys::Error{EBADF});
}

TEST_F(TempFolder, DirListsAndOwnsItsDescriptor) {
    put("a", "");
    put("b", "");
    // O_DIRECTORY makes open fail on anything but a folder; raw is kept to check later that the
    // stream closed it.
    sys::FileDescriptor fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int raw = fd.get();
    // adopt takes the descriptor by move; from then on the Dir owns it.
    auto dir = sys::Dir::adopt(std::move(fd));
    ASSERT_TRUE(dir) << dir.error().text();
    std::set<std::string> names;
    for (;;) {
        // next returns an error on a failed read, and a null entry at the end of the stream.
        auto entry = dir->next();
        ASSERT_TRUE(entry);
        if (*entry == nullptr) break;
        names.insert((*entry)->d_name);
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", "b"}));
    *dir = sys::Dir();
    EXPECT_FALSE(is_open(raw)) << "the stream closed the descriptor it took";

    // A descriptor that is no folder: refused, and closed all the same.
    sys::FileDescriptor file(::open(at("a").c_str(), O_RDONLY | O_CLOEXEC));
    const int file_raw = file.get();
    // Refused or not, the descriptor handed over is closed, so a failed adopt leaks nothing.
    auto refused = sys::Dir::adopt(std::move(file));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sys::Error{ENOTDIR});
    EXPECT_FALSE(is_open(file_raw));

    // open reports the errno of the failed path, here ENOENT.
    EXPECT_EQ(sys::Dir::open(at("missing").c_str()).error(), sys::Error{ENOENT});
    EXPECT_TRUE(sys::Dir::open(root_.c_str()));
}

// ---- whole reads and writes ----

// A signal handler installed without SA_RESTART, so that a blocked read or write is cut short
// (EINTR, or a short count) each time the signal arrives.
class Interrupter {
  public:
    // SIGUSR1's default action ends the process; an empty handler only interrupts the system call,
    // and sa_flags 0 leaves out SA_RESTART.
    Interrupter() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, &saved_);
    }
    // Restores the earlier disposition for later tests.
    ~Interrupter() { ::sigaction(SIGUSR1, &saved_, nullptr); }
    // Signals each thread every 200 us until its `done` is set.
    void pester(std::initializer_list<std::pair<pthread_t, const std::atomic<bool>*>> threads) {
        // Loops until every done flag is set, sleeping 200 us per round so the threads still make
        // progress.
        for (bool any = true; any;) {
            any = false;
            for (const auto& [thread, done] : threads) {
                // A finished thread is skipped, so no signal reaches it after its work.
                if (*done) continue;
                any = true;
                ::pthread_kill(thread, SIGUSR1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

  private:
    // Disposition in force before construction, restored by the destructor.
    struct sigaction saved_ {};
};

// Byte i is 'a' + (i * 7) % 26, e.g. i = 4 gives 28 % 26 = 2, 'c'; content is the same on every
// call, so expectations can rebuild it.
std::string pattern_of(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i * 7 % 26);
    return out;
}

// 8 MiB through a 64 KiB pipe while both ends are interrupted over and over: every byte arrives,
// in order, once.
TEST(WholeIo, WriteAllAndReadAllResumeAfterInterruptions) {
    Interrupter interrupter;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    sys::FileDescriptor reader(ends[0]);
    sys::FileDescriptor writer(ends[1]);
    // 8 << 20 is 8,388,608 bytes, far more than the pipe buffer, so the writer blocks and both
    // ends are interrupted many times.
    const std::string data = pattern_of(8 << 20);

    std::atomic<bool> written_all = false;
    // Plain variables, read only after join, which orders them after the thread's writes.
    std::size_t written = 0;
    bool write_ok = false;
    std::thread writing([&] {
        write_ok = bool(sys::write_all(writer.get(), data, &written));
        (void)writer.close();
        written_all = true;
    });
    std::atomic<bool> read_all = false;
    // Starts holding a value, so a result never assigned still reads as success.
    sys::Result<std::string> got = std::string();
    std::thread reading([&] {
        got = sys::read_all(reader.get());
        read_all = true;
    });
    // Runs on the main thread until both flags are set; the joins follow.
    interrupter.pester(
        {{writing.native_handle(), &written_all}, {reading.native_handle(), &read_all}});
    writing.join();
    reading.join();

    EXPECT_TRUE(write_ok);
    EXPECT_EQ(written, data.size());
    ASSERT_TRUE(got) << got.error().text();
    // Compared with == so a mismatch prints sizes instead of two 8 MiB strings.
    EXPECT_TRUE(*got == data) << got->size() << " bytes read of " << data.size();
}

TEST_F(TempFolder, ReadAllHonoursItsLimit) {
    struct Case {
        std::size_t size, limit;
        std::optional<int> error;
    };
    // Content equal to the limit is read (10 of 10), one byte more fails with EFBIG (11 over 10);
    // SIZE_MAX allows anything.
    const Case cases[] = {
        {0, 10, std::nullopt},  {10, 10, std::nullopt},         {11, 10, EFBIG},
        {100000, 99999, EFBIG}, {100000, 100000, std::nullopt}, {5000, SIZE_MAX, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string content = pattern_of(c.size);
        // put truncates, so the file holds exactly this case's content.
        put("f", content);
        sys::FileDescriptor fd(::open(at("f").c_str(), O_RDONLY | O_CLOEXEC));
        auto got = sys::read_all(fd.get(), c.limit);
        if (c.error) {
            ASSERT_FALSE(got) << c.size;
            EXPECT_EQ(got.error(), sys::Error{*c.error}) << c.size;
        } else {
            ASSERT_TRUE(got) << c.size;
            EXPECT_TRUE(*got == content) << c.size;
        }
    }
    // An invalid descriptor surfaces the read's EBADF.
    EXPECT_EQ(sys::read_all(-1).error(), sys::Error{EBADF});
}

// A write that fails part way says how much reached the file.
TEST_F(TempFolder, WriteAllReportsWhatWasWrittenBeforeAFailure) {
    // With the soft file-size limit lowered to 1000 bytes, writing past it raises SIGXFSZ;
    // ignoring that signal makes the write fail with EFBIG instead of ending the process.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    sys::FileDescriptor fd(::open(at("f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // A sentinel, so the check shows write_all sets the count itself.
    std::size_t written = 12345;
    auto outcome = sys::write_all(fd.get(), pattern_of(5000), &written);

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), sys::Error{EFBIG});
    // The first 1000 bytes land; the next write past the limit fails, and only those 1000 are
    // reported.
    EXPECT_EQ(written, 1000u);
    EXPECT_EQ(slurp(at("f")), pattern_of(1000));
}

// ---- folders ----

TEST_F(TempFolder, MakeFoldersMakesWhatIsMissing) {
    // A regular file to collide with, and an existing folder to show that one already there counts
    // as success.
    put("file", "x");
    fs::create_directory(at("there"));
    struct Case {
        std::string rel;
        std::optional<int> error;
    };
    // Repeated and trailing slashes are accepted; a file where a folder is needed gives ENOTDIR,
    // whether last in the path or before it.
    const Case cases[] = {
        {"a", std::nullopt},     {"b/c/d", std::nullopt},   {"e//f///g/", std::nullopt},
        {"there", std::nullopt}, {"there/h", std::nullopt}, {"file", ENOTDIR},
        {"file/below", ENOTDIR},
    };
    for (const Case& c : cases) {
        auto made = sys::make_folders(at(c.rel));
        if (c.error) {
            ASSERT_FALSE(made) << c.rel;
            EXPECT_EQ(made.error(), sys::Error{*c.error}) << c.rel;
        } else {
            ASSERT_TRUE(made) << c.rel << ": " << made.error().text();
            EXPECT_TRUE(fs::is_directory(at(c.rel))) << c.rel;
        }
    }
    // umask can only be read by setting it, so 0 is set and the old mask restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The mode applies to every new folder, the intermediate m too, filtered by the umask: with
    // 022, 0750 stays 0750.
    ASSERT_TRUE(sys::make_folders(at("m/n"), 0750));
    EXPECT_EQ(fs::status(at("m")).permissions(), fs::perms(0750 & ~mask));
    EXPECT_EQ(fs::status(at("m/n")).permissions(), fs::perms(0750 & ~mask));
}

// ---- replace ----

sys::ReplaceOptions named(std::vector<std::string> names, mode_t mode = 0666,
                          sys::ReplaceOptions::Umask umask = sys::ReplaceOptions::Umask::Applies) {
    // Shared state lets every copy of the lambda advance one position; names wrap around, so with
    // {"a", "b"} the third call gives "a" again.
    auto queue = std::make_shared<std::vector<std::string>>(std::move(names));
    auto next = std::make_shared<std::size_t>(0);
    sys::ReplaceOptions options;
    options.temporary_name = [queue, next] { return (*queue)[(*next)++ % queue->size()]; };
    options.mode = mode;
    options.umask = umask;
    return options;
}

// O_PATH gives a handle that only names the folder, without opening it for reading.
sys::FileDescriptor open_folder(const fs::path& folder) {
    return sys::FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

TEST_F(TempFolder, ReplaceMakesOrReplacesTheFile) {
    // A fixed 022 makes modes predictable: 0666 & ~022 = 0644, while Ignored keeps 0755 and 0777
    // as given.
    const mode_t mask = ::umask(022);
    const sys::FileDescriptor folder = open_folder(root_);
    struct Case {
        std::string name;
        std::optional<std::string> before;
        mode_t mode;
        sys::ReplaceOptions::Umask umask;
        mode_t expected_mode;
    };
    using Umask = sys::ReplaceOptions::Umask;
    const Case cases[] = {
        {"new.md", std::nullopt, 0666, Umask::Applies, 0644},
        {"old.md", "old content", 0666, Umask::Applies, 0644},
        {"list.json", "[]", 0600, Umask::Applies, 0600},
        {"program", "old program", 0755, Umask::Ignored, 0755},
        {"wide", std::nullopt, 0777, Umask::Ignored, 0777},
    };
    for (const Case& c : cases) {
        if (c.before) put(c.name, *c.before);
        const std::string content = "new content of " + c.name;
        auto replaced = sys::replace_file(folder.get(), c.name, content,
                                          named({"." + c.name + ".tmp"}, c.mode, c.umask));
        ASSERT_TRUE(replaced) << c.name << ": " << replaced.error().error.text();
        EXPECT_EQ(slurp(at(c.name)), content) << c.name;
        // An empty folder_flush means the folder was flushed without error after the rename.
        EXPECT_FALSE(replaced->folder_flush) << c.name;
        struct stat metadata {};
        ASSERT_EQ(::stat(at(c.name).c_str(), &metadata), 0);
        EXPECT_EQ(metadata.st_mode & 07777, c.expected_mode) << c.name;
        // The same inode shows the reported metadata is of the file now under the name.
        EXPECT_EQ(replaced->metadata.st_ino, metadata.st_ino) << c.name << ": the renamed file's";
        EXPECT_EQ(replaced->metadata.st_size, static_cast<off_t>(content.size())) << c.name;
    }
    ::umask(mask);
    // No temporary file is left beside the targets.
    EXPECT_EQ(names_in(root_),
              (std::set<std::string>{"new.md", "old.md", "list.json", "program", "wide"}));
}

// A name that is taken, by a file or by a link planted to lead elsewhere, is never opened: the
// next name is tried, and what the link points to stays untouched.
TEST_F(TempFolder, ReplaceNeverUsesATakenTemporaryName) {
    put("victim", "precious");
    put("taken", "someone else's");
    // A link to victim: following it when creating the temporary file would overwrite victim.
    fs::create_symlink(at("victim"), at("planted"));
    const sys::FileDescriptor folder = open_folder(root_);

    // planted and taken are refused in turn; free is created and renamed to note.
    auto replaced =
        sys::replace_file(folder.get(), "note", "content", named({"planted", "taken", "free"}));
    ASSERT_TRUE(replaced) << replaced.error().error.text();
    EXPECT_EQ(slurp(at("note")), "content");
    EXPECT_EQ(slurp(at("victim")), "precious");
    EXPECT_EQ(slurp(at("taken")), "someone else's");
    EXPECT_EQ(names_in(root_), (std::set<std::string>{"victim", "taken", "planted", "note"}));

    // Every name taken: the creation fails and nothing is made.
    auto refused = sys::replace_file(folder.get(), "other", "x", named({"planted", "taken"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, sys::ReplaceError::Step::Create);
    EXPECT_EQ(refused.error().error, sys::Error{EEXIST});
    EXPECT_FALSE(fs::exists(at("other")));
}

// A failure before the rename leaves the target as it was and no temporary file; it names the
// step and the temporary file.
TEST_F(TempFolder, AFailedReplaceLeavesTheTargetAndNothingBeside) {
    using Step = sys::ReplaceError::Step;
    put("note", "old");
    fs::create_directory(at("folder"));
    put("folder/inside", "keeps the folder full");
    const sys::FileDescriptor folder = open_folder(root_);

    // The content does not fit: the file-size limit.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // 64 KiB of content against a 1024-byte limit, with SIGXFSZ ignored so the write fails with
    // EFBIG.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto too_big = sys::replace_file(folder.get(), "note", pattern_of(64 * 1024), named({"t1"}));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().step, Step::Write);
    EXPECT_EQ(too_big.error().error, sys::Error{EFBIG});
    // The error names the temporary file created, which is gone afterwards, as the final listing
    // checks.
    EXPECT_EQ(too_big.error().temporary, "t1");

    // The target is a folder that a file cannot replace.
    auto over_folder = sys::replace_file(folder.get(), "folder", "x", named({"t2"}));
    ASSERT_FALSE(over_folder);
    EXPECT_EQ(over_folder.error().step, Step::Rename);
    EXPECT_EQ(over_folder.error().error, sys::Error{EISDIR});

    // No folder to make the temporary file in.
    auto no_folder = sys::replace_file(-1, "note", "x", named({"t3"}));
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().step, Step::Create);
    EXPECT_EQ(no_folder.error().temporary, "");

    EXPECT_EQ(slurp(at("note")), "old");
    // After three failures only the original entries remain.
    EXPECT_EQ(names_in(root_), (std::set<std::string>{"note", "folder"}));
}

// A folder its owner may write and search but not read (0300): the rename goes through and only
// the folder's flush after it fails, which the replace reports beside its success.
TEST_F(TempFolder, AFolderThatCannotBeFlushedAfterTheRename) {
    TOLVANE_AS_ORDINARY_USER();
    fs::create_directory(at("dropbox"));
    put("dropbox/a", "old");
    // Write and search allow creating and renaming inside; without read, flushing the folder is
    // refused with EACCES.
    fs::permissions(at("dropbox"), fs::perms::owner_write | fs::perms::owner_exec);
    const sys::FileDescriptor folder = open_folder(at("dropbox"));

    auto replaced = sys::replace_file(folder.get(), "a", "new", named({"a.tmp"}));
    // Restored before the assertions, so teardown can still read the folder.
    fs::permissions(at("dropbox"), fs::perms::owner_all);
    ASSERT_TRUE(replaced) << replaced.error().error.text();
    ASSERT_TRUE(replaced->folder_flush);
    EXPECT_EQ(*replaced->folder_flush, sys::Error{EACCES});
    EXPECT_EQ(slurp(at("dropbox/a")), "new");
    EXPECT_EQ(names_in(at("dropbox")), std::set<std::string>{"a"});

    // The same descriptor flushes once the mode allows reading, so the failure came from the
    // permissions.
    EXPECT_TRUE(sys::flush_folder(folder.get())) << "readable again";
}

TEST(RandomSuffix, IsMadeOfLettersAndDigitsAndVaries) {
    std::set<std::string> seen;
    // 100 draws with at most 4 repeats, since at least 96 must differ.
    for (int i = 0; i < 100; ++i) {
        const std::string suffix = sys::random_suffix();
        ASSERT_EQ(suffix.size(), 6u);
        for (const char c : suffix)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << suffix;
        seen.insert(suffix);
    }
    EXPECT_GT(seen.size(), 95u);
    // The argument sets the length.
    EXPECT_EQ(sys::random_suffix(100).size(), 100u);
}

TEST(CurrentExecutable, IsThisProgramsFile) {
    const auto self = sys::current_executable();
    ASSERT_TRUE(self) << self.error().text();
    EXPECT_EQ(*self, fs::read_symlink("/proc/self/exe"));
    EXPECT_TRUE(fs::is_regular_file(*self));
}

// The sanitizers bring an allocator of their own, which has no such bounds.
#if !defined(__SANITIZE_ADDRESS__)
TEST(KeepFreedBlocks, ALargeBlockComesFromTheHeapAndStaysThereWhenFreed) {
    // Called before the allocation so its settings apply to this block of 8 MiB.
    sys::keep_freed_blocks();
    constexpr std::size_t kBlock = std::size_t{8} << 20;
    const std::size_t mapped_before = mallinfo2().hblkhd;
    auto* block = static_cast<volatile char*>(std::malloc(kBlock));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    block[kBlock - 1] = 1;
    // hblkhd counts bytes held in separately mapped blocks, so an unchanged value means the block
    // came from the heap.
    EXPECT_EQ(mallinfo2().hblkhd, mapped_before) << "the block is a mapping of its own";
    std::free(const_cast<char*>(block));
    // fordblks counts free bytes kept inside the heap; at least 8 MiB means the freed block stayed
    // in the allocator's free space.
    EXPECT_GE(mallinfo2().fordblks, kBlock) << "the freed block went back to the system";
}
#endif

}  // namespace
