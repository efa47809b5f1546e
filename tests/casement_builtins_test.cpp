// The built-in plug-ins' pure parts: POSIX path operations, base directories, argument errors,
// images and menus in the resource table.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "blocking_guard.hpp"

#include "../casement/src/gtk/accelerator.hpp"
#include "../casement/src/plugins/image_commands.hpp"
#include "../casement/src/plugins/menu_model.hpp"
#include "../casement/src/plugins/path_commands.hpp"

namespace casement::detail {
namespace {

using nlohmann::json;

// run_path_command gives nothing for a command it does not know. The helper then fails the test
// and returns an error, so a caller can still read .error() on the result.
CommandResult run_path(const std::string& command, json args,
                       const DirectoryEnvironment& env = {}) {
    auto result = run_path_command(command, Args(command, std::move(args)), env);
    EXPECT_TRUE(result.has_value()) << command;
    return result ? *result : std::unexpected(std::string("no such command"));
}

// Paths are handled as POSIX text, without touching files. In /a//b/./c/, normalize collapses //
// and . but keeps the trailing slash, giving /a/b/c/. dirname cuts at the last slash before the
// final name and leaves the rest untouched, giving /a//b/. The base name drops trailing slashes,
// giving c. An absolute path cannot climb above /, so /a/b/../../../c is /c, while a relative one
// keeps its leading .., as in ../b.
TEST(CasementBuiltinsPathTest, TextOperationsFollowPosixRules) {
    struct Case {
        std::string path, normalized, dir, base, ext;
        bool absolute;
    };
    // extname is the text after the final dot of the base name. A lone leading dot, as in .bashrc,
    // gives none; ..a.b gives b; and a trailing dot gives an empty extension.
    const Case cases[] = {
        {"", ".", ".", "", "", false},
        {"/", "/", "/", "", "", true},
        {"//", "/", "/", "", "", true},
        {"a", "a", ".", "a", "", false},
        {"a/b/c.txt", "a/b/c.txt", "a/b", "c.txt", "txt", false},
        {"/a//b/./c/", "/a/b/c/", "/a//b/.", "c", "", true},
        {"/a/b/../../../c", "/c", "/a/b/../../..", "c", "", true},
        {"a/../../b", "../b", "a/../..", "b", "", false},
        {"./a/..", ".", "./a", "..", "", false},
        {"a/..//", "./", "a", "..", "", false},
        {"/x/archive.tar.gz", "/x/archive.tar.gz", "/x", "archive.tar.gz", "gz", true},
        {".bashrc", ".bashrc", ".", ".bashrc", "", false},
        {"..a.b", "..a.b", ".", "..a.b", "b", false},
        {"name.", "name.", ".", "name.", "", false},
        {"/dir/", "/dir/", "/", "dir", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(posix_path::normalize(c.path), c.normalized) << c.path;
        EXPECT_EQ(posix_path::dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(posix_path::basename(c.path), c.base) << c.path;
        EXPECT_EQ(posix_path::extname(c.path), c.ext) << c.path;
        EXPECT_EQ(posix_path::is_absolute(c.path), c.absolute) << c.path;
    }
}

// join concatenates the segments and normalizes the result, so a later absolute segment just
// continues it: a, /b, c gives a/b/c. resolve starts over at the last absolute segment, giving
// /b/c, begins at the given folder otherwise, and never ends in a slash. With no segments, or only
// empty ones, join gives . and resolve gives the folder.
TEST(CasementBuiltinsPathTest, JoinAndResolve) {
    struct Case {
        std::vector<std::string> segments;
        std::string joined, resolved;  // resolved against the folder /home/u
    };
    const Case cases[] = {
        {{}, ".", "/home/u"},
        {{"", ""}, ".", "/home/u"},
        {{"a", "b"}, "a/b", "/home/u/a/b"},
        {{"a", "/b", "c"}, "a/b/c", "/b/c"},
        {{"/a", "../../x"}, "/x", "/x"},
        {{"a/", "..", "b/"}, "b/", "/home/u/b"},
        {{"..", "..", "..", "z"}, "../../../z", "/z"},
        {{"/p", "q", "/r/s", "t/"}, "/p/q/r/s/t/", "/r/s/t"},
    };
    for (const auto& c : cases) {
        // The failure label is the expected text, which is enough to find the case.
        EXPECT_EQ(posix_path::join(c.segments), c.joined) << c.joined;
        EXPECT_EQ(posix_path::resolve(c.segments, "/home/u"), c.resolved) << c.resolved;
    }
    // Given the suffix .gz, y.tar.gz loses just that end and becomes y.tar.
    EXPECT_EQ(posix_path::basename("/x/y.tar.gz", ".gz"), "y.tar");
    EXPECT_EQ(posix_path::basename("/x/.gz", ".gz"), ".gz");  // never the whole name
}

// No variables are set, so the base folders below fall back to paths under home, with the
// identifier appended for the application's own folders; only the download folder is set
// explicitly.
DirectoryEnvironment sample_env() {
    DirectoryEnvironment env;
    env.identifier = "org.example.app";
    env.home = "/home/u";
    env.executable_dir = "/opt/app/bin";
    env.cwd = "/work";
    env.user_dirs[BaseDirectory::Download] = "/home/u/Downloads";
    return env;
}

// Both names and numbers select a base folder: 14 is appData and 21 is home. appLog lives under
// the state folder, with logs after the identifier. resource is the executable's folder, and temp
// is /tmp while TMPDIR is unset.
TEST(CasementBuiltinsPathTest, BaseDirectoriesFromTheEnvironment) {
    auto env = sample_env();
    struct Case {
        json directory;
        std::string expected;
    };
    const Case defaults[] = {
        {"home", "/home/u"},
        {"cache", "/home/u/.cache"},
        {"config", "/home/u/.config"},
        {"data", "/home/u/.local/share"},
        {"localData", "/home/u/.local/share"},
        {"appConfig", "/home/u/.config/org.example.app"},
        {"appData", "/home/u/.local/share/org.example.app"},
        {"appLocalData", "/home/u/.local/share/org.example.app"},
        {"appCache", "/home/u/.cache/org.example.app"},
        {"appLog", "/home/u/.local/state/org.example.app/logs"},
        {"executable", "/home/u/.local/bin"},
        {"font", "/home/u/.local/share/fonts"},
        {"resource", "/opt/app/bin"},
        {"temp", "/tmp"},
        {"download", "/home/u/Downloads"},
        {14, "/home/u/.local/share/org.example.app"},  // appData by number
        {21, "/home/u"},
    };
    for (const auto& c : defaults)
        EXPECT_EQ(run_path("resolve_directory", {{"directory", c.directory}}, env),
                  json(c.expected))
            << c.directory;

    // A variable overrides its default only when it is absolute; /data/ loses its trailing slash
    // before the identifier is added, giving /data/org.example.app.
    env.vars["XDG_DATA_HOME"] = "/data/";
    env.vars["XDG_CONFIG_HOME"] = "relative/config";  // not absolute: ignored
    env.vars["XDG_STATE_HOME"] = "/state";
    env.vars["TMPDIR"] = "/var/tmp";
    env.vars["XDG_RUNTIME_DIR"] = "/run/user/1000";
    const Case overridden[] = {
        {"appData", "/data/org.example.app"},
        {"appConfig", "/home/u/.config/org.example.app"},
        {"appLog", "/state/org.example.app/logs"},
        {"temp", "/var/tmp"},
        {"runtime", "/run/user/1000"},
    };
    for (const auto& c : overridden)
        EXPECT_EQ(run_path("resolve_directory", {{"directory", c.directory}}, env),
                  json(c.expected))
            << c.directory;
    // A path argument is normalized and appended to the base folder: db/../x.db under
    // /data/org.example.app gives /data/org.example.app/x.db.
    EXPECT_EQ(
        run_path("resolve_directory", {{"directory", "appData"}, {"path", "db/../x.db"}}, env),
        json("/data/org.example.app/x.db"));
}

// A known name whose folder cannot be worked out is an error naming the folder and the reason. The
// reason may be an unset variable, an unset user folder, an identifier such as ../escape that is
// not a single folder name, or an empty home.
TEST(CasementBuiltinsPathTest, UnknownDirectoriesAreErrors) {
    auto env = sample_env();
    EXPECT_EQ(run_path("resolve_directory", {{"directory", "runtime"}}, env).error(),
              "resolve_directory: the runtime folder is unknown: XDG_RUNTIME_DIR is not set");
    EXPECT_EQ(run_path("resolve_directory", {{"directory", "video"}}, env).error(),
              "resolve_directory: the video folder is unknown: it is not set for this user");
    env.identifier = "../escape";
    EXPECT_EQ(run_path("resolve_directory", {{"directory", "appData"}}, env).error(),
              "resolve_directory: the appData folder is unknown: the application identifier is "
              "not a folder name");
    env.home.clear();
    EXPECT_EQ(run_path("resolve_directory", {{"directory", "cache"}}, env).error(),
              "resolve_directory: the cache folder is unknown: the home folder is not set");
    // Names are matched with case, so Home is refused; 0 and 24 name no folder, and a fraction or
    // null is no name at all.
    for (const json& bad : {json("Home"), json(0), json(24), json(1.5), json(nullptr)})
        EXPECT_FALSE(run_path("resolve_directory", {{"directory", bad}}, env)) << bad;
}

// Every argument error reads "invalid args `key` for command `command`: reason". A null value
// counts as missing, and an element of the wrong type inside an array is reported as found rather
// than got. An unknown directory name is an argument error here, unlike a known name whose folder
// is unset.
TEST(CasementBuiltinsPathTest, ArgumentErrorsNameKeyAndCommand) {
    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    const Case cases[] = {
        {"basename", json::object(),
         "invalid args `path` for command `basename`: missing required key `path`"},
        {"dirname",
         {{"path", nullptr}},
         "invalid args `path` for command `dirname`: missing required key `path`"},
        {"normalize",
         {{"path", 3}},
         "invalid args `path` for command `normalize`: expected a string, got a number"},
        {"join",
         {{"paths", "a/b"}},
         "invalid args `paths` for command `join`: expected an array of strings, got a string"},
        {"resolve",
         {{"paths", {"a", 1}}},
         "invalid args `paths` for command `resolve`: expected an array of strings, found a "
         "number"},
        {"basename",
         {{"path", "a"}, {"ext", false}},
         "invalid args `ext` for command `basename`: expected a string, got a boolean"},
        {"resolve_directory",
         {{"directory", "nowhere"}},
         "invalid args `directory` for command `resolve_directory`: unknown base directory "
         "\"nowhere\""},
    };
    for (const auto& c : cases) EXPECT_EQ(run_path(c.command, c.args).error(), c.error);
    // An unknown command yields nothing at all, not an error result.
    EXPECT_FALSE(run_path_command("no_such", Args("no_such", json::object()), {}));
    // The ext argument may omit the dot: /x/y.md with ext md gives y, the dot going with the
    // suffix.
    EXPECT_EQ(run_path("basename", {{"path", "/x/y.md"}, {"ext", "md"}}), json("y"));
}

// Integer arguments accept a whole-valued float such as 3.0 and refuse 2.5 as a fraction. They
// also refuse values that do not fit the type, such as -1 for an unsigned type and 1e30 for 64
// bits. An absent optional key is a success holding no value.
TEST(CasementBuiltinsArgsTest, IntegersAreCheckedForRange) {
    const Args args("cmd", {{"small", -1}, {"whole", 3.0}, {"frac", 2.5}, {"big", 1e30}});
    EXPECT_EQ(args.required<std::uint32_t>("small").error(),
              "invalid args `small` for command `cmd`: integer out of range");
    EXPECT_EQ(args.required<std::uint32_t>("whole").value(), 3u);
    EXPECT_EQ(args.required<std::uint32_t>("frac").error(),
              "invalid args `frac` for command `cmd`: expected an integer, got a fraction");
    EXPECT_FALSE(args.required<std::uint64_t>("big"));
    EXPECT_EQ(args.optional<std::uint32_t>("absent").value(), std::nullopt);
}

// Each integer type at the edges of its range, given as a JSON float (as a page's number
// arithmetic produces it) and as a JSON integer. A double at or past 2^64 (2^63 signed) has no
// value of the type, so converting it would be undefined.
TEST(CasementBuiltinsArgsTest, IntegerBoundariesFromFloatsAndIntegers) {
    // 2^63 and 2^64 written out in full; both are exactly representable as doubles.
    const double two63 = 9223372036854775808.0;
    const double two64 = 18446744073709551616.0;
    // Every value that does not fit gets this one text, whatever the type.
    const std::string out_of_range = "invalid args `n` for command `cmd`: integer out of range";
    struct Case {
        json value;
        std::optional<std::uint64_t> as_u64;
        std::optional<std::int64_t> as_i64;
        std::optional<std::uint32_t> as_u32;
        std::optional<std::int32_t> as_i32;
    };
    const std::optional<std::uint64_t> no_u64;
    const std::optional<std::int64_t> no_i64;
    const std::optional<std::uint32_t> no_u32;
    const std::optional<std::int32_t> no_i32;
    // Doubles near 2^63 are spaced 1024 apart and near 2^64 2048 apart, so two63 - 1024 and two64
    // - 2048 are the largest doubles below those powers. 1.8446744073709552e19 is 2^64 itself as a
    // double, and -two63 is exactly INT64_MIN, which fits the signed type.
    const Case cases[] = {
        // The largest doubles below 2^63 and 2^64, then the powers themselves and beyond.
        {json(two63 - 1024), 9223372036854774784u, 9223372036854774784, no_u32, no_i32},
        {json(two63), 9223372036854775808u, no_i64, no_u32, no_i32},
        {json(two64 - 2048), 18446744073709549568u, no_i64, no_u32, no_i32},
        {json(two64), no_u64, no_i64, no_u32, no_i32},
        {json(1.8446744073709552e19), no_u64, no_i64, no_u32, no_i32},
        {json(1e300), no_u64, no_i64, no_u32, no_i32},
        {json(-two63), no_u64, INT64_MIN, no_u32, no_i32},
        {json(-two63 - 2048), no_u64, no_i64, no_u32, no_i32},
        {json(-1e300), no_u64, no_i64, no_u32, no_i32},
        {json(-1.0), no_u64, -1, no_u32, -1},
        {json(-0.0), 0u, 0, 0u, 0},
        {json(4294967295.0), 4294967295u, 4294967295, 4294967295u, no_i32},
        {json(4294967296.0), 4294967296u, 4294967296, no_u32, no_i32},
        {json(2147483648.0), 2147483648u, 2147483648, 2147483648u, no_i32},
        {json(-2147483648.0), no_u64, -2147483648, no_u32, INT32_MIN},
        {json(-2147483649.0), no_u64, -2147483649, no_u32, no_i32},
        // The same edges as JSON integers.
        {json(UINT64_MAX), UINT64_MAX, no_i64, no_u32, no_i32},
        {json(std::uint64_t{1} << 63), std::uint64_t{1} << 63, no_i64, no_u32, no_i32},
        {json(INT64_MAX), INT64_MAX, INT64_MAX, no_u32, no_i32},
        {json(INT64_MIN), no_u64, INT64_MIN, no_u32, no_i32},
        {json(-1), no_u64, -1, no_u32, -1},
    };
    for (const auto& c : cases) {
        const Args args("cmd", {{"n", c.value}});
        // Each result is compared as text, either the number or the error message, so a wrong
        // value and a wrong error are reported in the same way.
        const auto check = [&](auto got, const auto& want, const char* type) {
            EXPECT_EQ(got ? std::to_string(*got) : got.error(),
                      want ? std::to_string(*want) : out_of_range)
                << c.value << " as " << type;
        };
        check(args.required<std::uint64_t>("n"), c.as_u64, "u64");
        check(args.required<std::int64_t>("n"), c.as_i64, "i64");
        check(args.required<std::uint32_t>("n"), c.as_u32, "u32");
        check(args.required<std::int32_t>("n"), c.as_i32, "i32");
    }
    // Not finite: refused before any range test.
    for (const double d :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        // Infinities and NaN get the fraction message, not the out-of-range one.
        const Args args("cmd", {{"n", d}});
        EXPECT_EQ(args.required<std::uint64_t>("n").error(),
                  "invalid args `n` for command `cmd`: expected an integer, got a fraction");
        EXPECT_FALSE(args.required<std::int64_t>("n"));
    }
}

// ---- images ----

CommandResult run_image(ResourceTable& table, const std::string& command, json args) {
    // The same wrapper as run_path, for the image commands.
    auto result = run_image_command(table, Args(command, std::move(args)));
    EXPECT_TRUE(result.has_value()) << command;
    return result ? *result : std::unexpected(std::string("no such command"));
}

// The PNG chunk checksum (CRC-32, reflected, polynomial 0xEDB88320).
std::uint32_t crc32_for_test(const std::vector<std::uint8_t>& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const auto byte : data) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is folded in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// `width` x `height` pixels encoded as `format` ("png" or "jpeg") by gdk-pixbuf.
std::vector<std::uint8_t> encoded(const std::vector<std::uint8_t>& rgba, int width, int height,
                                  const char* format, bool alpha = true) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    const int channels = alpha ? 4 : 3;
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // Source pixels are always 4 bytes each and tightly packed; without alpha the fourth byte of
    // each is skipped. Rows are written at the pixbuf's own row stride, which may exceed width
    // times channels.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[y * stride + x * channels + c] = rgba[(y * width + x) * 4 + c];
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr));
    std::vector<std::uint8_t> out(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

// A 3x1 image takes 3 x 1 x 4 = 12 bytes, and both its size and its bytes come back exactly.
TEST(CasementBuiltinsImageTest, NewImagesKeepTheirPixels) {
    ResourceTable table;
    const json rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const auto rid = run_image(table, "new", {{"rgba", rgba}, {"width", 3}, {"height", 1}});
    ASSERT_TRUE(rid) << rid.error();
    EXPECT_EQ(run_image(table, "size", {{"rid", *rid}}), json({{"width", 3}, {"height", 1}}));
    EXPECT_EQ(run_image(table, "rgba", {{"rid", *rid}}), rgba);

    struct Case {
        json args;
        std::string error;
    };
    // Each bad call names the argument at fault. For 2x1, 2 x 1 x 4 = 8 bytes were expected, not
    // 12. 65536 x 65536 = 4294967296 pixels exceeds the 33554432 bound, and this is reported even
    // though the byte list is empty.
    const Case bad[] = {
        {{{"rgba", rgba}, {"width", 2}, {"height", 1}},
         "invalid args `rgba` for command `new`: expected 8 bytes (width x height x 4), got 12"},
        {{{"rgba", {256, 0, 0, 0}}, {"width", 1}, {"height", 1}},
         "invalid args `rgba` for command `new`: expected integers from 0 to 255"},
        {{{"rgba", json::array()}, {"width", 0}, {"height", 1}},
         "invalid args `width` for command `new`: must be positive"},
        {{{"rgba", json::array()}, {"width", 65536}, {"height", 65536}},
         "invalid args `width` for command `new`: the image is larger than 33554432 pixels"},
        {{{"rgba", rgba}, {"height", 1}},
         "invalid args `width` for command `new`: missing required key `width`"},
    };
    for (const auto& c : bad) EXPECT_EQ(run_image(table, "new", c.args).error(), c.error);
    EXPECT_EQ(run_image(table, "size", {{"rid", 999}}).error(),
              "invalid args `rid` for command `size`: no image has rid 999");
    // Only the first, valid image was added; every refused call left the table alone.
    EXPECT_EQ(table.size(), 1u);
}

TEST(CasementBuiltinsImageTest, DecodesPngAndJpeg) {
    // Two by two pixels with alpha values 255, 128, 0 and 255, so the PNG round trip must keep
    // partial and zero alpha exactly.
    const std::vector<std::uint8_t> pixels = {255, 0, 0,   255, 0,  255, 0,  128,
                                              0,   0, 255, 0,   10, 20,  30, 255};
    ResourceTable table;
    const auto png = encoded(pixels, 2, 2, "png");
    const auto rid = run_image(table, "from_bytes", {{"bytes", png}});
    ASSERT_TRUE(rid) << rid.error();
    EXPECT_EQ(run_image(table, "rgba", {{"rid", *rid}}), json(pixels));

    // Without alpha the image comes back opaque.
    const auto jpeg = encoded(std::vector<std::uint8_t>(4 * 4 * 4, 200), 4, 4, "jpeg", false);
    const Bytes raw(jpeg.begin(), jpeg.end());
    // The bytes here go through Args' raw byte argument instead of a JSON bytes array; .value()
    // strips only the known-command layer, leaving the command's own result.
    const auto jrid = run_image_command(table, Args("from_bytes", json::object(), &raw)).value();
    ASSERT_TRUE(jrid) << jrid.error();
    const auto back = run_image(table, "rgba", {{"rid", *jrid}}).value();
    ASSERT_EQ(back.size(), 64u);
    // JPEG is lossy, so only alpha is checked: every fourth byte, from index 3, must be 255.
    for (std::size_t i = 3; i < back.size(); i += 4) EXPECT_EQ(back[i], 255);
    EXPECT_EQ(run_image(table, "size", {{"rid", *jrid}}), json({{"width", 4}, {"height", 4}}));
}

TEST(CasementBuiltinsImageTest, RefusesBadAndOversizedImages) {
    ResourceTable table;
    const auto garbage = run_image(table, "from_bytes", {{"bytes", {1, 2, 3, 4, 5}}});
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().starts_with("image decode: ")) << garbage.error();

    // PNGs whose header claims more pixels than the bound are refused before they are decoded.
    for (const std::uint32_t side : {100000u, 6000u}) {
        auto png = encoded(std::vector<std::uint8_t>(4, 0), 1, 1, "png");
        // Writes v high byte first, the order in which PNG stores its integers.
        const auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        };
        // After the 8-byte signature come the IHDR chunk's 4-byte length, its type at bytes 12 to
        // 15, the width at 16 and the height at 20. The chunk's checksum sits at 29, after its 13
        // data bytes.
        put32(16, side);
        put32(20, side);
        // The header's checksum over "IHDR" and its 13 bytes.
        put32(29, crc32_for_test(std::vector<std::uint8_t>(png.begin() + 12, png.begin() + 29)));
        // 6000 x 6000 = 36000000 is just past 33554432 although each side alone is small, so the
        // bound applies to the product; 100000 squared is far beyond it.
        const auto huge = run_image(table, "from_bytes", {{"bytes", png}});
        ASSERT_FALSE(huge);
        const auto dims = std::to_string(side) + "x" + std::to_string(side);
        EXPECT_EQ(huge.error(),
                  "image decode: the image has " + dims + " pixels, more than 33554432");
    }

