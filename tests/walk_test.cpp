/*
 * Tests walk(), which goes depth first from a root folder. It calls a visitor with each Entry
 * (relative path, kind, depth, folder descriptor and name), and the visitor's Next answer lets the
 * walk go on, skip a folder or stop. Problems go to an optional callback as a stage and an errno,
 * and the summary counts reported entries and whether the walk stopped. The ignore tests build the
 * same tree for git and for the walker and compare the walker's files with git's own list of
 * untracked files. HOME and XDG_CONFIG_HOME point both of them at the temporary folder, so the
 * user's real configuration is read by neither.
 */
#include "walk/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordinary_user.hpp"

namespace tolvane::walk {
namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "walk_test.XXXXXX").string();
        // mkdtemp creates the folder with mode 0700; chmod below widens it to 0755.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        ::chmod(tmpl.c_str(), 0755);
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string str(const std::string& rel = {}) const {
        return rel.empty() ? path_.string() : (path_ / rel).string();
    }

  private:
    fs::path path_;
};

void write_file(const fs::path& path, const std::string& content = {}) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

struct Listed {
    std::string rel;
    Kind kind;
    std::uint32_t depth;
};

// Problems keep only the stage and the errno value, so tests can compare them as plain pairs.
struct Result {
    std::vector<Listed> entries;
    std::vector<std::pair<Stage, int>> problems;
    // Leaves folders out, because git's list of untracked files names files and links only.
    std::set<std::string> non_dirs() const {
        std::set<std::string> out;
        for (const auto& e : entries)
            if (e.kind != Kind::dir) out.insert(e.rel);
        return out;
    }
    std::set<std::string> all() const {
        std::set<std::string> out;
        for (const auto& e : entries) out.insert(e.rel);
        return out;
    }
};

// Walks the root and records entries in visit order. The walk must succeed, and its reported count
// must equal the number of visitor calls.
Result collect(const std::string& root, const Options& options = {}) {
    Result r;
    auto summary = walk(
        root,
        [&](const Entry& e) {
            r.entries.push_back({std::string(e.rel_path), e.kind, e.depth});
            return Next::proceed;
        },
        options, [&](const Problem& p) { r.problems.emplace_back(p.stage, p.error.value()); });
    EXPECT_TRUE(summary.has_value()) << root;
    if (summary) {
        EXPECT_EQ(summary->reported, r.entries.size());
    }
    return r;
}

// Options that keep the user's real git configuration out of a test.
Options isolated(const TempDir& t) {
    Options o;
    o.home = t.str("home");
    o.xdg_config_home = t.str("xdg");
    return o;
}

// Returns the command's standard output; if popen fails, the result is empty.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string git_env(const TempDir& t) {
    return "HOME='" + t.str("home") + "' XDG_CONFIG_HOME='" + t.str("xdg") +
           "' GIT_CONFIG_NOSYSTEM=1 ";
}

// The untracked files git reports under `dir`, without hidden paths (which the walker skips).
std::set<std::string> git_untracked(const TempDir& t, const std::string& dir) {
    // -z separates paths with NUL bytes, so names with spaces, backslashes or a trailing space
    // come back unquoted.
    const std::string out = run("cd '" + dir + "' && " + git_env(t) +
                                "git ls-files -z --others --exclude-standard 2>/dev/null");
    std::set<std::string> files;
    std::size_t start = 0;
    while (start < out.size()) {
        const auto end = out.find('\0', start);
        const std::string path = out.substr(start, end - start);
        // When no NUL follows, the last piece runs to the end and the loop ends.
        start = end == std::string::npos ? out.size() : end + 1;
        // Drops names beginning with '.' and paths with a hidden component, such as "a/.b",
        // matching what the walker skips.
        if (path.empty() || path[0] == '.' || path.find("/.") != std::string::npos) continue;
        files.insert(path);
    }
    return files;
}

void git_init(const TempDir& t, const std::string& dir) {
    fs::create_directories(dir);
    ASSERT_EQ(std::system(("cd '" + dir + "' && " + git_env(t) + "git init -q").c_str()), 0);
}

