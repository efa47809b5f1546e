// Reply handles: one answer per call, from any thread; an unanswered call is rejected.
#include "casement/invoke.hpp"
#include "casement/log.hpp"
#include "json_text.hpp"
#include "reply_slot.hpp"

namespace casement {
namespace detail {
namespace {

// The rejection of a call whose reply handle went away unanswered.
std::string dropped_answer(const std::string& command) {
    return json_string("call " + command + " dropped without an answer");
}

}  // namespace

ReplySlot::~ReplySlot() {
    if (!answered()) answer(false, dropped_answer(command));
}

bool ReplySlot::answer(bool ok, std::string json_text, AnswerText text) noexcept {
    if (taken.exchange(true, std::memory_order_acq_rel)) return false;
    try {
        Deliver d = std::move(deliver);
        if (d) d(ok, std::move(json_text), text);
    } catch (...) {
        // Delivery only queues work for the main loop; a failure there (out of memory) leaves
        // nothing to answer with.
        log::error(log::kFrameworkTarget, "reply: the answer to {} could not be delivered",
                   log::Quoted{command});
    }
    return true;
}

}  // namespace detail

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (slot_ && !slot_->answered())
            slot_->answer(false, detail::dropped_answer(slot_->command));
        slot_ = std::move(other.slot_);
    }
    return *this;
}

Reply::~Reply() = default;  // the slot rejects an unanswered call when its last owner goes

void Reply::resolve(std::string json_text) {
    if (slot_) slot_->answer(true, std::move(json_text));
}

void Reply::resolve(EncodedJson json) {
    if (slot_) slot_->answer(true, std::move(json.text), detail::AnswerText::Encoded);
}

void Reply::reject(std::string json_text) {
    if (slot_) slot_->answer(false, std::move(json_text));
}

void Reply::reject_message(std::string_view message) {
    if (slot_) slot_->answer(false, detail::json_string(message));
}

bool Reply::answered() const {
    return !slot_ || slot_->answered();
}

}  // namespace casement
