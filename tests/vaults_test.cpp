// The store of chosen vaults on a real state folder: what it reads, what it writes, what it admits.
#include "vaults.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <casement/log.hpp>

#include "json.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Reads the file whole, as raw bytes; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A temporary folder with "state" (the store's folder, made by the store itself), a few folders
// to choose, and the shell's log in "logs" so that a test can read the warnings.
class VaultStore : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolvane-vaults-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern holds the folder's name afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // Canonical, so that expected paths built with at() compare equal to the canonical paths
        // the store returns even if the temporary folder is reached through a link.
        base_ = fs::canonical(pattern);
        for (const char* folder : {"notes", "notes/deep", "notes-old", "other"}) {
            fs::create_directories(base_ / folder);
        }
        // "alias" is a link to "notes", for checking that a choice made through a link is stored
        // as its target.
        fs::create_directory_symlink(base_ / "notes", base_ / "alias");
        // The "state" folder is not created here: the tests check that the store makes it only
        // when it has something to write.
        file_ = base_ / "state" / std::string(kVaultsFileName);
        // Warnings go to a log file in "logs", which log() reads so that tests can look for the
        // store's messages. TearDown resets the log so that the next test can install its own.
        casement::log::Settings settings;
        settings.level = casement::log::Level::Warn;
        settings.outputs = {casement::log::FolderOutput{base_ / "logs", "test"}};
        ASSERT_TRUE(casement::log::install(settings, {"Tolvane", "test"}));
    }
    void TearDown() override {
        casement::log::reset();
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    std::string at(const char* rel) const { return (base_ / rel).string(); }
    std::string log() const { return slurp(base_ / "logs/test.log"); }
    // Creates the state folder first, then truncates, so the file holds exactly the given text.
    void write_file(std::string_view text) const {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << text;
    }
    // The folders that the file names, or nothing when it is not an array of strings.
    std::optional<std::vector<std::string>> file_folders() const {
        // Any parse failure, non-array or non-string item gives nullopt, so a test can compare
        // against an expected list in one step.
        auto parsed = json::parse(slurp(file_));
        if (!parsed || !parsed->if_array()) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& item : *parsed->if_array()) {
            if (!item.if_string()) return std::nullopt;
            out.push_back(*item.if_string());
        }
        return out;
    }
    std::set<std::string> state_names() const {
        std::set<std::string> out;
        // The state folder must exist: directory_iterator throws when it does not.
        for (const auto& entry : fs::directory_iterator(file_.parent_path()))
            out.insert(entry.path().filename().string());
        return out;
    }

    fs::path base_;
    fs::path file_;
};

TEST_F(VaultStore, ChosenFoldersAreSavedCanonicallyAndReadBackInTheNextRun) {
    {
        // The inner scope ends the first run's store before the file is checked.
        ChosenVaults first_run;
        first_run.use_file(file_);  // no file yet: nothing remembered, nothing written
        EXPECT_TRUE(first_run.folders().empty());
        EXPECT_FALSE(fs::exists(file_.parent_path()));
        // remember returns the canonical folder: the alias with a trailing slash comes back as
        // "notes".
        EXPECT_EQ(first_run.remember(at("alias") + "/"), at("notes"));  // through a link
        EXPECT_EQ(first_run.remember(at("other")), at("other"));
        // A path that resolves to a folder already remembered returns that folder and adds no
        // second entry, so the file below holds two names.
        EXPECT_EQ(first_run.remember(at("notes/../notes")), at("notes"));  // once only
    }
    const std::vector<std::string> both = {at("notes"), at("other")};
    EXPECT_EQ(file_folders(), both);
    // Only the file itself is left: no temporary file beside it.
    EXPECT_EQ(state_names(), std::set<std::string>{std::string(kVaultsFileName)});

    ChosenVaults second_run;
    second_run.use_file(file_);
    EXPECT_EQ(second_run.folders(), both);
    EXPECT_TRUE(second_run.admits(at("notes/deep")));
    // An empty log means neither run raised a warning.
    EXPECT_EQ(log(), "");
}