// One tree that gives each pattern something to hit and something to miss.
const char* const kTreeFiles[] = {
    "a.txt",
    "b.md",
    "c.log",
    "foo",
    "foo.txt",
    "#hash",
    "!bang",
    "sp ace",
    "trail ",
    "trail",
    "x[1]",
    "x1",
    "a1",
    "ab",
    "a-",
    "Z9",
    "CamelCase",
    "camelcase",
    "back\\slash",
    "bar/foo",
    "bar/x.log",
    "bar/baz/foo",
    "bar/baz/qux.txt",
    "doc/a.md",
    "doc/sub/b.md",
    "doc/sub/deep/c.md",
    "doc/sub/deep/foo",
    "build/out.o",
    "build/keep.txt",
    "src/build/gen.c",
    "src/main.c",
    "x/foo/inner.txt",
    "logs/today.log",
    "logs/keep/imp.log",
    "abc/def/ghi.txt",
};

void make_tree(const fs::path& root) {
    for (const char* f : kTreeFiles) write_file(root / f, "x");
    // "lnk" points to the folder "bar" and "flnk" to a file. The walker reports both without
    // entering them, and git lists them as untracked entries.
    fs::create_symlink("bar", root / "lnk");
    fs::create_symlink("a.txt", root / "flnk");
}

std::set<std::string> tree_set() {
    std::set<std::string> all(std::begin(kTreeFiles), std::end(kTreeFiles));
    all.insert("lnk");
    all.insert("flnk");
    return all;
}

struct GitCase {
    const char* name;
    // Where: a path in the repository, or "~gitconfig", "~xdgconfig", "~xdgignore" and
    // "~home/<file>" for the user's configuration.
    std::vector<std::pair<std::string, std::string>> files;
};

// Each case is a set of ignore files; whatever git reports for the tree under them is the expected
// listing.
const GitCase kGitCases[] = {
    {"suffix", {{".gitignore", "*.log\n"}}},
    {"comments and escapes", {{".gitignore", "#hash\n\\#hash\n\\!bang\n\n# c.log\n   \n"}}},
    {"negation", {{".gitignore", "*.txt\n!a.txt\n!/bar/baz/qux.txt\n"}}},
    {"negation order", {{".gitignore", "!a.txt\n*.txt\n"}}},
    {"anchored at root", {{".gitignore", "/foo\n"}}},
    {"anchored by inner slash", {{".gitignore", "bar/foo\ndoc/sub\n"}}},
    {"unanchored name", {{".gitignore", "foo\n"}}},
    {"folder only", {{".gitignore", "foo/\nlnk/\nbuild/\n"}}},
    {"star one level", {{".gitignore", "*/foo\nsrc/*\n"}}},
    {"globstar leading", {{".gitignore", "**/foo\n**/deep\n"}}},
    {"globstar trailing", {{".gitignore", "bar/**\n!bar/baz/\n"}}},
    {"globstar middle", {{".gitignore", "doc/**/*.md\nbar/**/foo\n"}}},
    {"globstar both ends", {{".gitignore", "**/sub/**\n"}}},
    {"globstar alone", {{".gitignore", "**\n!*.md\n!*/\n"}}},
    {"double star inside a name", {{".gitignore", "a**b\nc**\n/**/c.md\n"}}},
    {"keep only markdown", {{".gitignore", "*\n!*/\n!*.md\n"}}},
    {"trailing spaces", {{".gitignore", "trail   \nsp ace \n"}}},
    {"escaped trailing space", {{".gitignore", "trail\\ \n"}}},
    {"question mark", {{".gitignore", "c.lo?\n?1\nbar?foo\n"}}},
    {"classes and ranges", {{".gitignore", "x[0-9]\n[[:upper:]]*\na[!b]\n"}}},
    {"escaped brackets and sets", {{".gitignore", "x\\[1\\]\na[-]\n[]a]b\n"}}},
    {"posix classes", {{".gitignore", "[[:digit:]]*\n*[[:punct:]]*\n[[:alpha:]][[:alnum:]]\n"}}},
    {"malformed patterns", {{".gitignore", "[abc\n[[:bogus:]]*\nfoo\\\n*.md\n"}}},
    {"backslash in name", {{".gitignore", "back\\\\slash\n"}}},
    {"case sensitive", {{".gitignore", "camelcase\n*.MD\n"}}},
    {"negated file in ignored folder",
     {{".gitignore", "build/\n!build/keep.txt\nlogs\n!logs/keep/\n"}}},
    {"negated file beside ignored contents", {{".gitignore", "build/*\n!build/keep.txt\n"}}},
    {"crlf and bom", {{".gitignore", "\xEF\xBB\xBF*.log\r\nfoo\r\n"}}},
    {"deeper file wins",
     {{".gitignore", "*.md\nfoo\n"},
      {"doc/.gitignore", "!a.md\n"},
      {"doc/sub/.gitignore", "!*.md\nb.md\n!foo\n"}}},
    {"nested anchors",
     {{"bar/.gitignore", "/foo\nbaz/qux.txt\n"}, {"doc/sub/.gitignore", "deep/\n"}}},
    {"info exclude", {{".git/info/exclude", "*.log\n!bar/x.log\nsrc/\n"}}},
    {"gitignore over exclude over global",
     {{"~xdgignore", "*.txt\n*.md\n*.o\n"},
      {".git/info/exclude", "!a.txt\n*.log\n!doc/\n!b.md\n"},
      {".gitignore", "!c.log\n"}}},
    {"global from gitconfig",
     {{"~gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = ~/my-excludes\n"},
      {"~home/my-excludes", "*.o\nfoo\n"},
      {"~xdgignore", "*.md\n"}}},
    {"gitconfig beats xdg config",
     {{"~xdgconfig", "[core]\nexcludesfile = ~/xdg-excludes\n"},
      {"~gitconfig", "[Core]\n  ExcludesFile = \"~/home excludes\" ; why\n"},
      {"~home/xdg-excludes", "*.md\n"},
      {"~home/home excludes", "*.log\n"}}},
    {"xdg config alone",
     {{"~xdgconfig", "[core]\n\texcludesfile = ~/ex\n"}, {"~home/ex", "*.txt\n"}}},
    {"subsection is not core",
     {{"~gitconfig", "[core \"x\"]\n\texcludesfile = ~/ex\n"}, {"~home/ex", "*.txt\n"}}},
};