    // from_path wants an absolute path and a regular file. A missing file reports the system's
    // error text after the path, and / is refused as not a regular file.
    EXPECT_EQ(run_image(table, "from_path", {{"path", "relative.png"}}).error(),
              "invalid args `path` for command `from_path`: expected an absolute path");
    const auto missing = run_image(table, "from_path", {{"path", "/nonexistent/x.png"}});
    EXPECT_EQ(missing.error(), "image from_path: /nonexistent/x.png: No such file or directory");
    EXPECT_EQ(run_image(table, "from_path", {{"path", "/"}}).error(),
              "image from_path: /: not a regular file");
    // None of the refused images took a resource.
    EXPECT_EQ(table.size(), 0u);
}

// A FIFO or a socket named as an image file is refused at once: opening a FIFO for reading
// would wait for a writer that never comes, with the window frozen meanwhile.
TEST(CasementBuiltinsImageTest, FromPathRefusesWhatIsNotARegularFileAtOnce) {
    // A fresh folder holds a FIFO, a bound Unix socket and a symbolic link to the FIFO, each named
    // like a PNG.
    char pattern[] = "/tmp/casement-image-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string fifo = folder + "/pipe.png", socket_path = folder + "/sock.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address was zeroed, so copying at most one byte less than sun_path leaves the name
    // terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string link = folder + "/link.png";
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);

