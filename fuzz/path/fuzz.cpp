// The path rules over a real tree of files, folders and links: inside the vault, out of it,
// dangling, looping, to a sibling whose name begins with the vault's, and vault paths that are
// links, subfolders and files. The first input byte picks the vault path, the rest is the
// relative path. Whatever the input, a resolution that succeeds lies inside the vault root: the
// path itself, and the place its longest existing prefix leads to once every link is followed.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../check.hpp"
#include "path.hpp"
#include "vaults.hpp"

namespace {

namespace fs = std::filesystem;

std::string g_base;
std::vector<std::string> g_vault_paths;

void make_tree() {
    char pattern[] = "/tmp/tolvane-fuzz-path-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    g_base = fs::canonical(pattern).string();
    const fs::path base = g_base;
    const auto file = [](const fs::path& p) { std::ofstream(p) << "x"; };
    const auto link = [](const char* target, const fs::path& p) { fs::create_symlink(target, p); };

    fs::create_directories(base / "vault/dir/sub");
    fs::create_directories(base / "outside/sub");
    fs::create_directories(base / "vault-old");
    file(base / "vault/a.md");
    file(base / "vault/dir/b.md");
    file(base / "outside/secret.md");
    file(base / "vault-old/x.md");

    const fs::path v = base / "vault";
    link("dir", v / "in_dir");
    link("dir/b.md", v / "in_file");
    link("..", v / "dir/up");  // the vault root, from below
    link("../../outside", v / "dir/deep_out");
    link("../outside", v / "out_dir");
    link("../outside/secret.md", v / "out_file");
    link((base / "outside/secret.md").c_str(), v / "out_abs");
    link("/", v / "root");
    link("../vault-old", v / "sibling");
    link("../vault-old/x.md", v / "sibling_file");
    link("missing.md", v / "dangling_in");
    link("../outside/missing.md", v / "dangling_out");
    link("../outside/nodir/x", v / "dangling_deep");
    link("loop_b", v / "loop_a");
    link("loop_a", v / "loop_b");
    link("self", v / "self");
    link("in_dir/up/out_dir", v / "chain");
    link("vault", base / "vault_link");

    g_vault_paths = {
        g_base + "/vault",
        g_base + "/vault/",
        g_base + "/vault_link",
        g_base + "/vault/dir",  // a vault inside a vault: "up" leads out of it
        g_base + "/vault/in_dir",
        g_base + "/vault/./dir/..",
        g_base + "/vault/a.md",
        g_base + "/vault/out_dir",
        "vault",
        "",
    };
}

// Whole components: "/v/notes-old" is not within "/v/notes".
bool within(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

std::string real(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// Where the longest prefix of `path` that exists (following links) leads.
std::string deepest_existing(const std::string& path) {
    std::string prefix = path;
    while (true) {
        struct stat metadata {};
        if (::stat(prefix.c_str(), &metadata) == 0) return real(prefix);
        const auto slash = prefix.rfind('/');
        if (slash == std::string::npos || slash == 0) return "/";
        prefix.resize(slash);
    }
}

}  // namespace

// The store of chosen folders has tests of its own and needs the log and the state folder; here
// every vault path counts as chosen, so that each input reaches the path rules themselves.
tolvane::Result<std::string> tolvane::validate_chosen_vault(std::string_view vault_path) {
    return validate_vault(vault_path);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_tree();
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(g_base, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string& vault = g_vault_paths[data[0] % g_vault_paths.size()];
    const std::string rel(as_text(data + 1, size - 1));

    const auto root = tolvane::validate_vault(vault);
    const auto target = tolvane::resolve_in_vault(vault, rel);
    const auto joined = tolvane::safe_join(vault, rel);
    FUZZ_CHECK(target.has_value() == joined.has_value() && (!target || target->path == *joined),
               "safe_join and resolve_in_vault disagree on %s", rel.c_str());
    if (!target) {
        FUZZ_CHECK(!target.error().message().empty(), "a refusal without a message");
        return 0;
    }
    FUZZ_CHECK(root && target->root == *root, "the root is not validate_vault's for %s",
               vault.c_str());

    const std::string& path = target->path;
    FUZZ_CHECK(path.starts_with('/') && path.find("//") == std::string::npos &&
                   path.find("/./") == std::string::npos && !path.ends_with("/.") &&
                   (path == "/" || !path.ends_with('/')),
               "not a plain absolute path: %s", path.c_str());
    FUZZ_CHECK(within(path, *root), "%s (from %s) is outside %s", path.c_str(), rel.c_str(),
               root->c_str());
    const std::string leads_to = deepest_existing(path);
    FUZZ_CHECK(within(leads_to, *root), "%s (from %s) leads to %s, outside %s", path.c_str(),
               rel.c_str(), leads_to.c_str(), root->c_str());
    return 0;
}
