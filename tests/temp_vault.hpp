// A fixture for tests on a real vault: a fresh temporary folder holding "vault" and, beside it,
// "outside" (for links that leave the vault), removed again after the test. The vault counts as
// chosen by the user for the test's duration; "outside" does not.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vaults.hpp"

namespace tolvane {

// Counts an existing folder as chosen by the user while it lives.
class ChosenFolder {
  public:
    explicit ChosenFolder(const std::string& folder) {
        auto remembered = chosen_vaults().remember(folder);
        EXPECT_TRUE(remembered) << folder;
        if (remembered) folder_ = std::move(*remembered);
    }
    ~ChosenFolder() {
        if (folder_) chosen_vaults().forget(*folder_);
    }
    ChosenFolder(const ChosenFolder&) = delete;
    ChosenFolder& operator=(const ChosenFolder&) = delete;

  private:
    std::optional<std::string> folder_;
};

class TempVault : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolvane-vault-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = std::filesystem::canonical(pattern).string();
        root_ = base_ + "/vault";
        outside_ = base_ + "/outside";
        std::filesystem::create_directory(root_);
        std::filesystem::create_directory(outside_);
        chosen_.emplace(root_);
    }
    void TearDown() override {
        chosen_.reset();
        std::error_code ignored;
        std::filesystem::permissions(base_, std::filesystem::perms::all, ignored);
        std::filesystem::remove_all(base_, ignored);
    }

    std::string at(const std::string& rel) const { return root_ + "/" + rel; }

    // Writes `bytes` to the vault file `rel`, making its folders.
    void put(const std::string& rel, std::string_view bytes) const {
        std::filesystem::create_directories(std::filesystem::path(at(rel)).parent_path());
        std::ofstream out(at(rel), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    std::string get(const std::string& rel) const { return slurp(at(rel)); }

    // Every name in a folder, so a test can tell that nothing else was made.
    static std::set<std::string> names_in(const std::string& folder) {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            out.insert(entry.path().filename().string());
        return out;
    }

    static struct stat stat_of(const std::string& path) {
        struct stat metadata {};
        EXPECT_EQ(::stat(path.c_str(), &metadata), 0) << path;
        return metadata;
    }

    std::string base_;
    std::string root_;
    std::string outside_;
    std::optional<ChosenFolder> chosen_;
};

}  // namespace tolvane
