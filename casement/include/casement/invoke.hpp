// One command call from a page, and its reply handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "casement/context.hpp"

namespace casement {

class AppHandle;

// JSON text from an encoder that writes every key and every structure itself and escapes every
// string it is given: one value, with no member named "__proto__". A large answer of this kind
// reaches the page as script after a check of its UTF-8 alone, where other answers are checked
// value by value.
struct EncodedJson {
    std::string text;
};
namespace detail {
struct ReplySlot;
struct AppCore;
}  // namespace detail

// Answers one call exactly once, from any thread. Movable, not copyable. The answer is handed
// to the main loop; an answer for a web view that is gone is dropped. A handle destroyed
// without an answer rejects the call ("... dropped without an answer") so that the page's
// promise never hangs. Answering twice is ignored.
class Reply {
  public:
    Reply() = default;
    explicit Reply(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&&) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    // Resolves the page's promise with the value of `json_text` (valid JSON text).
    void resolve(std::string json_text);
    // Resolves with an answer that its encoder vouches for (see EncodedJson).
    void resolve(EncodedJson json);
    // Rejects the page's promise with the value of `json_text` (valid JSON text).
    void reject(std::string json_text);
    // Rejects with `message` as a JSON string.
    void reject_message(std::string_view message);
    bool answered() const;

  private:
    std::shared_ptr<detail::ReplySlot> slot_;
};

// Raw bytes sent by the page (an ArrayBuffer or typed array as the call's argument).
using Bytes = std::vector<std::uint8_t>;
// JSON text of the call's arguments (an object, normally), or raw bytes.
using Payload = std::variant<std::string, Bytes>;

// One call from a page, from the transport to the command that answers it.
struct Invoke {
    // Until the call is routed, the key the page named ("plugin:NAME|cmd" or a bare name); then,
    // for a plug-in, the command name after "plugin:NAME|", and for the application handler the
    // whole name.
    std::string command;
    Payload payload;
    Reply reply;
    std::string window_label;
    std::string webview_label;
    // The access entries that matched the call, in the application's access table (which
    // lasts as long as the application).
    std::vector<const AllowedCommand*> acl;

    bool is_bytes() const { return std::holds_alternative<Bytes>(payload); }
    // The JSON text, or nullptr for a bytes payload.
    const std::string* json() const { return std::get_if<std::string>(&payload); }
};

}  // namespace casement