    ResourceTable table;
    // If a call opened the FIFO and blocked, the guard would release it and blocked() would return
    // true, failing the test instead of hanging it.
    tolvane::BlockingGuard guard({fifo});
    for (const std::string& path : {fifo, socket_path, link}) {
        std::string error;
        EXPECT_FALSE(guard.blocked([&] {
            error = run_image(table, "from_path", {{"path", path}}).error();
        })) << path;
        // The link is refused with its own path in the message, just as the FIFO it points at is.
        EXPECT_EQ(error, "image from_path: " + path + ": not a regular file");
    }
    // A NUL byte would cut the path short and name another file.
    EXPECT_EQ(
        run_image(table, "from_path", {{"path", socket_path + std::string("\0.png", 5)}}).error(),
        "invalid args `path` for command `from_path`: expected a path without NUL bytes");
    EXPECT_EQ(table.size(), 0u);
    ::close(socket);
    std::filesystem::remove_all(folder);
}

// close takes any rid from the table and returns null, even for a rid already gone. A non-integer
// rid is an argument error, and open is not a resources command at all.
TEST(CasementBuiltinsImageTest, CloseDropsAnyResource) {
    ResourceTable table;
    const auto rid =
        run_image(table, "new", {{"rgba", {0, 0, 0, 0}}, {"width", 1}, {"height", 1}}).value();
    const auto close = [&](json rid) {
        return run_resources_command(table, Args("close", {{"rid", rid}})).value();
    };
    EXPECT_EQ(close(rid), json());
    EXPECT_FALSE(run_image(table, "size", {{"rid", rid}}));
    EXPECT_EQ(close(rid), json());  // closing again is harmless
    EXPECT_EQ(close("x").error(),
              "invalid args `rid` for command `close`: expected an integer, got a string");
    EXPECT_FALSE(run_resources_command(table, Args("open", json::object())));
}

