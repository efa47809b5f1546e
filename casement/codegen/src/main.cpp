// casement-codegen: turns an application's configuration, its capability files, the permission
// manifests and the icon into the C++ of the application context; or the permission manifests
// alone into the constant tables of the permission catalogue.
//
//   casement-codegen --config FILE --capabilities DIR --manifests DIR --root DIR
//                    --namespace NAME --header FILE --out DIR
//   casement-codegen catalogue --manifests DIR --namespace NAME --out DIR
//
// The first writes DIR/context.cpp (NAME::inner, declared in the header FILE, which it
// includes by that name) and DIR/icon.cpp; the context builds its catalogue from
// casement::permission_tables(), generated from the same manifests. The second writes
// DIR/permission_catalogue.cpp (NAME::permission_tables()). When an input does not resolve
// it writes nothing, prints one line naming the file and the entry, and exits with status 1.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string_view>

#include <sys/try.hpp>

#include "access.hpp"
#include "emit.hpp"
#include "emit_catalogue.hpp"
#include "icon.hpp"
#include "read_config.hpp"

namespace fs = std::filesystem;

namespace {

using codegen::Diagnostic;
using codegen::Result;

constexpr const char* kTool = "casement-codegen";

struct Options {
    bool catalogue_only = false;
    fs::path config, capabilities, manifests, root, out;
    std::string name_space;  // where `inner` is defined: "app" or "app::context"
    std::string header;      // the header that declares it, included by this name
};

bool is_identifier(std::string_view text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// Identifiers joined by "::".
bool is_namespace_name(std::string_view text) {
    for (std::size_t start = 0;;) {
        std::size_t end = text.find("::", start);
        if (!is_identifier(text.substr(start, end - start))) return false;
        if (end == std::string_view::npos) return true;
        start = end + 2;
    }
}

// A relative path of plain characters, so that it stands unchanged between the quotes of an
// #include.
bool is_header_name(std::string_view text) {
    return !text.empty() && text[0] != '/' && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.' || c == '/';
    });
}

Result<Options> parse_options(int argc, char** argv) {
    const bool catalogue_only = argc > 1 && std::string_view(argv[1]) == "catalogue";
    std::map<std::string, std::string> values;
    for (const char* flag : {"--manifests", "--namespace", "--out"}) values[flag];
    if (!catalogue_only)
        for (const char* flag : {"--config", "--capabilities", "--root", "--header"}) values[flag];
    for (int i = catalogue_only ? 2 : 1; i < argc; i += 2) {
        auto flag = values.find(argv[i]);
        if (flag == values.end() || i + 1 >= argc)
            return std::unexpected(Diagnostic{kTool, "", std::string("bad argument ") + argv[i]});
        flag->second = argv[i + 1];
    }
    for (const auto& [name, value] : values)
        if (value.empty()) return std::unexpected(Diagnostic{kTool, "", "missing " + name});
    Options options{catalogue_only,        values["--config"], values["--capabilities"],
                    values["--manifests"], values["--root"],   values["--out"],
                    values["--namespace"], values["--header"]};
    if (!is_namespace_name(options.name_space))
        return std::unexpected(Diagnostic{
            kTool, "", "--namespace \"" + options.name_space + "\" is not a namespace name"});
    if (!catalogue_only && !is_header_name(options.header))
        return std::unexpected(
            Diagnostic{kTool, "", "--header \"" + options.header + "\" is not a relative path"});
    return options;
}

// The *.json files of a folder in name order.
Result<std::vector<fs::path>> json_files(const fs::path& dir) {
    std::error_code error;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".json" && it->is_regular_file()) files.push_back(it->path());
    if (error)
        return std::unexpected(
            Diagnostic{dir.string(), "", "cannot be listed: " + error.message()});
    std::sort(files.begin(), files.end());
    return files;
}

// Writes through a temporary sibling and a rename, so a build never sees half a file.
Result<void> write_file(const fs::path& path, const std::string& text) {
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) return std::unexpected(Diagnostic{temporary.string(), "", "cannot be written"});
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error)
        return std::unexpected(
            Diagnostic{path.string(), "", "cannot be written: " + error.message()});
    return {};
}

Result<codegen::Catalogue> read_catalogue(const fs::path& manifests) {
    const auto manifest_files = TRY(json_files(manifests));
    if (manifest_files.empty())
        return std::unexpected(Diagnostic{manifests.string(), "", "holds no permission manifest"});
    return codegen::read_manifests(manifest_files);
}

// Writes each (file name, text) into the folder `out`, creating it.
Result<void> write_outputs(const fs::path& out,
                           const std::vector<std::pair<std::string, std::string>>& files) {
    std::error_code error;
    fs::create_directories(out, error);
    if (error)
        return std::unexpected(
            Diagnostic{out.string(), "", "cannot be created: " + error.message()});
    for (const auto& [name, text] : files) TRY(write_file(out / name, text));
    return {};
}

Result<void> generate_catalogue(const Options& options) {
    const auto catalogue = TRY(read_catalogue(options.manifests));
    std::ostringstream source;
    codegen::emit_catalogue_source(source, catalogue, options.name_space);
    return write_outputs(options.out, {{"permission_catalogue.cpp", source.str()}});
}

Result<void> generate(const Options& options) {
    if (options.catalogue_only) return generate_catalogue(options);
    codegen::GeneratorInput input;
    input.config_file = options.config.filename().string();
    input.name_space = options.name_space;
    input.header = options.header;

    input.model = TRY(codegen::read_config(options.config, options.root));
    const auto catalogue = TRY(read_catalogue(options.manifests));
    std::vector<codegen::Capability> capabilities;
    for (const auto& file : TRY(json_files(options.capabilities)))
        capabilities.push_back(TRY(codegen::read_capability(file)));
    input.tables = TRY(codegen::resolve(capabilities, catalogue));
    input.icon = TRY(codegen::decode_png(input.model.window_icon));

    std::ostringstream context, pixels;
    codegen::emit_context_source(context, input);
    codegen::emit_icon_source(pixels, input.icon, input.name_space);
    return write_outputs(options.out, {{"context.cpp", context.str()}, {"icon.cpp", pixels.str()}});
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << kTool << ": " << options.error().text() << "\n";
        return 2;
    }
    if (auto done = generate(*options); !done) {
        std::cerr << kTool << ": error: " << done.error().text() << "\n";
        return 1;
    }
    return 0;
}
