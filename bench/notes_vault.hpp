// The benchmarks' generated trees: 20,000 files in 200 folders, the same on every run, generated
// once into a folder and kept there. The notes vault holds notes of 1,000 to 9,999 bytes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vaults.hpp"

namespace bench_vault {

// The vault commands work only on folders the user chose: a benchmark's own folder counts as one.
inline void choose(const std::filesystem::path& folder) {
    (void)tolvane::chosen_vaults().remember(folder.string());
}

constexpr int kTopFolders = 20;
constexpr int kSubFolders = 9;  // 20 + 20 * 9 = 200 folders
constexpr int kNotesPerFolder = 100;

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Sizes from 1,000 to 9,999 bytes (mean 5.5 KB), spread by a fixed mixing of the note's number,
// so every run generates the same vault. Each note's text differs, so do their hashes.
inline std::string note_content(std::uint32_t number) {
    std::uint32_t mixed = number * 2654435761u;
    mixed ^= mixed >> 15;
    const std::size_t size = 1000 + mixed % 9000;
    std::string text = "# Note " + std::to_string(number) + "\n\n";
    static const std::string line =
        "Some words of a note, a [[link]] and a #tag, with \xC3\xA9 and \xE2\x82\xAC in it.\n";
    while (text.size() < size) text += line;
    text.resize(size);
    return text;
}

// root/topNN/ and root/topNN/subM/, 100 notes in each, the n-th note holding `content(n)`. A
// ".git" folder and `gitignore` make it a repository, as a synced vault often is; rg honours the
// same rules.
template <class Content>
void generate_tree(const std::filesystem::path& root, const std::string& gitignore,
                   Content content) {
    if (std::filesystem::exists(root / ".complete")) return;
    std::filesystem::create_directories(root / ".git");
    write_file(root / ".gitignore", gitignore);
    std::uint32_t number = 0;
    auto fill = [&](const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        for (int n = 0; n < kNotesPerFolder; ++n)
            write_file(dir / ("note-" + std::to_string(n) + ".md"), content(number++));
    };
    for (int t = 0; t < kTopFolders; ++t) {
        const std::filesystem::path top = root / ("top" + std::to_string(t));
        fill(top);
        for (int s = 0; s < kSubFolders; ++s) fill(top / ("sub" + std::to_string(s)));
    }
    write_file(root / ".complete", "");
    ::sync();  // a tree still being written back is read several times slower
}

inline void generate_notes(const std::filesystem::path& root) {
    generate_tree(root, "*.tmp\n/.trash/\nbuild/\n", note_content);
}

// The folder a benchmark generates its tree in: $`variable` when set (made if missing, and kept
// there), else a fresh temporary folder named after `name`, removed again at exit.
class Folder {
  public:
    Folder(const char* variable, const char* name) {
        if (const char* keep = std::getenv(variable); keep != nullptr && *keep) {
            std::filesystem::create_directories(keep);
            root = std::filesystem::canonical(keep);
        } else {
            std::string tmpl =
                (std::filesystem::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
            if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
            root = std::filesystem::canonical(tmpl);
            temporary_ = true;
        }
        choose(root);
    }
    ~Folder() {
        std::error_code ec;
        if (temporary_) std::filesystem::remove_all(root, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::filesystem::path root;

  private:
    bool temporary_ = false;
};

// The notes vault, in $LISTING_BENCH_VAULT when set: the listing and sync benchmarks share it.
struct NotesVault : Folder {
    explicit NotesVault(const char* name) : Folder("LISTING_BENCH_VAULT", name) {
        generate_notes(root);
    }
};

}  // namespace bench_vault
