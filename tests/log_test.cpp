// Logging: the level rule, the line layout in UTC, the log folder and file, the size limit and
// rotation, failure reports, the quoted form, and records below the level never formatted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../casement/src/core.hpp"
#include "casement/log.hpp"
#include "listing.hpp"
#include "logging.hpp"
#include "temp_vault.hpp"

namespace fs = std::filesystem;
using casement::log::Level;
using casement::log::LogFile;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string rather
// than an error, so a missing log reads as empty.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Truncates first, so the file holds exactly `content` afterwards, with no trace of an earlier
// run's bytes.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Splits into lines that keep their '\n', so message_of can tell a finished line from a cut-off
// one. For example, "a\nb" gives {"a\n", "b"}, and an empty text gives no lines at all.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));  // an unterminated rest: a broken line
            break;
        }
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

// The message of a well-formed line "[dddd-dd-dd][dd:dd:dd][target][LEVEL] message\n", or
// nullopt when the line has another shape.
std::optional<std::string> message_of(const std::string& line, std::string_view target,
                                      std::string_view level) {
    // In the shape, each 'd' stands for any ASCII digit and every other character must match
    // exactly. A line such as "[2026-03-07][09:05:01][t][WARN] m\n" passes the check and yields
    // "m".
    const std::string_view shape = "[dddd-dd-dd][dd:dd:dd]";
    // The length and newline checks come before any indexing, so short or unterminated lines are
    // rejected without reading past their end.
    if (line.size() < shape.size() || line.back() != '\n') return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return std::nullopt;
    }
    const std::string tags = "[" + std::string(target) + "][" + std::string(level) + "] ";
    // Compares only tags.size() characters at the offset, so a target or level that differs, or a
    // line too short to hold the tags, returns nullopt.
    if (line.compare(shape.size(), tags.size(), tags) != 0) return std::nullopt;
    const std::size_t start = shape.size() + tags.size();
    // The message runs from just after "] " up to, but not including, the final '\n'. An empty
    // message gives an empty string.
    return line.substr(start, line.size() - 1 - start);
}

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
  public:
    // The old value is copied into a string before setting, because the pointer getenv returns may
    // be overwritten by a later setenv.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    // Puts back the value seen at construction, or unsets the variable if it had none.
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
    // A null value unsets the variable, which lets a test case model an absent variable as well as
    // an empty one.
    void set(const char* value) {
        if (value) {
            ::setenv(name_.c_str(), value, 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

  private:
    // The variable's name, kept for every later set and for the restore.
    std::string name_;
    // Empty when the variable was unset at construction.
    std::optional<std::string> old_;
};

// The folder and file names derive from this identity: log_dir uses the identifier as a folder
// name, and log_path names the file after the app name.
const casement::log::AppIdentity kIdentity{"Tolvane", "inc.morvel.tolvane"};

// A real temporary folder as the state home; the logger is reset after each test.
class LogTest : public ::testing::Test {
  protected:
    // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's writable buffer. The
    // umask is pinned to 022 so that the permission checks see 0755 and 0644.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "log_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        old_umask_ = ::umask(022);
    }
    // The logger is reset before the folder is removed, so that no installed logger outlives the
    // test. remove_all reports through ec rather than throwing.
    void TearDown() override {
        casement::log::reset();
        ::umask(old_umask_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

  public:
    // This matches where the logger writes only once XDG_STATE_HOME is set to state_home(); tests
    // that do so set xdg_ first.
    fs::path state_home() const { return root_ / "state"; }
    fs::path log_dir() const { return state_home() / "inc.morvel.tolvane" / "logs"; }
    fs::path log_path() const { return log_dir() / "Tolvane.log"; }

  protected:
    // A fresh temporary folder for each test, made in SetUp.
    fs::path root_;
    mode_t old_umask_ = 022;
    // Both variables are unset as the fixture is built and restored when it is destroyed, so every
    // test starts with neither set.
    ScopedEnv xdg_{"XDG_STATE_HOME", nullptr};
    ScopedEnv home_{"HOME", nullptr};
};

// Only the level changes; outputs and the size limit keep whatever defaults Settings has.
casement::log::Settings settings_at(Level level) {
    casement::log::Settings settings;
    settings.level = level;
    return settings;
}

// ---- level rule ----

TEST(LogLevel, TvLogValueChoosesTheLevel) {
    // A null value stands for an unset TV_LOG.
    struct Case {
        const char* value;  // nullptr: unset
        Level want;
    };
    // Only the six exact lowercase names choose a level. Other case, surrounding spaces, a
    // newline, bytes that are not UTF-8, an empty value and unset all fall back to Warn.
    const Case cases[] = {
        {"off", Level::Off},     {"error", Level::Error},    {"info", Level::Info},
        {"debug", Level::Debug}, {"trace", Level::Trace},    {"warn", Level::Warn},
        {"WARN", Level::Warn},   {"INFO", Level::Warn},      {"Info", Level::Warn},
        {" debug", Level::Warn}, {"debug ", Level::Warn},    {"", Level::Warn},
        {nullptr, Level::Warn},  {"\xff\xfe", Level::Warn},  {"inf\xc3", Level::Warn},
        {"off\n", Level::Warn},  {"trace=all", Level::Warn},
    };
    // Starts unset; the destructor restores whatever the environment held before.
    ScopedEnv tv_log("TV_LOG", nullptr);
    for (const Case& c : cases) {
        tv_log.set(c.value);
        // Both the app's settings and casement's parser must agree on every value.
        const casement::log::Settings s = tolvane::logging_settings(std::getenv("TV_LOG"));
        EXPECT_EQ(s.level, c.want) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(casement::log::level_from_env(c.value), c.want);
    }
}

TEST(LogLevel, ShellSettingsUseStdoutThenTheLogFolder) {
    // A null TV_LOG means the default settings: standard output first, then the log folder with no
    // file name override, capped at 40,000 bytes.
    const casement::log::Settings s = tolvane::logging_settings(nullptr);
    ASSERT_EQ(s.outputs.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<casement::log::StdoutOutput>(s.outputs[0]));
    const auto* folder = std::get_if<casement::log::LogFolderOutput>(&s.outputs[1]);
    ASSERT_NE(folder, nullptr);
    EXPECT_FALSE(folder->file_name.has_value());
    EXPECT_EQ(s.max_file_size, 40'000u);
}

TEST(LogLevel, RecordPassesWhenAtLeastAsSevere) {
    // A record passes when its level is at least as severe as the maximum. Off never passes as a
    // record level, and a maximum of Off blocks even errors.
    casement::log::set_max_level(Level::Warn);
    EXPECT_TRUE(casement::log::enabled(Level::Error));
    EXPECT_TRUE(casement::log::enabled(Level::Warn));
    EXPECT_FALSE(casement::log::enabled(Level::Info));
    EXPECT_FALSE(casement::log::enabled(Level::Off));
    casement::log::set_max_level(Level::Off);
    EXPECT_FALSE(casement::log::enabled(Level::Error));
    casement::log::set_max_level(Level::Trace);
    EXPECT_TRUE(casement::log::enabled(Level::Trace));
    // This test has no fixture, so it resets the global logger state itself.
    casement::log::reset();
}

// ---- line layout ----

TEST(LogLine, LayoutInUtcWhateverTheTimeZone) {
    // In POSIX TZ syntax "XYZ-14:00" means fourteen hours ahead of UTC. tzset applies it, so a
    // layout that used local time would show a different date.
    ScopedEnv tz("TZ", "XYZ-14:00");  // UTC+14: the local date differs from the UTC date
    ::tzset();
    using clock = std::chrono::system_clock;
    struct Case {
        std::int64_t epoch;
        Level level;
        const char* target;
        const char* message;
        const char* want;
    };
    // Each case adds 999 ms to the epoch, yet the expected times show the same second, so
    // milliseconds are dropped rather than rounded. An empty message still ends in "] \n".
    const Case cases[] = {
        {1772874301, Level::Warn, "tolvane_desktop_lib",
         "choose_vault: into_path failed: URL is not a valid path",
         "[2026-03-07][09:05:01][tolvane_desktop_lib][WARN] choose_vault: into_path failed: URL "
         "is not a valid path\n"},
        {1798761599, Level::Error, "casement", "x", "[2026-12-31][23:59:59][casement][ERROR] x\n"},
        {915246245, Level::Info, "tolvane_watch", "",
         "[1999-01-02][03:04:05][tolvane_watch][INFO] \n"},
        {915246245, Level::Debug, "t", "m", "[1999-01-02][03:04:05][t][DEBUG] m\n"},
        {915246245, Level::Trace, "t", "m", "[1999-01-02][03:04:05][t][TRACE] m\n"},
    };
    for (const Case& c : cases) {
        // The source file and line go into the record but do not appear in the formatted line.
        const casement::log::Record record{c.level, c.target, "src/lib", 7, c.message};
        const auto when =
            clock::time_point(std::chrono::seconds(c.epoch)) + std::chrono::milliseconds(999);
        EXPECT_EQ(casement::log::format_line(record, when), c.want);
    }
}

// ---- quoted form ----

TEST(LogQuote, QuotedPathForm) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"notes/a.md", "\"notes/a.md\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
        {std::string("x\0y", 3), "\"x\\0y\""},
        {"\x01\x1b\x1f\x7f", "\"\\u{1}\\u{1b}\\u{1f}\\u{7f}\""},
        {"\xc2\x85", "\"\\u{85}\""},  // a C1 control character
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"it's", "\"it's\""},
        {"a\xff"
         "b",
         "\"a\\xffb\""},
        {"\x80", "\"\\x80\""},                             // stray continuation byte
        {"\xc3", "\"\\xc3\""},                             // truncated at the end
        {"\xe2\x82z", "\"\\xe2\\x82z\""},                  // truncated before an ASCII byte
        {"\xc0\xaf", "\"\\xc0\\xaf\""},                    // overlong
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},           // surrogate
        {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // past U+10FFFF
        {"\xc3\xc3\xa9", "\"\\xc3\xc3\xa9\""},             // invalid lead, then a valid character
    };
    for (const Case& c : cases) EXPECT_EQ(tolvane::quote_path(c.in), c.want) << c.in;
}

// ---- log folder ----

TEST(LogFolder, StateHomeThenHomeThenPasswordDatabase) {
    // passwd stands for the home folder taken from the password database. A null want means no
    // folder can be determined.
    struct Case {
        const char* xdg;
        const char* home;
        const char* passwd;
        const char* want;  // nullptr: fails
    };
    // XDG_STATE_HOME counts only when it is set, non-empty and absolute; otherwise .local/state
    // under HOME is used. An empty or unset HOME falls back to the password database, and when
    // that is missing or empty too, the lookup fails.
    const Case cases[] = {
        {"/x/state", "/home/u", "/pw", "/x/state/inc.morvel.tolvane/logs"},
        {nullptr, "/home/u", "/pw", "/home/u/.local/state/inc.morvel.tolvane/logs"},
        {"", "/home/u", "/pw", "/home/u/.local/state/inc.morvel.tolvane/logs"},
        {"rel/state", "/home/u", "/pw", "/home/u/.local/state/inc.morvel.tolvane/logs"},
        {nullptr, nullptr, "/pw", "/pw/.local/state/inc.morvel.tolvane/logs"},
        {nullptr, "", "/pw", "/pw/.local/state/inc.morvel.tolvane/logs"},
        {nullptr, nullptr, nullptr, nullptr},
        {"rel", "", "", nullptr},
    };
    for (const Case& c : cases) {
        const auto got =
            casement::log::log_folder_from("inc.morvel.tolvane", c.xdg, c.home, c.passwd);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(got->string(), c.want);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), "could not determine the home folder");
        }
    }
    // The file is named after the app name with ".log" added. A dot and what follows it are
    // dropped first, so "My.App" gives "My.log".
    EXPECT_EQ(casement::log::log_file_path("/d", "Tolvane").string(), "/d/Tolvane.log");
    EXPECT_EQ(casement::log::log_file_path("/d", "My.App").string(), "/d/My.log");
}

