/*
 * Reads a JSON input file into a parsed value, and names JSON value types for diagnostic messages.
 * read_json_file turns each failure into a Diagnostic with an empty entry, so the message refers
 * to the file as a whole. The three failures are a file that cannot be opened, a read that breaks
 * off and a parse exception.
 */
#include "diagnostic.hpp"

#include <fstream>
#include <sstream>

namespace codegen {

Result<nlohmann::json> read_json_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(Diagnostic{path.string(), "", "cannot be read"});
    std::stringstream text;
    text << in.rdbuf();
    // Checked after the whole stream is copied: badbit marks a read that failed partway through,
    // whereas reaching end of file does not set it.
    if (in.bad()) return std::unexpected(Diagnostic{path.string(), "", "cannot be read"});
    // The parser's exception is caught here; it names the position of a syntax error.
    try {
        // The buffered text is parsed as one string, so the position in any parse error counts
        // from the file's first byte.
        return nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(
            Diagnostic{path.string(), "", std::string("is not valid JSON: ") + e.what()});
    }
}

std::string type_name(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::object:
            return "an object";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::string:
            return "a string";
        case nlohmann::json::value_t::boolean:
            return "a boolean";
        case nlohmann::json::value_t::binary:
            return "binary data";
        case nlohmann::json::value_t::discarded:
            return "nothing";
        // The only enumerators left are number_integer, number_unsigned and number_float, so every
        // kind of number reads as one word.
        default:
            return "a number";
    }
}

}  // namespace codegen
