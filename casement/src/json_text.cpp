#include "json_text.hpp"

#include <simdjson.h>
#include <nlohmann/json.hpp>

namespace casement::detail {

std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool valid_json(std::string_view text) {
    thread_local simdjson::dom::parser parser;
    const simdjson::padded_string padded(text);
    return parser.parse(padded).error() == simdjson::SUCCESS;
}

}  // namespace casement::detail