TEST_F(LogTest, FolderFromTheEnvironment) {
    const std::string home = (root_ / "home").string();
    home_.set(home.c_str());
    // Reads the real environment: first with only HOME set, then with XDG_STATE_HOME, which takes
    // precedence.
    auto got = casement::log::log_folder("inc.morvel.tolvane");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, root_ / "home/.local/state/inc.morvel.tolvane/logs");

    const std::string state = state_home().string();
    xdg_.set(state.c_str());
    got = casement::log::log_folder("inc.morvel.tolvane");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, log_dir());
}

TEST_F(LogTest, FolderAndEmptyFileCreatedEvenAtLevelOff) {
    const std::string home = (root_ / "home").string();
    home_.set(home.c_str());  // XDG_STATE_HOME unset: the default place under the home
    // Installing at Off still creates the folder and an empty file, which the mode and size checks
    // below confirm.
    ASSERT_TRUE(casement::log::install(settings_at(Level::Off), kIdentity).has_value());

    const fs::path file = root_ / "home/.local/state/inc.morvel.tolvane/logs/Tolvane.log";
    struct stat st {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // 0777 less the umask 022
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // 0666 less the umask 022
    EXPECT_EQ(st.st_size, 0);

    // Nothing at Off reaches standard output or the file, whether it is an error or the app's
    // warning.
    testing::internal::CaptureStdout();
    casement::log::error("casement", "an error {}", 1);
    tolvane::warn("a warning");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_EQ(read_file(file), "");
}

TEST_F(LogTest, RecordsGoToStdoutThenTheFileAndEarlierLinesStay) {
    const std::string state = state_home().string();
    xdg_.set(state.c_str());
    fs::create_directories(log_dir());
    write_file(log_path(), "earlier run\n");
    // An existing file is appended to, never truncated, so the earlier run's line stays first.
    ASSERT_TRUE(casement::log::install(settings_at(Level::Warn), kIdentity).has_value());

    testing::internal::CaptureStdout();
    // tolvane::warn logs under the target tolvane_desktop_lib; quoted escapes the inner quote and
    // the invalid byte.
    tolvane::warn("list_files: read failed for {}: {}", tolvane::quoted("a\"b\xff"),
                  "Permission denied (os error 13)");
    // Info is below Warn, so this record appears in neither output.
    casement::log::info("casement", "not shown");
    casement::log::error("tolvane_watch", "watch {}", "failed");
    const std::string out = testing::internal::GetCapturedStdout();

    const std::vector<std::string> lines = split_lines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(message_of(lines[0], "tolvane_desktop_lib", "WARN"),
              "list_files: read failed for \"a\\\"b\\xff\": Permission denied (os error 13)")
        << lines[0];
    EXPECT_EQ(message_of(lines[1], "tolvane_watch", "ERROR"), "watch failed") << lines[1];
    // The file receives byte for byte what standard output got, after the earlier content.
    EXPECT_EQ(read_file(log_path()), "earlier run\n" + out);
}

TEST_F(LogTest, InitialisationFailures) {
    struct Case {
        const char* name;
        std::function<void(LogTest&)> prepare;
        const char* error_part;
    };
    const Case cases[] = {
        {"state home is a regular file",
         [](LogTest& t) { write_file(t.state_home(), "not a folder"); },
         "cannot create the log folder"},
        {"log file name taken by a folder",
         [](LogTest& t) { fs::create_directories(t.log_path()); }, "cannot open the log file"},
    };
    const std::string state = state_home().string();
    xdg_.set(state.c_str());
    // Each case starts from a removed state home, so the state left by the previous case cannot
    // mask the failure being tested.
    for (const Case& c : cases) {
        std::error_code ec;
        fs::remove_all(state_home(), ec);
        c.prepare(*this);
        const auto got = casement::log::install(settings_at(Level::Warn), kIdentity);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_NE(got.error().find(c.error_part), std::string::npos) << got.error();
        // After a failed install no logger is active, so even warnings are disabled.
        EXPECT_FALSE(casement::log::enabled(Level::Warn)) << c.name;  // nothing installed
    }
}

// ---- size limit and rotation ----

TEST_F(LogTest, SizeLimitAndRotation) {
    // Five bytes. The limit in every case is 40,000 bytes.
    const std::string l5 = "abcd\n";
    struct Case {
        const char* name;
        std::optional<std::string> initial;  // the file's content before opening
        std::uint64_t size_after_open;
        std::vector<std::string> lines;
        std::vector<std::string> want;  // the file's content after each line
    };
    const std::string base(39'990, 'o');
    const std::string huge(40'001, 'h');
    const std::string exact(39'999, 'e');
    // An append that would take the file past 40,000 bytes empties it first; one that lands
    // exactly on 40,000 is kept. For example, 39,990 + 5 + 5 reaches 40,000 and stays, then
    // "new\n" would make 40,004, so the file restarts holding only "new\n". A file already at or
    // above the limit is emptied at open, and a line longer than the limit still goes whole into
    // an empty file.
    const Case cases[] = {
        {"under the limit: kept and appended until a line would pass it",
         base,
         39'990,
         {l5, l5, "new\n"},
         {base + l5, base + l5 + l5, "new\n"}},
        {"39,999 bytes: one more byte reaches the limit exactly",
         std::string(39'999, 'o'),
         39'999,
         {"\n", "x\n"},
         {std::string(39'999, 'o') + "\n", "x\n"}},
        {"40,000 bytes at open: rotated before the first record",
         std::string(40'000, 'o'),
         0,
         {l5},
         {l5}},
        {"more than the limit at open", std::string(45'000, 'o'), 0, {l5}, {l5}},
        {"a line longer than the limit goes whole into an empty file",
         std::nullopt,
         0,
         {huge, l5},
         {huge, l5}},
        {"a line of exactly the limit", std::string(), 0, {exact + "\n", l5}, {exact + "\n", l5}},
    };
    fs::create_directories(root_);
    for (const Case& c : cases) {
        // The same path serves every case. It is removed first, so a nullopt initial means no file
        // at all, while an empty string means an existing empty file.
        const fs::path path = root_ / "size.log";
        std::error_code ec;
        fs::remove(path, ec);
        if (c.initial) write_file(path, *c.initial);

        auto file = LogFile::open(path);
        ASSERT_TRUE(file.has_value()) << file.error();
        // size() must match the bytes on disk after any rotation at open.
        EXPECT_EQ(file->size(), c.size_after_open) << c.name;
        EXPECT_EQ(fs::file_size(path), c.size_after_open) << c.name;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            ASSERT_TRUE(file->append(c.lines[i]).has_value()) << c.name;
            const std::string content = read_file(path);
            EXPECT_EQ(content.size(), c.want[i].size()) << c.name << " line " << i;
            // Comparing with == inside EXPECT_TRUE keeps a failure from printing both contents,
            // which run to tens of kilobytes.
            EXPECT_TRUE(content == c.want[i]) << c.name << " line " << i;
            EXPECT_EQ(file->size(), c.want[i].size()) << c.name << " line " << i;
        }
    }
}

TEST_F(LogTest, DeletedFileKeepsReceivingLinesUntilRotation) {
    const fs::path path = root_ / "deleted.log";
    auto file = LogFile::open(path);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->append(std::string(29'999, 'a') + "\n").has_value());
    // The LogFile keeps its descriptor, so later lines go to the unlinked file.
    fs::remove(path);

    ASSERT_TRUE(file->append(std::string(4'999, 'b') + "\n").has_value());
    EXPECT_FALSE(fs::exists(path));  // the line went to the open, deleted file
    // 30,000 + 5,000 bytes: the count includes what went to the deleted file.
    EXPECT_EQ(file->size(), 35'000u);

    const std::string next = std::string(5'999, 'c') + "\n";
    // 35,000 + 6,000 would pass 40,000, so rotation reopens the path, creating a new file that
    // holds only this line.
    ASSERT_TRUE(file->append(next).has_value());
    ASSERT_TRUE(fs::exists(path));
    EXPECT_TRUE(read_file(path) == next);
    EXPECT_EQ(file->size(), 6'000u);
}

TEST_F(LogTest, WriteErrorKeepsTheLinesBuffered) {
    // Opening /dev/full succeeds, but every write to it fails with ENOSPC.
    auto file = LogFile::open("/dev/full");
    ASSERT_TRUE(file.has_value()) << file.error();
    auto written = file->append("first\n");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(),
              "cannot write the log file \"/dev/full\": No space left on device (os error 28)");
    // The failed line stays buffered (6 bytes), and the next failure adds its 7 bytes on top,
    // giving 13.
    EXPECT_EQ(file->buffered(), 6u);
    EXPECT_FALSE(file->append("second\n").has_value());
    EXPECT_EQ(file->buffered(), 13u);
}

TEST_F(LogTest, FailedRecordIsReportedAndWrittenWithTheNext) {
    const std::string state = state_home().string();
    xdg_.set(state.c_str());
    fs::create_directories(log_dir());
    // Ten bytes short of the limit, so any formatted record needs a rotation.
    const std::string base(39'990, 'o');
    write_file(log_path(), base);
    ASSERT_TRUE(casement::log::install(settings_at(Level::Warn), kIdentity).has_value());

    // The name is now taken by a folder: the rotation that the next record needs fails.
    fs::remove(log_path());
    // With a folder at the log path, the rotation's delete fails with "Is a directory".
    fs::create_directory(log_path());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The report names the call site, which is the warn call on the next line.
    const int line = __LINE__ + 1;
    tolvane::warn("first {}", 1);
    const std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();

    // The report carries the message, the record's level, target, file, line and message, and the
    // logging error; the wording must match exactly.
    const std::string want_err =
        "Error performing logging.\n\tattempted to log: first 1\n\trecord: Record { level: "
        "Warn, target: \"tolvane_desktop_lib\", file: " +
        tolvane::quote_path(__FILE__) + ", line: " + std::to_string(line) +
        ", message: \"first 1\" }\n\tlogging error: cannot delete the log file " +
        tolvane::quote_path(log_path().native()) + ": Is a directory (os error 21)";
    EXPECT_EQ(err, want_err);
    // Standard output, the first output, still gets the line although the file write failed.
    ASSERT_EQ(split_lines(out).size(), 1u);  // standard output still got the line

    // Once the folder is gone, the next record creates the file and writes the buffered first line
    // before the second.
    fs::remove(log_path());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tolvane::warn("second");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    out += testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(log_path()), out);  // both lines, in a new file
}

TEST_F(LogTest, ClosedStandardOutputIsReportedAndTheFileStillGetsTheLine) {
    const std::string state = state_home().string();
    xdg_.set(state.c_str());
    ASSERT_TRUE(casement::log::install(settings_at(Level::Warn), kIdentity).has_value());

    testing::internal::CaptureStderr();  // first, so that its file cannot take descriptor 1
    // A duplicate of standard output lets it be restored after closing descriptor 1.
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ::close(STDOUT_FILENO);
    // Writing to the closed descriptor fails with EBADF, which is reported on standard error while
    // the file output still receives the line.
    tolvane::warn("to a closed stdout");
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    const std::string err = testing::internal::GetCapturedStderr();

    // Only the start and the end are compared, since the middle holds this source file's path and
    // line.
    EXPECT_EQ(err.rfind("Error performing logging.\n\tattempted to log: to a closed stdout\n"
                        "\trecord: Record { level: Warn, target: \"tolvane_desktop_lib\"",
                        0),
              0u)
        << err;
    const std::string tail = "\n\tlogging error: Bad file descriptor (os error 9)";
    EXPECT_TRUE(err.ends_with(tail)) << err;
    const std::vector<std::string> lines = split_lines(read_file(log_path()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(message_of(lines[0], "tolvane_desktop_lib", "WARN"), "to a closed stdout");
}

// ---- the framework's diagnostics and where records come from ----

// Diagnostics of the framework: two warnings (events that are not emitted) and an error (a
// runtime task that failed).
void framework_diagnostics() {
    // Two events that cannot be emitted each log a warning. A task that throws logs an error.
    const auto core = std::make_shared<casement::detail::AppCore>();
    casement::detail::queue_event(core, "bad name\n[forged]", "1", std::nullopt);
    casement::detail::queue_event(core, "tick", "{not json", std::nullopt);
    // A runtime with one worker runs tasks in order, so when the second task sets the promise, the
    // failure of the first has already been logged.
    casement::detail::Runtime runtime(1);
    std::promise<void> done;
    runtime.spawn([] { throw std::runtime_error("disk on fire"); });
    runtime.spawn([&] { done.set_value(); });  // one worker: runs after the failure is logged
    // The 30-second bound stops a runtime that never runs the task from hanging the test.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(LogTest, FrameworkDiagnosticsFollowTheLevelRuleAndReachTheLogFile) {
    const std::string state = state_home().string();
    xdg_.set(state.c_str());
    // The event name's newline appears escaped in the message, so it cannot start a forged line.
    const std::vector<std::pair<std::string, std::string>> warnings = {
        {"WARN", "emit: event name \"bad name\\n[forged]\" is not valid; not emitted"},
        {"WARN", "emit: the payload of event \"tick\" is not JSON; not emitted"},
    };
    const std::pair<std::string, std::string> error = {"ERROR",
                                                       "runtime: a task failed: disk on fire"};
    struct Case {
        const char* tv_log;
        bool warnings_pass;
        bool errors_pass;
    };
    // Unset TV_LOG means Warn, letting both warnings and the error through; "error" lets only the
    // error through; "off" lets nothing through.
    const Case cases[] = {{nullptr, true, true}, {"error", false, true}, {"off", false, false}};
    for (const auto& c : cases) {
        const std::string name = c.tv_log ? c.tv_log : "unset";
        // Removing the state home gives each case an empty log file, so the file must equal
        // exactly that case's standard output.
        fs::remove_all(state_home());
        ASSERT_TRUE(casement::log::install(tolvane::logging_settings(c.tv_log), kIdentity)) << name;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        framework_diagnostics();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
        // Uninstalls the logger before the next case installs settings for its own TV_LOG value.
        casement::log::reset();

        std::vector<std::pair<std::string, std::string>> want;
        if (c.warnings_pass) want = warnings;
        if (c.errors_pass) want.push_back(error);
        const std::vector<std::string> lines = split_lines(out);
        ASSERT_EQ(lines.size(), want.size()) << name << ":\n" << out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(message_of(lines[i], "casement", want[i].first), want[i].second)
                << name << ": " << lines[i];
        EXPECT_EQ(read_file(log_path()), out) << name;  // the same lines in the log file
    }
}

TEST_F(LogTest, RecordsNameTheirSourceFileRelativeToTheProject) {
    casement::log::Settings settings = settings_at(Level::Warn);
    // Standard output is the only output, so once it is closed every record fails and is reported
    // with its source file.
    settings.outputs = {casement::log::StdoutOutput{}};
    ASSERT_TRUE(casement::log::install(settings, kIdentity).has_value());
    const fs::path vault = root_ / "vault";
    fs::create_directories(vault);
    // A name that is not UTF-8 makes the listing log a warning, a second record from a different
    // source file.
    write_file(vault / "bad\xFF.md", "x");  // left out of the listing with a warning
    const tolvane::ChosenFolder chosen(vault.native());

    // With standard output closed, every record is reported in its detailed form, file included.
    testing::internal::CaptureStderr();
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ::close(STDOUT_FILENO);
    tolvane::warn("from the tests");
    // The listing must still succeed; only its warning matters here.
    ASSERT_TRUE(tolvane::list_files(vault.native()));
    casement::detail::queue_event(std::make_shared<casement::detail::AppCore>(), "bad name", "1",
                                  std::nullopt);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    const std::string err = testing::internal::GetCapturedStderr();

    // Each of the three sources is named relative to the project root.
    for (const char* file : {"tests/log_test.cpp", "src/listing.cpp", "casement/src/events.cpp"})
        EXPECT_NE(err.find(fmt::format("file: \"{}\", line: ", file)), std::string::npos)
            << file << " in\n"
            << err;
    // No record names its file with an absolute path.
    EXPECT_EQ(err.find("file: \"/"), std::string::npos) << err;
}

// ---- records below the level ----

std::atomic<int> g_formatted{0};
// Formatting a Counted bumps g_formatted, so the count shows how many records were actually
// formatted.
struct Counted {};
// Counts calls to evaluate(), showing whether a macro evaluated its arguments at all.
int g_evaluated = 0;
int evaluate() {
    return ++g_evaluated;
}

}  // namespace

// Writes "counted" through the string_view formatter and counts each use.
template <>
struct fmt::formatter<Counted> : fmt::formatter<fmt::string_view> {
    auto format(const Counted&, fmt::format_context& ctx) const {
        ++g_formatted;
        return fmt::formatter<fmt::string_view>::format("counted", ctx);
    }
};

namespace {

TEST_F(LogTest, RecordsBelowTheLevelAreNeverFormatted) {
    casement::log::Settings settings = settings_at(Level::Warn);
    // No outputs at all: formatting is decided by the level alone, not by whether anything
    // receives the line.
    settings.outputs.clear();
    ASSERT_TRUE(casement::log::install(settings, kIdentity).has_value());

    g_formatted = 0;
    casement::log::trace("t", "{}", Counted{});
    casement::log::debug("t", "{}", Counted{});
    casement::log::info("t", "{}", Counted{});
    casement::log::log(Level::Info, "t", "{}", Counted{});
    EXPECT_EQ(g_formatted, 0);
    casement::log::warn("t", "{}", Counted{});
    casement::log::error("t", "{}", Counted{});
    tolvane::warn("{} {}", Counted{}, tolvane::quoted("p"));
    // Exactly the three records at Warn or Error were formatted, tolvane::warn included.
    EXPECT_EQ(g_formatted, 3);

    // Once the level is raised to Error, the app's warnings are skipped before formatting.
    casement::log::set_max_level(Level::Error);
    tolvane::warn("{}", Counted{});
    EXPECT_EQ(g_formatted, 3);

    // The macros do not even evaluate their arguments.
    g_evaluated = 0;
    // Both macros test the level first, so evaluate() is never called for records below it.
    TV_WARN("{}", evaluate());
    CASEMENT_LOG(Level::Info, "t", "{}", evaluate());
    EXPECT_EQ(g_evaluated, 0);
    casement::log::set_max_level(Level::Warn);
    // Back at Warn, the macro's argument is evaluated exactly once.
    TV_WARN("{}", evaluate());
    EXPECT_EQ(g_evaluated, 1);
}

// ---- threads ----

TEST_F(LogTest, LinesFromThreadsNeverInterleave) {
    const std::string state = state_home().string();
    xdg_.set(state.c_str());
    // At Info every record passes, so all 400 must appear in both outputs.
    ASSERT_TRUE(casement::log::install(settings_at(Level::Info), kIdentity).has_value());

    constexpr int kThreads = 4, kRecords = 100;
    testing::internal::CaptureStdout();
    {
        // jthread joins at the end of the block, so every record is written before the capture
        // ends.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kRecords; ++i) {
                    casement::log::info("tolvane_watch", "thread {} record {} {}", t, i,
                                        std::string(20, static_cast<char>('a' + t)));
                }
            });
        }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    for (const std::string& text : {out, read_file(log_path())}) {
        const std::vector<std::string> lines = split_lines(text);
        EXPECT_EQ(lines.size(), std::size_t{kThreads * kRecords});
        std::vector<int> per_thread(kThreads, 0);
        for (const std::string& l : lines) {
            const auto message = message_of(l, "tolvane_watch", "INFO");
            ASSERT_TRUE(message.has_value()) << l;
            // "thread " is seven characters, so index 7 holds the thread's digit; this works only
            // while there are at most ten threads.
            const int t = (*message)[7] - '0';  // "thread T record I xxxx..."
            ASSERT_TRUE(t >= 0 && t < kThreads) << l;
            // Each thread's records must appear whole and in their own order, however the threads
            // interleave.
            EXPECT_EQ(*message, fmt::format("thread {} record {} {}", t, per_thread[t]++,
                                            std::string(20, static_cast<char>('a' + t))));
        }
    }
}

}  // namespace
