#include "path.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_vault.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// A real vault in a temporary folder, with real symbolic links:
//   <base>/vault/notes/a.md         <base>/vault-old/x.md
//   <base>/vault/file.md            <base>/outside/secret.md
//   <base>/vault/inside -> notes    <base>/vlink -> vault
//   <base>/vault/out -> ../outside  <base>/regular.txt
//   <base>/vault/old -> <base>/vault-old (absolute)
//   <base>/vault/broken -> nowhere  <base>/brokenvault -> missing
class PathTest : public TempVault {
  protected:
    void SetUp() override {
        TempVault::SetUp();
        if (HasFatalFailure()) return;

        fs::create_directories(root_ + "/notes");
        fs::create_directories(base_ + "/vault-old");
        write(root_ + "/notes/a.md");
        write(root_ + "/file.md");
        write(base_ + "/vault-old/x.md");
        write(base_ + "/outside/secret.md");
        write(base_ + "/regular.txt");
        fs::create_symlink("notes", root_ + "/inside");
        fs::create_symlink("../outside", root_ + "/out");
        fs::create_symlink(base_ + "/vault-old", root_ + "/old");
        fs::create_symlink("nowhere", root_ + "/broken");
        fs::create_symlink("vault", base_ + "/vlink");
        fs::create_symlink("missing", base_ + "/brokenvault");
    }

    static void write(const std::string& path) { std::ofstream(path) << "x"; }
};

// "ok: <path>" or "<kind>: <message>", so one comparison checks kind and text.
std::string outcome(const Result<std::string>& result) {
    if (result) return "ok: " + *result;
    return std::string(result.error().kind_name()) + ": " + result.error().message();
}

std::string invalid(std::string_view message) {
    return "InvalidPath: " + std::string(message);
}

TEST_F(PathTest, RelativePathChecksInOrder) {
    struct Case {
        std::string rel;
        const char* message;  // nullptr: accepted
    };
    std::string two_byte_512;
    for (int i = 0; i < 512; ++i) two_byte_512 += "\xC3\xA9";
    const Case cases[] = {
        {"", "rel_path: empty"},
        {std::string(1024, 'a'), nullptr},
        {std::string(1025, 'a'), "rel_path: too long (1025)"},
        {two_byte_512, nullptr},
        {two_byte_512 + "\xC3\xA9", "rel_path: too long (1026)"},
        {std::string(1025, '/'), "rel_path: too long (1025)"},  // length before absolute
        {"/etc/passwd", "rel_path: absolute path not allowed"},
        {"/a/../b", "rel_path: absolute path not allowed"},
        {"a/../b.md", "rel_path: parent reference not allowed"},
        {"..", "rel_path: parent reference not allowed"},
        {"a/..", "rel_path: parent reference not allowed"},
        {"../x\\y", "rel_path: parent reference not allowed"},
        {"..\\x", "rel_path: backslash not allowed"},
        {"a\\b.md", "rel_path: backslash not allowed"},
        {"a\\\tb", "rel_path: backslash not allowed"},
        {"C:\t", "rel_path: control char not allowed"},
        {"a\tb", "rel_path: control char not allowed"},
        {"a\nb", "rel_path: control char not allowed"},
        {"a\rb", "rel_path: control char not allowed"},
        {std::string("a\0b", 3), "rel_path: control char not allowed"},
        {"a\x1f", "rel_path: control char not allowed"},
        {"a\x7f", "rel_path: control char not allowed"},
        {"a\xC2\x80", "rel_path: control char not allowed"},    // U+0080
        {"a\xC2\x85/b", "rel_path: control char not allowed"},  // U+0085
        {"a\xC2\x9F", "rel_path: control char not allowed"},    // U+009F
        {"C:notes.md", "rel_path: drive prefix not allowed"},
        {"z:x", "rel_path: drive prefix not allowed"},
        {"C:", "rel_path: drive prefix not allowed"},
        {"1:x", nullptr},
        {"C", nullptr},
        {"\xC3\xA9:x", nullptr},       // the first byte is not an ASCII letter
        {"a\xC2\xA0/b", nullptr},      // U+00A0
        {"a\xE2\x80\x8B/b", nullptr},  // U+200B
        {"\xEF\xBB\xBF/a", nullptr},   // U+FEFF
        {"a/./b.md", nullptr},
        {"a//b.md", nullptr},
        {"./b.md", nullptr},
        {"notes/", nullptr},
        {"a..b/c", nullptr},
        {"..a", nullptr},
        {"a..", nullptr},
        {"...", nullptr},
        {"~/x", nullptr},
        // Bytes that are not UTF-8 are no control characters; a control byte is still one,
        // even where it cuts a multi-byte sequence short.
        {"a\xFF/b", nullptr},
        {"a\x85/b", nullptr},
        {"a\xC2", nullptr},
        {"a\xC0\x89", nullptr},  // overlong form of a tab: the bytes hold no tab
        {"a\xC2\t", "rel_path: control char not allowed"},
        {"a\xE2\x80\n", "rel_path: control char not allowed"},
        {"a\xF0\x9F\x98\x80", nullptr},  // U+1F600
    };
    for (const auto& c : cases) {
        const auto result = safe_join(root_, c.rel);
        if (c.message == nullptr) {
            EXPECT_TRUE(result.has_value()) << c.rel << " -> " << outcome(result);
        } else {
            EXPECT_EQ(outcome(result), invalid(c.message)) << c.rel;
        }
    }
}