// Maps each "~" location to a file under the home or xdg folders that isolated() and git_env()
// point at; any other location is a path inside the repository.
void place(const TempDir& t, const std::string& repo, const std::string& where,
           const std::string& content) {
    if (where == "~gitconfig") return write_file(t.path() / "home/.gitconfig", content);
    if (where == "~xdgconfig") return write_file(t.path() / "xdg/git/config", content);
    if (where == "~xdgignore") return write_file(t.path() / "xdg/git/ignore", content);
    if (where.starts_with("~home/"))
        return write_file(t.path() / "home" / where.substr(6), content);
    write_file(fs::path(repo) / where, content);
}

// Only cases made wholly of ".gitignore" files can be repeated as ".ignore" files, since
// info/exclude and user configuration have no ".ignore" counterpart.
bool only_gitignore_files(const GitCase& c) {
    for (const auto& [where, content] : c.files)
        if (!where.ends_with(".gitignore")) return false;
    return true;
}

TEST(WalkIgnoreTest, AgreesWithGitOnPatternTable) {
    for (const auto& c : kGitCases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        fs::create_directories(t.path() / "home");
        fs::create_directories(t.path() / "xdg");
        const std::string repo = t.str("repo");
        git_init(t, repo);
        make_tree(repo);
        for (const auto& [where, content] : c.files) place(t, repo, where, content);

        const auto expected = git_untracked(t, repo);

        // An empty result would also come from git failing, since run() swallows errors; no case
        // ignores everything.
        ASSERT_FALSE(expected.empty());
        const auto got = collect(repo, isolated(t));
        EXPECT_EQ(got.non_dirs(), expected);
        EXPECT_TRUE(got.problems.empty());

        // The same rules as ".ignore" files outside any repository give the same listing.
        if (only_gitignore_files(c)) {
            const std::string plain = t.str("plain");
            make_tree(plain);
            for (const auto& [where, content] : c.files) {
                // Drops the trailing ".gitignore" and keeps the folder prefix, so "doc/.gitignore"
                // becomes "doc/.ignore".
                auto ignore = where.substr(0, where.size() - std::string(".gitignore").size());
                write_file(fs::path(plain) / (ignore + ".ignore"), content);
            }
            EXPECT_EQ(collect(plain, isolated(t)).non_dirs(), expected) << "as .ignore";
        }
    }
}

