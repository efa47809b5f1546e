/*
 * Checks how choose_vault_result turns each picker outcome into an optional vault path, and how
 * encode writes that answer as JSON. A cancelled picker or an unusable URL gives null; a local
 * path or file URL gives text.
 */
#include "choose_vault.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(ChooseVaultTest, PickerOutcomesBecomeAnswers) {
    struct Case {
        PickerOutcome outcome;
        std::optional<std::string> vault_path;
    };
    // A file URL has its percent escapes decoded and a localhost host dropped; a file URL naming
    // another host, and any non-file scheme, give no path.
    const Case cases[] = {
        {std::monostate{}, std::nullopt},
        {PickedPath{"/home/u/Notes"}, "/home/u/Notes"},
        {PickedPath{"/home/u/./Notes/"}, "/home/u/./Notes/"},  // unchanged, not canonicalised
        {PickedPath{"/home/u/N\xFFtes"}, "/home/u/N\xEF\xBF\xBDtes"},
        {PickedUrl{"file:///home/u/My%20Notes"}, "/home/u/My Notes"},
        {PickedUrl{"file://localhost/home/u/Notes"}, "/home/u/Notes"},
        {PickedUrl{"file://server/share/Notes"}, std::nullopt},
        {PickedUrl{"https://example.com/Notes"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_vault_result(c.outcome).vault_path, c.vault_path);
    }
}

TEST(ChooseVaultTest, AnswerEncodesNullOrText) {
    EXPECT_EQ(encode(ChooseVaultResult{std::nullopt}), R"({"vaultPath":null})");
    EXPECT_EQ(encode(ChooseVaultResult{"/v"}), R"({"vaultPath":"/v"})");
}

}  // namespace
}  // namespace tolvane