TEST_F(VaultStore, SavingReplacesTheFileByAnotherAndKeepsWhatAnotherRunAdded) {
    write_file("[\"" + at("other") + "\"]");
    ChosenVaults store;
    store.use_file(file_);
    // A second name for the file's current content: an in-place write would change it too.
    fs::create_hard_link(file_, base_ / "before");
    struct stat old_file {};
    ASSERT_EQ(::stat(file_.c_str(), &old_file), 0);

    // Meanwhile another run of the shell remembered "notes-old".
    ChosenVaults other_run;
    other_run.use_file(file_);
    ASSERT_TRUE(other_run.remember(at("notes-old")));

    ASSERT_TRUE(store.remember(at("notes")));
    EXPECT_EQ(slurp(base_ / "before"), "[\"" + at("other") + "\"]");
    struct stat new_file {};
    ASSERT_EQ(::stat(file_.c_str(), &new_file), 0);
    // A new inode confirms that the file was replaced, and the mode check confirms it is readable
    // by its owner only.
    EXPECT_NE(new_file.st_ino, old_file.st_ino);
    EXPECT_EQ(new_file.st_mode & 0777, 0600u);
    // The order shows that the save starts from the file as it stands now (with "notes-old" from
    // the other run), not from what this store read at use_file, and puts its own new folder last.
    const std::vector<std::string> all = {at("other"), at("notes-old"), at("notes")};
    EXPECT_EQ(file_folders(), all);
    EXPECT_EQ(state_names(), std::set<std::string>{std::string(kVaultsFileName)});
}

TEST_F(VaultStore, AnUnusableFileIsKeptAsideWithAWarningAndNeverWrittenOver) {
    const std::string relative = "[\"notes\"]";
    const std::string with_nul = "[\"/a\\u0000b\"]";
    const std::string cases[] = {
        "",
        "not json",
        "{\"a\": 1}",
        "\"" + at("notes") + "\"",
        "[\"" + at("notes") + "\", 5]",
        relative,
        with_nul,
        "[[]]",
        "[\"/a\"] trailing",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // Each case starts with no state folder, so the only names found afterwards come from this
        // case.
        fs::remove_all(file_.parent_path());
        write_file(text);
        ChosenVaults store;
        store.use_file(file_);
        EXPECT_TRUE(store.folders().empty());
        EXPECT_FALSE(store.admits(at("notes")));
        // The unusable file is moved away, not deleted, and not kept under its own name.
        ASSERT_FALSE(fs::exists(file_));
        // Kept byte for byte under a name of its own; a choice then starts a new file.
        const std::set<std::string> names = state_names();
        ASSERT_EQ(names.size(), 1u);
        const std::string aside = *names.begin();
        EXPECT_TRUE(aside.starts_with(std::string(kVaultsFileName) + ".bad-")) << aside;
        EXPECT_EQ(slurp(file_.parent_path() / aside), text);
        EXPECT_NE(log().find("vaults: \"" + file_.string() + "\" is unusable ("), std::string::npos)
            << log();
        EXPECT_NE(log().find("kept aside as \"" + (file_.parent_path() / aside).string() + "\""),
                  std::string::npos);

        // A later choice writes a fresh file holding only the new folder and leaves the kept-aside
        // copy byte for byte as it was.
        ASSERT_TRUE(store.remember(at("other")));
        EXPECT_EQ(file_folders(), std::vector<std::string>{at("other")});
        EXPECT_EQ(slurp(file_.parent_path() / aside), text);
    }
}

TEST_F(VaultStore, TwoUnusableFilesInOneSecondAreBothKept) {
    write_file("first");
    // Both runs meet an unusable file within the same second, so the second move needs a name
    // different from the first.
    ChosenVaults().use_file(file_);
    write_file("second");
    ChosenVaults().use_file(file_);
    std::set<std::string> kept;
    // Reads every name left in the state folder, so the test passes only if both texts survive
    // under distinct names.
    for (const auto& name : state_names()) kept.insert(slurp(file_.parent_path() / name));
    EXPECT_EQ(kept, (std::set<std::string>{"first", "second"}));
}

TEST_F(VaultStore, AFileThatIsNoRegularFileNeitherBlocksNorIsReplaced) {
    fs::create_directories(file_.parent_path());
    // The store must notice the FIFO without opening it for reading in blocking mode, and move it
    // aside like any other unusable file.
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);  // opened blocking, this would hang
    ChosenVaults store;
    store.use_file(file_);
    EXPECT_TRUE(store.folders().empty());
    EXPECT_NE(log().find("(not a regular file); kept aside as"), std::string::npos) << log();
}