TEST(WalkIgnoreTest, GitRulesApplyOnlyInsideARepository) {
    TempDir t;
    make_tree(t.path() / "plain");
    write_file(t.path() / "plain/.gitignore", "*.txt\n");
    write_file(t.path() / "plain/doc/.gitignore", "*\n");
    write_file(t.path() / "xdg/git/ignore", "*.md\n");
    write_file(t.path() / "plain/.ignore", "*.log\n");
    // With no repository, only the ".ignore" rule applies: everything except "*.log", the two
    // links included.
    auto expected = tree_set();
    std::erase_if(expected, [](const std::string& p) { return p.ends_with(".log"); });
    EXPECT_EQ(collect(t.str("plain"), isolated(t)).non_dirs(), expected);

    // A ".jj" folder marks a repository as well as ".git" does.
    fs::create_directories(t.path() / "plain/.jj");
    // Now the ".gitignore" files, including "doc/.gitignore" with "*", and the global "*.md" apply
    // as well.
    const auto in_repo = collect(t.str("plain"), isolated(t)).non_dirs();
    for (const auto& p : in_repo) {
        EXPECT_FALSE(p.ends_with(".txt") || p.ends_with(".md") || p.ends_with(".log")) << p;
        EXPECT_FALSE(p.starts_with("doc/")) << p;
    }
    EXPECT_TRUE(in_repo.contains("src/main.c"));

    // So does a ".git" file (a linked work tree); it has no info/exclude, which is no problem.
    fs::remove_all(t.path() / "plain/.jj");
    // The ".git" file points nowhere; the walk must still treat the folder as a repository and
    // report no problem for the missing info/exclude.
    write_file(t.path() / "plain/.git", "gitdir: /nowhere\n");
    const auto linked = collect(t.str("plain"), isolated(t));
    EXPECT_EQ(linked.non_dirs(), in_repo);
    EXPECT_TRUE(linked.problems.empty());
}

TEST(WalkIgnoreTest, ParentFoldersRulesApplyToARootInside) {
    TempDir t;
    // Above the repository: ".ignore" counts, ".gitignore" does not (it is outside the repo).
    write_file(t.path() / ".ignore", "*.tmp\n");
    write_file(t.path() / ".gitignore", "*.txt\n");
    git_init(t, t.str("repo"));
    write_file(t.path() / "repo/.gitignore", "*.log\n/sub/anchored.md\n");
    write_file(t.path() / "repo/.git/info/exclude", "*.bak\n");
    write_file(t.path() / "repo/sub/.gitignore", "!keep.log\n");
    for (const char* f : {"a.log", "keep.log", "b.txt", "c.tmp", "anchored.md", "d.md", "e.bak",
                          "inner/anchored.md", "inner/f.log"})
        write_file(t.path() / "repo/sub" / f);
    // Kept: "keep.log" through the nested negation, "b.txt" because the ".gitignore" above the
    // repository is not read, and "inner/anchored.md" because "/sub/anchored.md" is anchored at
    // the repository root.
    const std::set<std::string> expected = {"keep.log", "b.txt", "d.md", "inner/anchored.md"};
    EXPECT_EQ(collect(t.str("repo/sub"), isolated(t)).non_dirs(), expected);
    auto from_git = git_untracked(t, t.str("repo/sub"));
    // git does not read ".ignore" files, so the one file only the walker leaves out is removed
    // from git's list before comparing.
    from_git.erase("c.tmp");
    EXPECT_EQ(from_git, expected);

    // Outside a repository only the parents' ".ignore" files count.
    write_file(t.path() / "plain/sub/a.txt");
    write_file(t.path() / "plain/sub/b.tmp");
    // Outside a repository, "*.tmp" from the ".ignore" above still applies and "*.txt" from the
    // ".gitignore" above does not.
    EXPECT_EQ(collect(t.str("plain/sub"), isolated(t)).non_dirs(), std::set<std::string>{"a.txt"});
}