// ---- menus ----

struct MenuFixture {
    // One resource table is shared by every menu command of a test, and by the image commands in
    // the icon test.
    ResourceTable table;

    CommandResult run(const std::string& command, json args) {
        auto result = run_menu_model_command(table, Args(command, std::move(args)));
        EXPECT_TRUE(result.has_value()) << command;
        return result ? *result : std::unexpected(std::string("no such command"));
    }
    // A new entry's rid.
    ResourceTable::Rid make(const std::string& kind, json options = json::object()) {
        const auto made = run("new", {{"kind", kind}, {"options", std::move(options)}});
        EXPECT_TRUE(made) << made.error();
        // new answers with an array whose first element is the rid; 0 is returned after a failed
        // make so the test can go on.
        return made ? (*made)[0].get<ResourceTable::Rid>() : 0;
    }
    std::vector<std::string> ids(ResourceTable::Rid rid) {
        std::vector<std::string> out;
        // Collects the id field of each item, in menu order.
        const json items = run("items", {{"rid", rid}}).value();
        for (const auto& item : items) out.push_back(item["id"].get<std::string>());
        return out;
    }
};

// The same item can sit in a menu more than once. insert accepts the end position, 3 for three
// items, but nothing beyond it. Items may be given as rids or as objects holding a rid.
TEST(CasementBuiltinsMenuTest, ItemsAreAddedRemovedAndFound) {
    MenuFixture m;
    const auto a = m.make("MenuItem", {{"id", "a"}, {"text", "A"}});
    const auto b = m.make("Check", {{"id", "b"}, {"text", "B"}, {"checked", true}});
    const auto c = m.make("Predefined", {{"id", "c"}, {"item", "Copy"}});
    const auto sub = m.make("Submenu", {{"id", "sub"}, {"text", "Sub"}, {"items", {c}}});
    const auto menu = m.make("Menu", {{"id", "top"}});

    EXPECT_EQ(m.run("append", {{"rid", menu}, {"kind", "Menu"}, {"items", {a, sub}}}), json());
    EXPECT_EQ(m.run("prepend", {{"rid", menu}, {"items", json::array({b, "Check"})}}), json());
    EXPECT_EQ(m.ids(menu), (std::vector<std::string>{"b", "a", "sub"}));
    EXPECT_EQ(m.run("insert", {{"rid", menu}, {"items", {{{"rid", a}}}}, {"position", 3}}), json());
    EXPECT_EQ(m.ids(menu), (std::vector<std::string>{"b", "a", "sub", "a"}));
    EXPECT_EQ(m.run("insert", {{"rid", menu}, {"items", {a}}, {"position", 5}}).error(),
              "invalid args `position` for command `insert`: position 5 is past the end (4 "
              "items)");

    // remove takes out the first occurrence only: b, a, sub, a becomes b, sub, a.
    EXPECT_EQ(m.run("remove", {{"rid", menu}, {"item", a}}), json());
    EXPECT_EQ(m.ids(menu), (std::vector<std::string>{"b", "sub", "a"}));
    // 2^64 as a double is no position at all, not item 0.
    const auto huge = m.run("remove_at", {{"rid", menu}, {"position", 1.8446744073709552e19}});
    ASSERT_FALSE(huge) << "removed " << huge->dump();
    EXPECT_EQ(huge.error(),
              "invalid args `position` for command `remove_at`: integer out of range");
    EXPECT_EQ(m.ids(menu), (std::vector<std::string>{"b", "sub", "a"}));
    // remove_at answers with the removed item's rid, kind and id; a position past the end removes
    // nothing and answers null rather than failing.
    EXPECT_EQ(m.run("remove_at", {{"rid", menu}, {"position", 0}}),
              json({{"rid", b}, {"kind", "Check"}, {"id", "b"}}));
    EXPECT_EQ(m.run("remove_at", {{"rid", menu}, {"position", 9}}), json());
    // b was removed by position just above, so removing it by rid now fails.
    EXPECT_EQ(m.run("remove", {{"rid", menu}, {"item", b}}).error(),
              "invalid args `item` for command `remove`: rid " + std::to_string(b) +
                  " is not an item of this menu");

    // get searches submenus too.
    EXPECT_EQ(m.run("get", {{"rid", menu}, {"id", "c"}}),
              json({{"rid", c}, {"kind", "Predefined"}, {"id", "c"}}));
    EXPECT_EQ(m.run("get", {{"rid", menu}, {"id", "zz"}}), json());
    EXPECT_EQ(m.run("text", {{"rid", c}}), json("Copy"));

    // An item closed by the page stays in the menus that hold it.
    m.table.close(a);
    EXPECT_EQ(m.ids(menu), (std::vector<std::string>{"sub", "a"}));
}

