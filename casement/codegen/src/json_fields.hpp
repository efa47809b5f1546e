// Reading one JSON object of an input file field by field: typed getters that name the entry
// in their diagnostic, optional aliases (a key in kebab case), and a final check that no key
// was left unread (a misspelt key fails the build instead of being ignored).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic.hpp"

namespace codegen {

class JsonFields {
  public:
    // `object` must outlive the reader. `path` is the entry of the object itself ("" at the
    // top of the file).
    JsonFields(std::string file, std::string path, const nlohmann::json& object);

    // A diagnostic for the object as a whole (when it is not an object, for instance).
    static Result<JsonFields> open(std::string file, std::string path, const nlohmann::json& value);

    // The value under `key` (or its alias); nullptr when absent. Both forms given is an error.
    Result<const nlohmann::json*> find(std::string_view key, std::string_view alias = {});

    // Absent and null read as nullopt; a value of another type is an error.
    Result<std::optional<std::string>> string(std::string_view key, std::string_view alias = {});
    Result<std::optional<bool>> boolean(std::string_view key, std::string_view alias = {});
    Result<std::optional<double>> number(std::string_view key, std::string_view alias = {});
    Result<std::optional<std::vector<std::string>>> strings(std::string_view key,
                                                            std::string_view alias = {});
    Result<std::string> required_string(std::string_view key);

    // Fails naming the first key that no getter asked for.
    Result<void> finish() const;

    std::string entry(std::string_view key) const;
    Diagnostic error(std::string_view key, std::string problem) const;
    const std::string& file() const { return file_; }

  private:
    std::string file_;
    std::string path_;
    const nlohmann::json* object_;
    std::set<std::string, std::less<>> used_;
};

}  // namespace codegen