// A repository inside the walked one has only its own ".gitignore" files and info/exclude, as
// git run inside it sees them; ".ignore" files above it still count.
TEST(WalkIgnoreTest, NestedRepositoryHasItsOwnRules) {
    TempDir t;
    git_init(t, t.str("outer"));
    git_init(t, t.str("outer/inner"));
    const fs::path outer = t.path() / "outer";
    write_file(outer / ".gitignore", "*.log\n/inner/top.md\n");
    write_file(outer / ".ignore", "*.tmp\n");
    write_file(outer / ".git/info/exclude", "*.bak\n");
    write_file(outer / "inner/.git/info/exclude", "*.o\n");
    write_file(outer / "inner/sub/.gitignore", "*.txt\n");
    for (const char* f : {"a.log", "a.bak", "inner/b.log", "inner/b.bak", "inner/b.tmp",
                          "inner/top.md", "inner/c.o", "inner/sub/d.txt", "inner/sub/e.md"})
        write_file(outer / f);

    std::set<std::string> below_inner;
    // Keeps the walk's entries under "inner" with that prefix removed, so they compare with git
    // run inside the inner repository.
    for (const auto& p : collect(outer.string(), isolated(t)).non_dirs())
        if (p.starts_with("inner/")) below_inner.insert(p.substr(6));
    auto from_git = git_untracked(t, t.str("outer/inner"));
    from_git.erase("b.tmp");
    EXPECT_EQ(below_inner, from_git);
    // The outer "*.log", "*.bak" and "/inner/top.md" do not reach the inner repository; its own
    // exclude drops "c.o", its ".gitignore" drops "sub/d.txt", and the outer ".ignore" drops
    // "b.tmp".
    EXPECT_EQ(below_inner, (std::set<std::string>{"b.log", "b.bak", "top.md", "sub/e.md"}));
}

TEST(WalkTest, HiddenEntriesAreSkippedWithEverythingBelow) {
    TempDir t;
    for (const char* f : {".DS_Store", ".cache/x/y.md", ".git/config", "a/.hidden.md", "a/b.md",
                          "c.md", "a/.deep/e.md"})
        write_file(t.path() / f);
    const auto r = collect(t.str(), isolated(t));
    // Hidden files and folders are not reported, and nothing below a hidden folder is either, even
    // visible names such as "x/y.md".
    EXPECT_EQ(r.all(), (std::set<std::string>{"a", "a/b.md", "c.md"}));
    const auto empty = TempDir();
    write_file(empty.path() / ".only");
    EXPECT_TRUE(collect(empty.str()).entries.empty());
}

TEST(WalkTest, SymlinksAreReportedAndNeverEntered) {
    TempDir t;
    write_file(t.path() / "dir/inner.md");
    write_file(t.path() / "file.md");
    fs::create_symlink("file.md", t.path() / "to_file");
    fs::create_symlink("dir", t.path() / "to_dir");
    fs::create_symlink(".", t.path() / "dir/self");
    fs::create_symlink("loop_b", t.path() / "loop_a");
    fs::create_symlink("loop_a", t.path() / "loop_b");
    fs::create_symlink("missing", t.path() / "dangling");
    // "dir/self" and "dir/up" would lead back into the tree, and the two loop links point at each
    // other; each is reported as a link and not followed, so the walk ends.
    fs::create_symlink(t.str(), t.path() / "dir/up");

    std::map<std::string, Kind> kinds;
    auto summary = walk(t.str(), [&](const Entry& e) {
        kinds[std::string(e.rel_path)] = e.kind;
        // The descriptor and name let the caller look at the entry itself.
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW inspects the entry itself, so the kind the walk reports must match
        // the entry the descriptor and name point at.
        EXPECT_EQ(::fstatat(e.dir_fd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW), 0) << e.rel_path;
        EXPECT_EQ(S_ISLNK(st.st_mode), e.kind == Kind::symlink) << e.rel_path;
        EXPECT_EQ(S_ISDIR(st.st_mode), e.kind == Kind::dir) << e.rel_path;
        return Next::proceed;
    });
    ASSERT_TRUE(summary);
    const std::map<std::string, Kind> expected = {
        {"dir", Kind::dir},          {"dir/inner.md", Kind::file}, {"dir/self", Kind::symlink},
        {"dir/up", Kind::symlink},   {"file.md", Kind::file},      {"to_file", Kind::symlink},
        {"to_dir", Kind::symlink},   {"loop_a", Kind::symlink},    {"loop_b", Kind::symlink},
        {"dangling", Kind::symlink},
    };
    EXPECT_EQ(kinds, expected);
}

