/*
 * Reads one JSON object key by key. A reader comes from open, which rejects any value that is not
 * an object. Typed getters then look up keys through find, which records each key asked for, and
 * finish runs last to reject any key that no getter asked for. A key the caller accepts must
 * therefore be read before finish, or it is reported as unknown. Diagnostics name the entry as the
 * object's path joined to the key with a dot.
 */
#include "json_fields.hpp"

#include <sys/try.hpp>

namespace codegen {

using Json = nlohmann::json;

JsonFields::JsonFields(std::string file, std::string path, const nlohmann::json& object)
    : file_(std::move(file)), path_(std::move(path)), object_(&object) {}

Result<JsonFields> JsonFields::open(std::string file, std::string path,
                                    const nlohmann::json& value) {
    if (!value.is_object())
        return std::unexpected(
            Diagnostic{file, path, "must be an object, not " + type_name(value)});
    return JsonFields(std::move(file), std::move(path), value);
}

// With path "app.windows[0]" and key "width", this gives "app.windows[0].width"; at the top of the
// file the key stands alone.
std::string JsonFields::entry(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

// An empty key means the object itself, so the entry is just its path.
Diagnostic JsonFields::error(std::string_view key, std::string problem) const {
    return Diagnostic{file_, key.empty() ? path_ : entry(key), std::move(problem)};
}

Result<const nlohmann::json*> JsonFields::find(std::string_view key, std::string_view alias) {
    const nlohmann::json* found = nullptr;
    auto it = object_->find(std::string(key));
    if (it != object_->end()) found = &*it;
    // Recorded whether or not the key is present, so finish accepts any key some getter asked for.
    used_.emplace(key);
    // An alias equal to the key is skipped; otherwise the same member would be found a second time
    // and reported as given twice.
    if (!alias.empty() && alias != key) {
        used_.emplace(alias);
        auto other = object_->find(std::string(alias));
        if (other != object_->end()) {
            // Both spellings present is an error, reported under the key rather than the alias.
            if (found)
                return std::unexpected(
                    error(key, "given twice, also as \"" + std::string(alias) + "\""));
            found = &*other;
        }
    }
    return found;
}

Result<std::optional<std::string>> JsonFields::string(std::string_view key,
                                                      std::string_view alias) {
    const Json* value = TRY(find(key, alias));
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string())
        return std::unexpected(error(key, "must be a string, not " + type_name(*value)));
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<bool>> JsonFields::boolean(std::string_view key, std::string_view alias) {
    const Json* value = TRY(find(key, alias));
    if (!value || value->is_null()) return std::optional<bool>();
    if (!value->is_boolean())
        return std::unexpected(error(key, "must be a boolean, not " + type_name(*value)));
    return std::optional<bool>(value->get<bool>());
}

Result<std::optional<double>> JsonFields::number(std::string_view key, std::string_view alias) {
    const Json* value = TRY(find(key, alias));
    if (!value || value->is_null()) return std::optional<double>();
    if (!value->is_number())
        return std::unexpected(error(key, "must be a number, not " + type_name(*value)));
    // Integer values are converted to double too; beyond 2^53 this gives the nearest double.
    return std::optional<double>(value->get<double>());
}

Result<std::optional<std::vector<std::string>>> JsonFields::strings(std::string_view key,
                                                                    std::string_view alias) {
    const Json* value = TRY(find(key, alias));
    if (!value || value->is_null()) return std::optional<std::vector<std::string>>();
    if (!value->is_array())
        return std::unexpected(error(key, "must be an array of strings, not " + type_name(*value)));
    std::vector<std::string> items;
    for (std::size_t i = 0; i < value->size(); ++i) {
        const auto& item = (*value)[i];
        if (!item.is_string())
            return std::unexpected(error(std::string(key) + "[" + std::to_string(i) + "]",
                                         "must be a string, not " + type_name(item)));
        items.push_back(item.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(items));
}

Result<std::string> JsonFields::required_string(std::string_view key) {
    auto value = TRY(string(key));
    // A null value counts as missing as well, since string returns nullopt for it.
    if (!value) return std::unexpected(error(key, "is missing"));
    return std::move(*value);
}

Result<void> JsonFields::finish() const {
    // Walks the object in its own key order, which nlohmann::json keeps sorted, so the
    // alphabetically first unread key is the one reported.
    for (auto it = object_->begin(); it != object_->end(); ++it)
        if (!used_.contains(it.key())) return std::unexpected(error(it.key(), "unknown key"));
    return {};
}

}  // namespace codegen
