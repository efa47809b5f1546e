// Which folders the vault commands work on: only folders the user chose, or folders inside them.
// The fixture's vault is chosen; its sibling "outside" is not.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "files.hpp"
#include "listing.hpp"
#include "sync.hpp"
#include "temp_vault.hpp"
#include "watch.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// One vault command run on a vault path and a relative path (ignored by the commands that take
// none): "ok" or "<kind>: <message>".
struct Command {
    const char* name;
    bool takes_rel_path;
    std::function<std::string(const std::string& vault, const std::string& rel)> run;
};

template <class T>
std::string outcome(const Result<T>& result) {
    if (result) return "ok";
    return std::string(result.error().kind_name()) + ": " + result.error().message();
}

class VaultAccess : public TempVault {
  protected:
    void SetUp() override {
        TempVault::SetUp();
        if (HasFatalFailure()) return;
        for (const std::string& folder : {outside_, root_ + "/sub", base_ + "/vault-old"}) {
            fs::create_directories(folder);
            std::ofstream(folder + "/a.md") << "keep";
        }
        fs::create_symlink(outside_, root_ + "/out");
        fs::create_symlink(root_, base_ + "/vlink");
    }

    // Every vault command; each leaves what it made behind for the test to look at.
    std::vector<Command> commands() {
        return {
            {"list", false, [](auto& v, auto&) { return outcome(list_files(v)); }},
            {"read", true, [](auto& v, auto& rel) { return outcome(read_file(v, rel)); }},
            {"write", true,
             [](auto& v, auto& rel) {
                 return outcome(write_file({v, rel, "new"}));
             }},
            {"delete", true,
             [](auto& v, auto& rel) {
                 return outcome(delete_file({v, rel}));
             }},
            {"watch start", false,
             [this](auto& v, auto&) {
                 return outcome(watch_start(casement::AppHandle{}, {v, {}}, registry_));
             }},
            {"pull", false,
             [](auto& v, auto&) {
                 return outcome(sync_pull({v, std::nullopt}));
             }},
            {"push", true,
             [](auto& v, auto& rel) {
                 return outcome(sync_push({v, {{rel, "new", std::nullopt}}}));
             }},
        };
    }

    void expect_untouched(const std::string& folder) {
        EXPECT_EQ(names_in(folder), std::set<std::string>{"a.md"}) << folder;
        EXPECT_EQ(slurp(folder + "/a.md"), "keep") << folder;
    }

    WatcherRegistry registry_;
};

TEST_F(VaultAccess, FoldersTheUserDidNotChooseAreRefusedBeforeAnythingIsTouched) {
    const std::string refused = "PermissionDenied: vault_path: not a vault the user chose";
    const std::string unchosen[] = {
        outside_,
        outside_ + "/",
        root_ + "/out",        // a link in the vault to a folder outside it
        base_ + "/vault-old",  // shares the vault's name as a text prefix only
        base_,                 // the folder that holds the vault
    };
    for (const auto& command : commands()) {
        for (const auto& vault : unchosen) {
            EXPECT_EQ(command.run(vault, "a.md"), refused) << command.name << " on " << vault;
        }
    }
    expect_untouched(outside_);
    expect_untouched(base_ + "/vault-old");
    EXPECT_FALSE(fs::exists(base_ + "/a.md"));
    EXPECT_TRUE(registry_.watchers.empty());
}

TEST_F(VaultAccess, PathRulesKeepTheirMessagesAndComeFirst) {
    for (const auto& command : commands()) {
        SCOPED_TRACE(command.name);
        const bool watch = std::string_view(command.name) == "watch start";
        // The vault path's own refusals, as for a chosen vault; a start of a watcher on what is
        // no folder keeps the change watcher's refusal.
        EXPECT_EQ(command.run(".", "a.md"), "InvalidPath: vault_path: must be absolute");
        EXPECT_EQ(command.run("", "a.md"), "InvalidPath: vault_path: must be absolute");
        EXPECT_EQ(command.run(outside_ + "/a.md", "a.md"),
                  watch ? "Watcher: watch start: Not a directory"
                        : "InvalidPath: vault_path: not a directory");
        EXPECT_EQ(command.run(base_ + "/missing", "a.md"),
                  watch ? "Watcher: watch start: No such file or directory"
                        : "InvalidPath: vault_path: not a directory");
        // A NUL byte would cut the path short: refused, not followed to the shorter path.
        EXPECT_EQ(command.run(root_ + std::string("\0/sub", 5), "a.md"),
                  "InvalidPath: vault_path: not a directory");
        // A relative path's refusal comes before any look at the vault path.
        if (command.takes_rel_path) {
            EXPECT_EQ(command.run(outside_, "../a.md"),
                      "InvalidPath: rel_path: parent reference not allowed");
            EXPECT_EQ(command.run("/", "etc/../passwd"),
                      "InvalidPath: rel_path: parent reference not allowed");
        }
    }
    expect_untouched(outside_);
    EXPECT_TRUE(registry_.watchers.empty());
}

TEST_F(VaultAccess, TheChosenVaultFoldersInsideItAndLinksToItAreAdmitted) {
    put("a.md", "keep");
    for (const auto& command : commands()) {
        SCOPED_TRACE(command.name);
        for (const std::string& vault :
             {root_, root_ + "/sub", root_ + "/./sub/", base_ + "/vlink"}) {
            EXPECT_EQ(command.run(vault, "a.md"), "ok") << vault;
        }
    }
}

}  // namespace
}  // namespace tolvane