// readdir order of one folder, hidden names left out.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    // The '.' test drops "." and ".." along with hidden names.
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

TEST(WalkTest, DepthFirstInListingOrder) {
    TempDir t;
    // Six folders d0 to d5, each with s0 holding f0, f2 and f4 and s1 holding f1 and f3, plus
    // seven top files: 6 + 12 + 30 + 7 = 55 entries.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 5; ++j)
            write_file(t.path() / ("d" + std::to_string(i)) / ("s" + std::to_string(j % 2)) /
                       ("f" + std::to_string(j) + ".md"));
    for (int i = 0; i < 7; ++i) write_file(t.path() / ("top" + std::to_string(i) + ".md"));
    const auto r = collect(t.str());

    std::map<std::string, std::vector<std::string>> children;  // in reported order
    for (const auto& e : r.entries) {
        const auto slash = e.rel.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : e.rel.substr(0, slash);
        children[parent].push_back(slash == std::string::npos ? e.rel : e.rel.substr(slash + 1));
        // Depth is one more than the number of slashes: "d0" is 1 and "d0/s0/f0.md" is 3.
        EXPECT_EQ(e.depth, 1 + std::count(e.rel.begin(), e.rel.end(), '/')) << e.rel;
    }
    for (const auto& [parent, names] : children)
        EXPECT_EQ(names, listing(parent.empty() ? t.str() : t.str(parent))) << parent;

    // Everything below a folder comes right after it.
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
        if (r.entries[i].kind != Kind::dir) continue;
        const std::string prefix = r.entries[i].rel + "/";
        std::size_t j = i + 1;
        while (j < r.entries.size() && r.entries[j].rel.starts_with(prefix)) ++j;
        for (std::size_t k = j; k < r.entries.size(); ++k)
            EXPECT_FALSE(r.entries[k].rel.starts_with(prefix)) << r.entries[k].rel;
    }
    EXPECT_EQ(r.entries.size(), 6u + 12u + 30u + 7u);
}