TEST(CasementBuiltinsMenuTest, StateOfItemsByKind) {
    MenuFixture m;
    const auto item = m.make("MenuItem", {{"text", "Open"}, {"enabled", false}});
    const auto check = m.make("Check", {{"text", "Wrap"}});
    const auto menu = m.make("Menu");
    // Without an id, the rid is the id.
    EXPECT_EQ(m.run("new", {{"kind", "MenuItem"}}).value()[1], json(std::to_string(menu + 1)));

    // enabled: false in the options is the item's starting state; a Check starts unchecked.
    EXPECT_EQ(m.run("is_enabled", {{"rid", item}}), json(false));
    EXPECT_EQ(m.run("set_enabled", {{"rid", item}, {"enabled", true}}), json());
    EXPECT_EQ(m.run("is_enabled", {{"rid", item}}), json(true));
    EXPECT_EQ(m.run("set_text", {{"rid", item}, {"kind", "MenuItem"}, {"text", "Open…"}}), json());
    EXPECT_EQ(m.run("text", {{"rid", item}}), json("Open…"));
    EXPECT_EQ(m.run("is_checked", {{"rid", check}}), json(false));
    EXPECT_EQ(m.run("set_checked", {{"rid", check}, {"checked", true}}), json());
    EXPECT_EQ(m.run("is_checked", {{"rid", check}}), json(true));
    EXPECT_EQ(m.run("set_accelerator", {{"rid", item}, {"accelerator", "Ctrl+O"}}), json());
    // A null accelerator clears the one set just before.
    EXPECT_EQ(m.run("set_accelerator", {{"rid", item}, {"accelerator", nullptr}}), json());

    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    // A command on a kind without that property names the kind in its error. A kind argument that
    // disagrees with the rid's kind is refused, and an accelerator must end in a key.
    const Case bad[] = {
        {"is_checked",
         {{"rid", item}},
         "invalid args `rid` for command `is_checked`: a MenuItem has no checked state"},
        {"text", {{"rid", menu}}, "invalid args `rid` for command `text`: a Menu has no text"},
        {"items",
         {{"rid", item}},
         "invalid args `rid` for command `items`: a MenuItem has no items"},
        {"text",
         {{"rid", check}, {"kind", "MenuItem"}},
         "invalid args `kind` for command `text`: rid " + std::to_string(check) +
             " is a Check, not MenuItem"},
        {"set_icon",
         {{"rid", item}},
         "invalid args `rid` for command `set_icon`: a MenuItem has no icon"},
        {"text",
         {{"rid", 4242}},
         "invalid args `rid` for command `text`: no menu or menu item has rid 4242"},
        {"set_accelerator",
         {{"rid", item}, {"accelerator", "Ctrl+"}},
         "invalid args `accelerator` for command `set_accelerator`: `Ctrl+` has no key"},
        {"new",
         {{"kind", "Tray"}},
         "invalid args `kind` for command `new`: unknown menu kind `Tray`"},
        {"new",
         {{"kind", "Predefined"}, {"options", {{"item", "Teleport"}}}},
         "invalid args `item` for command `new`: unknown predefined item `Teleport`"},
        {"new",
         {{"kind", "Menu"}, {"options", 3}},
         "invalid args `options` for command `new`: expected an object, got a number"},
        {"set_checked",
         {{"rid", check}},
         "invalid args `checked` for command `set_checked`: missing required key `checked`"},
    };
    for (const auto& c : bad) EXPECT_EQ(m.run(c.command, c.args).error(), c.error) << c.command;
}

