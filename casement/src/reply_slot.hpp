// The shared state behind a Reply: answered at most once, from any thread. The platform
// backend supplies `deliver`, which hands the answer to the main loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace casement::detail {

// What the bridge must check of an answer before it hands it to a page as script.
enum class AnswerText : std::uint8_t {
    Any,      // JSON text from a handler: checked value by value
    Encoded,  // from an encoder that writes every structure itself (EncodedJson): UTF-8 only
};

struct ReplySlot {
    // Called at most once, on the answering thread; must be safe from any thread.
    using Deliver = std::function<void(bool ok, std::string json_text, AnswerText text)>;

    ReplySlot(std::string command, Deliver deliver)
        : command(std::move(command)), deliver(std::move(deliver)) {}
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;
    // An unanswered slot rejects its call, so that the page's promise never hangs.
    ~ReplySlot();

    // Hands the answer on; a second answer is ignored. Returns whether this one was taken.
    bool answer(bool ok, std::string json_text, AnswerText text = AnswerText::Any) noexcept;
    bool answered() const { return taken.load(std::memory_order_acquire); }

    std::string command;
    Deliver deliver;
    std::atomic<bool> taken{false};
};

}  // namespace casement::detail
