// What the generator reports when an input does not resolve: the file, the entry in it and
// the problem. The build fails with this text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>
#include <sys/error.hpp>

namespace codegen {

struct Diagnostic {
    std::string file;
    std::string entry;  // e.g. app.windows[0].width, or "" for the file as a whole
    std::string problem;

    std::string text() const {
        return entry.empty() ? file + ": " + problem : file + ": " + entry + ": " + problem;
    }
};

// Must not be ignored: a dropped diagnostic would let a broken input through.
template <class T>
using Result = sys::Result<T, Diagnostic>;

// Reads and parses a JSON file; a missing file or a syntax error is a diagnostic.
Result<nlohmann::json> read_json_file(const std::filesystem::path& path);

// The name of a JSON value's type for messages ("a string", "an array", ...).
std::string type_name(const nlohmann::json& value);

}  // namespace codegen