TEST(WalkTest, VisitorCanSkipAFolderOrStop) {
    TempDir t;
    for (const char* f : {"a/1.md", "a/2.md", "b/3.md", "c.md", "d.md"}) write_file(t.path() / f);
    std::vector<std::string> seen;
    auto summary = walk(t.str(), [&](const Entry& e) {
        seen.emplace_back(e.rel_path);
        // skip_dir on "a" still reports "a" itself but not "a/1.md" or "a/2.md"; skipping is not
        // stopping, so stopped stays false.
        return e.rel_path == "a" ? Next::skip_dir : Next::proceed;
    });
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->stopped);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
              (std::set<std::string>{"a", "b", "b/3.md", "c.md", "d.md"}));

    seen.clear();
    summary = walk(t.str(), [&](const Entry& e) {
        seen.emplace_back(e.rel_path);
        // Returning stop on the third entry ends the walk at once: the visitor runs no more and
        // reported is 3.
        return seen.size() == 3 ? Next::stop : Next::proceed;
    });
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->stopped);
    EXPECT_EQ(summary->reported, 3u);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(WalkTest, RootThatIsNotAFolderFails) {
    TempDir t;
    write_file(t.path() / "file");
    auto noop = [](const Entry&) { return Next::proceed; };
    EXPECT_EQ(walk(t.str("missing"), noop).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(walk(t.str("file"), noop).error(), std::errc::not_a_directory);
    // An empty root fails like a missing one.
    EXPECT_EQ(walk("", noop).error(), std::errc::no_such_file_or_directory);
    // A root given through a link or with a trailing slash walks the folder itself.
    write_file(t.path() / "dir/x.md");
    fs::create_symlink("dir", t.path() / "link");
    // The link root and the trailing slash give entries relative to the folder itself: "x.md", not
    // "link/x.md".
    EXPECT_EQ(collect(t.str("link")).all(), std::set<std::string>{"x.md"});
    EXPECT_EQ(collect(t.str("dir") + "/").all(), std::set<std::string>{"x.md"});
}

TEST(WalkTest, NamesAreReportedAsBytes) {
    TempDir t;
    const std::string latin1 = "caf\xe9.md";
    const std::string bad_dir = "\xc3\x28";
    write_file(t.path() / latin1);
    write_file(t.path() / bad_dir / "\xff\xfe");
    // Names that are not valid UTF-8 come back as their raw bytes, unchanged and unreplaced.
    EXPECT_EQ(collect(t.str()).all(),
              (std::set<std::string>{latin1, bad_dir, bad_dir + "/\xff\xfe"}));
}

TEST(WalkTest, DeepTreeWithFewDescriptors) {
    TempDir t;
    constexpr int kDepth = 500;
    std::vector<std::string> expected;
    {
        int fd = ::open(t.str().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        std::string rel;
        // Builds 500 levels through openat on the last folder's descriptor, so each call names one
        // short component. Every level holds files "a" and "z" and folder "d".
        for (int i = 0; i < kDepth; ++i) {
            for (const char* n : {"a", "d", "z"}) {
                if (n[0] == 'd') {
                    ASSERT_EQ(::mkdirat(fd, n, 0755), 0);
                } else {
                    const int f = ::openat(fd, n, O_CREAT | O_WRONLY, 0644);
                    ASSERT_GE(f, 0);
                    ::close(f);
                }
                expected.push_back(rel + n);
            }
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            ASSERT_GE(fd, 0);
            rel += "d/";
        }
        ::close(fd);
    }
    // Many "**" against deep paths must stay cheap: this pattern matches nothing here.
    write_file(t.path() / ".ignore", "**/d/**/d/**/d/**/d/**/d/**/d/**/d/**/nothing\n");
    const std::set<std::string> expected_set(expected.begin(), expected.end());
    const auto wide = collect(t.str());
    EXPECT_EQ(wide.all(), expected_set);
    EXPECT_TRUE(wide.problems.empty());

    // The walk keeps only a few folders open however deep it goes.
    auto open_fds = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
    const auto before = open_fds();
    Options narrow;
    narrow.max_open_folders = 2;
    long most_open = 0;
    auto summary = walk(
        t.str(),
        [&](const Entry&) {
            most_open = std::max(most_open, static_cast<long>(open_fds() - before));
            return Next::proceed;
        },
        narrow);
    ASSERT_TRUE(summary);
    // max_open_folders is 2; the check allows one descriptor more.
    EXPECT_LE(most_open, 3);
    const auto few = collect(t.str(), narrow);
    EXPECT_TRUE(few.problems.empty());
    // A narrow walk must give the same entries, in the same order and at the same depths, as the
    // wide one.
    ASSERT_EQ(few.entries.size(), wide.entries.size());
    for (std::size_t i = 0; i < few.entries.size(); ++i) {
        EXPECT_EQ(few.entries[i].rel, wide.entries[i].rel);
        EXPECT_EQ(few.entries[i].depth, wide.entries[i].depth);
    }
    std::uint32_t deepest = 0;
    for (const auto& e : few.entries) deepest = std::max(deepest, e.depth);
    // Entries at level i have depth i + 1, so the last level, 499, gives 500.
    EXPECT_EQ(deepest, std::uint32_t(kDepth));
}

TEST(WalkTest, BrokenIgnoreFilesAreReportedAndSkipped) {
    TempDir t;
    git_init(t, t.str("repo"));
    const fs::path repo = t.path() / "repo";
    write_file(repo / "a.log");
    write_file(repo / "b.md");
    // A folder named ".gitignore" cannot be read as a file and gives EISDIR.
    fs::create_directories(repo / ".gitignore");  // a folder where a file is expected
    write_file(repo / "sub/c.log");
    write_file(repo / "sub/d.md");
    write_file(t.path() / "elsewhere", "*.md\n");
    // A link as an ignore file is not followed and gives ELOOP, so "*.md" from "elsewhere" never
    // applies and "sub/d.md" stays.
    fs::create_symlink(t.path() / "elsewhere", repo / "sub/.gitignore");  // links are not read
    ASSERT_EQ(::mkfifo((repo / "sub/.ignore").c_str(), 0644), 0);         // must not block the walk
    // "[unclosed" matches nothing, not even the file of that name, while "*.log" in the same file
    // still drops "e.log".
    write_file(repo / "sub/deeper/.gitignore", "*.log\n[unclosed\n");
    write_file(repo / "sub/deeper/e.log");
    write_file(repo / "sub/deeper/[unclosed");

    const auto r = collect(repo.string(), isolated(t));
    EXPECT_EQ(r.non_dirs(), (std::set<std::string>{"a.log", "b.md", "sub/c.log", "sub/d.md",
                                                   "sub/deeper/[unclosed"}));
    // A set, so repeats of one stage and errno count once; the FIFO accounts for EINVAL.
    const std::set<std::pair<Stage, int>> problems(r.problems.begin(), r.problems.end());
    EXPECT_EQ(problems, (std::set<std::pair<Stage, int>>{{Stage::read_ignore_file, EISDIR},
                                                         {Stage::read_ignore_file, ELOOP},
                                                         {Stage::read_ignore_file, EINVAL}}));
}

// Ignore files may be links to anything; info/exclude is followed. One that names a terminal
// must not become the controlling terminal of a walker that has none (here: a new session),
// and is refused as not a regular file.
TEST(WalkTest, AnIgnoreFileThatIsATerminalIsNotTakenAsControllingTerminal) {
    // O_NOCTTY keeps the test process from taking this terminal itself.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0) << std::strerror(errno);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    TempDir t;
    git_init(t, t.str("repo"));
    write_file(t.path() / "repo/a.md");
    fs::create_directories(t.path() / "repo/.git/info");
    // info/exclude is replaced by a link to the terminal's device, which the walk follows.
    fs::remove(t.path() / "repo/.git/info/exclude");
    fs::create_symlink(terminal, t.path() / "repo/.git/info/exclude");
    const Options options = isolated(t);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // setsid gives the child a new session with no controlling terminal, so opening a terminal
        // without O_NOCTTY would make it one.
        if (::setsid() < 0) ::_exit(3);
        // The child uses _exit, which skips atexit handlers such as gtest's; each exit code names
        // one way to fail.
        int problem = 0;
        auto summary = walk(
            t.str("repo"), [](const Entry&) { return Next::proceed; }, options,
            [&](const Problem& p) { problem = p.error.value(); });
        if (!summary) ::_exit(4);
        // Opening /dev/tty succeeds only for a process with a controlling terminal.
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) ::_exit(5);
        ::_exit(problem == EINVAL ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "5: the walk took the terminal; 6: no EINVAL problem";
}

// A folder that cannot be opened.
TEST(WalkTest, UnreadableFolderIsLeftOut) {
    TOLVANE_AS_ORDINARY_USER();
    TempDir t;
    write_file(t.path() / "ok/a.md");
    write_file(t.path() / "locked/secret.md");
    write_file(t.path() / "z.md");
    ::chmod(t.str("locked").c_str(), 0);
    const auto r = collect(t.str());
    ::chmod(t.str("locked").c_str(), 0755);

    // The locked folder is still reported, but not its contents, and the walk goes on to "z.md".
    EXPECT_EQ(r.all(), (std::set<std::string>{"locked", "ok", "ok/a.md", "z.md"}));
    EXPECT_EQ(r.problems, (std::vector<std::pair<Stage, int>>{{Stage::open_folder, EACCES}}));
}

}  // namespace
}  // namespace tolvane::walk