TEST_F(PathTest, VaultPathRefusals) {
    struct Case {
        std::string vault;
        const char* message;
    };
    const Case cases[] = {
        {"", "vault_path: must be absolute"},
        {"vault", "vault_path: must be absolute"},
        {"./vault", "vault_path: must be absolute"},
        {" " + root_, "vault_path: must be absolute"},
        {"~/vault", "vault_path: must be absolute"},
        {base_ + "/regular.txt", "vault_path: not a directory"},
        {base_ + "/brokenvault", "vault_path: not a directory"},
        {base_ + "/no-such-folder", "vault_path: not a directory"},
        {root_ + "/file.md/", "vault_path: not a directory"},
        {root_ + " ", "vault_path: not a directory"},  // no trimming
        {root_ + std::string("\0/notes", 7), "vault_path: not a directory"},
    };
    for (const auto& c : cases) {
        const auto vault = validate_vault(c.vault);
        EXPECT_EQ(outcome(vault), invalid(c.message)) << c.vault;
        // A valid relative path lets the vault path's own refusal through unchanged.
        EXPECT_EQ(outcome(safe_join(c.vault, "notes/a.md")), outcome(vault)) << c.vault;
        // An invalid relative path is reported first.
        EXPECT_EQ(outcome(safe_join(c.vault, "a/../b")),
                  invalid("rel_path: parent reference not allowed"));
    }
}

TEST_F(PathTest, VaultRootIsCanonical) {
    const std::pair<std::string, std::string> cases[] = {
        {root_, root_},
        {root_ + "/", root_},
        {root_ + "/.", root_},
        {root_ + "//notes/..", root_},
        {base_ + "/vlink", root_},  // through a link: the resolved folder
        {base_ + "/vlink/notes", root_ + "/notes"},
        {root_ + "/inside", root_ + "/notes"},
        {"/", "/"},
    };
    for (const auto& [vault, expected] : cases) {
        EXPECT_EQ(outcome(validate_vault(vault)), "ok: " + expected) << vault;
    }
}

TEST_F(PathTest, ResolvesInsideTheVault) {
    const std::pair<const char*, const char*> cases[] = {
        {".", ""},
        {"./", ""},
        {"notes", "/notes"},
        {"notes/a.md", "/notes/a.md"},
        {"./notes//a.md", "/notes/a.md"},
        {"inside", "/notes"},  // a link inside the vault resolves to its target
        {"inside/a.md", "/notes/a.md"},
        {"inside/new.md", "/notes/new.md"},
        {"broken", "/broken"},  // a broken link counts as missing, without an error
        {"broken/x.md", "/broken/x.md"},
        {"new/dir/x.md", "/new/dir/x.md"},
        {"new/./dir//x.md/", "/new/dir/x.md"},
        {"~/x", "/~/x"},
        {"file.md/x", "/file.md/x"},  // left for the caller's own file operation to refuse
    };
    for (const auto& [rel, suffix] : cases) {
        EXPECT_EQ(outcome(safe_join(root_, rel)), "ok: " + root_ + suffix) << rel;
        // The same through a vault path that itself passes through a link.
        EXPECT_EQ(outcome(safe_join(base_ + "/vlink/", rel)), "ok: " + root_ + suffix) << rel;
    }
}

TEST_F(PathTest, LinksOutOfTheVaultEscape) {
    // Both the links themselves and paths below them, existing or not.
    const char* cases[] = {
        "out", "out/secret.md", "out/new.md", "out/new/dir/x.md",
        "old", "old/x.md",      "old/y.md",   "./old/",
    };
    for (const char* rel : cases) {
        EXPECT_EQ(outcome(safe_join(root_, rel)), invalid("rel_path: escapes vault")) << rel;
    }
}

TEST_F(PathTest, TrailingSeparatorsAfterALinkToAFileStillResolveTheLink) {
    // "link/" does not exist as a folder, so it must not pass for a new name beside "link".
    fs::create_symlink("../outside/secret.md", root_ + "/outfile");
    fs::create_symlink("notes/a.md", root_ + "/infile");
    for (const char* rel : {"outfile/", "outfile/.", "outfile//", "./outfile/", "outfile/./"}) {
        EXPECT_EQ(outcome(safe_join(root_, rel)), invalid("rel_path: escapes vault")) << rel;
    }
    for (const char* rel : {"infile/", "infile/."}) {
        EXPECT_EQ(outcome(safe_join(root_, rel)), "ok: " + root_ + "/notes/a.md") << rel;
    }
    EXPECT_EQ(outcome(safe_join(root_, "file.md/")), "ok: " + root_ + "/file.md");
}

TEST_F(PathTest, ContainmentIsByWholeComponents) {
    // 'vault-old' shares the vault's name as a text prefix but is a sibling, not inside.
    fs::create_symlink(base_ + "/vault-old/x.md", root_ + "/xlink");
    fs::create_symlink(root_ + "/notes/a.md", root_ + "/alink");
    EXPECT_EQ(outcome(safe_join(root_, "xlink")), invalid("rel_path: escapes vault"));
    EXPECT_EQ(outcome(safe_join(root_, "alink")), "ok: " + root_ + "/notes/a.md");
    // A vault inside another: the inner one's links back to the outer one escape.
    EXPECT_EQ(outcome(safe_join(root_ + "/notes", "../file.md")),
              invalid("rel_path: parent reference not allowed"));
    fs::create_symlink("../file.md", root_ + "/notes/up");
    EXPECT_EQ(outcome(safe_join(root_ + "/notes", "up")), invalid("rel_path: escapes vault"));
    EXPECT_EQ(outcome(safe_join(root_, "notes/up")), "ok: " + root_ + "/file.md");
}

TEST(PathRootTest, FileSystemRootAsVault) {
    const ChosenFolder chosen("/");
    EXPECT_EQ(outcome(safe_join("/", ".")), "ok: /");
    EXPECT_EQ(outcome(safe_join("/", "tolvane-no-such-dir/x.md")), "ok: /tolvane-no-such-dir/x.md");
}

}  // namespace
}  // namespace tolvane
