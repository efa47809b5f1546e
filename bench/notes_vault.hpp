// The benchmarks' notes vault: 20,000 notes of 1,000 to 9,999 bytes in 200 folders, the same on
// every run, generated once into a folder and kept there.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench_vault {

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

// root/topNN/ and root/topNN/subM/, 100 notes in each. A ".git" folder and a ".gitignore" make
// it a repository, as a synced vault often is; rg honours the same rules.
inline void generate_notes(const std::filesystem::path& root) {
    if (std::filesystem::exists(root / ".complete")) return;
    std::filesystem::create_directories(root / ".git");
    write_file(root / ".gitignore", "*.tmp\n/.trash/\nbuild/\n");
    std::uint32_t number = 0;
    auto fill = [&](const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        for (int n = 0; n < kNotesPerFolder; ++n)
            write_file(dir / ("note-" + std::to_string(n) + ".md"), note_content(number++));
    };
    for (int t = 0; t < kTopFolders; ++t) {
        const std::filesystem::path top = root / ("top" + std::to_string(t));
        fill(top);
        for (int s = 0; s < kSubFolders; ++s) fill(top / ("sub" + std::to_string(s)));
    }
    write_file(root / ".complete", "");
    ::sync();  // a tree still being written back lists several times slower
}

}  // namespace bench_vault