TEST_F(VaultStore, AnUnusableFileThatCannotBeMovedAsideIsLeftAloneForGood) {
    write_file("broken");
    // Every name it could be moved to is taken, for this second and the next few.
    for (std::time_t t = std::time(nullptr); t < std::time(nullptr) + 3; ++t) {
        std::tm utc{};
        ::gmtime_r(&t, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
        const std::string taken = file_.string() + ".bad-" + stamp;
        std::ofstream(taken) << "taken";
        for (int i = 1; i < 100; ++i) std::ofstream(taken + "-" + std::to_string(i)) << "taken";
    }
    ChosenVaults store;
    store.use_file(file_);
    EXPECT_NE(log().find("vaults: \"" + file_.string() + "\" is unusable (not JSON: "),
              std::string::npos)
        << log();
    // The move fails with the error of an existing name, and the store logs it instead of
    // overwriting a taken name.
    EXPECT_NE(log().find("cannot be moved aside: File exists"), std::string::npos) << log();
    // A choice still counts for this run, and the file keeps its content.
    ASSERT_TRUE(store.remember(at("notes")));
    EXPECT_TRUE(store.admits(at("notes")));
    // The choice is held in memory but not saved, so the broken file keeps its bytes.
    EXPECT_EQ(slurp(file_), "broken");
}

TEST_F(VaultStore, ContainmentIsByWholeComponents) {
    ChosenVaults store;
    ASSERT_TRUE(store.remember(at("notes")));
    struct Case {
        std::string root;
        bool admitted;
    };
    // Whole components: "notes-old" and "note" share a text prefix with "notes" but are not inside
    // it, and "alias" is refused because admits does not resolve links.
    const Case cases[] = {
        {at("notes"), true},       {at("notes/deep"), true}, {at("notes") + "/", true},
        {at("notes/x/y/z"), true}, {at("notes-old"), false}, {at("notes-old/deep"), false},
        {at("note"), false},       {base_.string(), false},  {"/", false},
        {at("other"), false},      {at("alias"), false},  // a root is canonical: no link in it
    };
    for (const auto& c : cases) EXPECT_EQ(store.admits(c.root), c.admitted) << c.root;

    // What cannot be a vault is not remembered.
    EXPECT_EQ(store.remember("notes").error().message(), "vault_path: must be absolute");
    EXPECT_EQ(store.remember(at("missing")).error().message(), "vault_path: not a directory");
    // This folder does not exist, so the directory check fails before any UTF-8 check is reached.
    EXPECT_EQ(store.remember(at("bad\xFF")).error().message(), "vault_path: not a directory");
    EXPECT_EQ(store.folders(), std::vector<std::string>{at("notes")});
}

TEST_F(VaultStore, AFolderWhoseCanonicalPathIsNotUtf8IsNotRemembered) {
    // Here the folder exists, so the UTF-8 refusal is reached, and nothing is written to the file.
    fs::create_directory(base_ / "bad\xFF");
    ChosenVaults store;
    store.use_file(file_);
    EXPECT_EQ(store.remember(at("bad\xFF")).error().message(), "vault_path: not UTF-8");
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(VaultStore, RememberingOnWorkersWhileCommandsCheckLosesNothing) {
    std::vector<std::string> folders;
    for (int i = 0; i < 16; ++i) {
        folders.push_back(at("notes") + "/f" + std::to_string(i));
        fs::create_directory(folders.back());
    }
    ChosenVaults store;
    store.use_file(file_);
    std::vector<std::thread> workers;
    // Four workers split the sixteen folders by stride: worker w takes w, w+4, w+8 and w+12. An
    // ASSERT failure inside a worker only leaves that lambda.
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (int i = w; i < 16; i += 4) ASSERT_TRUE(store.remember(folders[i]));
        });
    }
    // The main thread checks admits at the same time, to run reads against the saves.
    for (int i = 0; i < 2000; ++i) store.admits(folders[i % 16]);
    for (auto& worker : workers) worker.join();
    // A fresh store reads the file, so each of the sixteen must have survived every concurrent
    // save.
    ChosenVaults next_run;
    next_run.use_file(file_);
    for (const auto& folder : folders) EXPECT_TRUE(next_run.admits(folder)) << folder;
}

}  // namespace
}  // namespace tolvane