// A submenu may not contain itself, either directly or through another submenu: inner already
// holds outer, so putting inner into outer would close a loop. A Menu may not be an item at all.
TEST(CasementBuiltinsMenuTest, MenusCannotContainThemselves) {
    MenuFixture m;
    const auto outer = m.make("Submenu", {{"text", "Outer"}});
    const auto inner = m.make("Submenu", {{"text", "Inner"}, {"items", {outer}}});
    const auto menu = m.make("Menu");
    const auto other = m.make("Menu");
    const std::string cycle = "a submenu cannot be put inside itself";
    EXPECT_EQ(m.run("append", {{"rid", outer}, {"items", {outer}}}).error(),
              "invalid args `items` for command `append`: " + cycle);
    EXPECT_EQ(m.run("append", {{"rid", outer}, {"items", {inner}}}).error(),
              "invalid args `items` for command `append`: " + cycle);
    EXPECT_EQ(m.run("append", {{"rid", menu}, {"items", {other}}}).error(),
              "invalid args `items` for command `append`: a menu cannot be an item of a menu");
    // A failed call adds nothing, not even the items before the bad one.
    EXPECT_FALSE(m.run("append", {{"rid", menu}, {"items", {inner, 999}}}));
    EXPECT_TRUE(m.ids(menu).empty());
    // A failed `new` leaves no entry behind.
    const auto before = m.table.size();
    EXPECT_FALSE(m.run("new", {{"kind", "Submenu"}, {"options", {{"items", {menu}}}}}));
    EXPECT_EQ(m.table.size(), before);
}

