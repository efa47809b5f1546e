#include "command_args.hpp"

namespace casement {

std::optional<nlohmann::json> parse_json_payload(std::string_view text) {
    // The bridge's nesting limit: 1024 levels, the root array or object being the first.
    constexpr int kMaxDepth = 1024;
    bool too_deep = false;
    const nlohmann::json::parser_callback_t limit =
        [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            if ((event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start) &&
                depth >= kMaxDepth)
                too_deep = true;
            return !too_deep;
        };
    // The reader would skip a byte-order mark before the value, which is no JSON.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto parsed = nlohmann::json::parse(text, limit, false);
    if (parsed.is_discarded() || too_deep) return std::nullopt;
    return parsed;
}

namespace detail {

void answer(Reply& reply, CommandResult result) {
    if (result)
        reply.resolve(result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    else
        reply.reject_message(result.error());
}

}  // namespace detail
}  // namespace casement