// create_default builds a menu of four submenus, File, Edit, View and Window; Edit's sixth item,
// at index 5, is Paste.
TEST(CasementBuiltinsMenuTest, DefaultMenuHasItsSubmenus) {
    MenuFixture m;
    const auto made = m.run("create_default", json::object()).value();
    const auto rid = made[0].get<ResourceTable::Rid>();
    const auto items = m.run("items", {{"rid", rid}, {"kind", "Menu"}}).value();
    ASSERT_EQ(items.size(), 4u);
    std::vector<std::string> texts;
    for (const auto& item : items) texts.push_back(m.run("text", {{"rid", item["rid"]}}).value());
    EXPECT_EQ(texts, (std::vector<std::string>{"File", "Edit", "View", "Window"}));
    const auto edit = m.run("items", {{"rid", items[1]["rid"]}}).value();
    EXPECT_EQ(m.run("text", {{"rid", edit[5]["rid"]}}), json("Paste"));
}

// CmdOrCtrl and CommandOrControl become <Primary>, and modifiers get angle brackets. A letter key
// is lowercased, and keys such as +, / and PageDown become GTK's plus, slash and Page_Down.
TEST(CasementBuiltinsMenuTest, AcceleratorsInGtkSyntax) {
    const std::pair<const char*, const char*> good[] = {
        {"CmdOrCtrl+S", "<Primary>s"},
        {"CommandOrControl+Shift+z", "<Primary><Shift>z"},
        {"ctrl+alt+Delete", "<Control><Alt>Delete"},
        {"Super+F12", "<Super>F12"},
        {"Ctrl++", "<Control>plus"},
        {"Shift+PageDown", "<Shift>Page_Down"},
        {"F1", "F1"},
        {"Alt+1", "<Alt>1"},
        {"Ctrl+/", "<Control>slash"},
    };
    for (const auto& [text, gtk] : good) EXPECT_EQ(gtk_accelerator(text).value(), gtk) << text;
    // F25 and an overlong F number are unknown keys, a modifier alone is no key, and something
    // must follow the last +.
    const std::pair<const char*, const char*> bad[] = {
        {"", "empty accelerator"},
        {"Hyper+Q", "unknown modifier `Hyper` in `Hyper+Q`"},
        {"Ctrl+F25", "unknown key `F25` in `Ctrl+F25`"},
        {"Ctrl+F99999999999", "unknown key `F99999999999` in `Ctrl+F99999999999`"},
        {"Ctrl+Shift", "unknown key `Shift` in `Ctrl+Shift`"},
        {"Ctrl+", "`Ctrl+` has no key"},
    };
    for (const auto& [text, error] : bad) EXPECT_EQ(gtk_accelerator(text).error(), error) << text;
}

// An Icon item takes an image resource by rid and holds its pixels; set_icon with null drops them.
// A rid that is not an image, here the icon item's own, is refused.
TEST(CasementBuiltinsMenuTest, IconItemsTakeAnImageResource) {
    MenuFixture m;
    const auto image =
        run_image(m.table, "new", {{"rgba", {9, 9, 9, 9}}, {"width", 1}, {"height", 1}}).value();
    const auto icon = m.make("Icon", {{"text", "Pic"}, {"icon", image}});
    // The same entry is checked again after set_icon below, so the change must show up in place.
    const auto entry = m.table.get<MenuEntry>(icon);
    ASSERT_TRUE(entry && entry->icon);
    EXPECT_EQ(entry->icon->rgba, (std::vector<std::uint8_t>{9, 9, 9, 9}));
    EXPECT_EQ(m.run("set_icon", {{"rid", icon}, {"icon", nullptr}}), json());
    EXPECT_FALSE(entry->icon);
    EXPECT_EQ(
        m.run("set_icon", {{"rid", icon}, {"icon", icon}}).error(),
        "invalid args `icon` for command `set_icon`: no image has rid " + std::to_string(icon));
}

}  // namespace
}  // namespace casement::detail
