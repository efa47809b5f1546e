// Reply handles: one answer per call, from any thread; an unanswered call is rejected.
#include <cstdio>

#include "casement/invoke.hpp"
#include "json_text.hpp"
#include "reply_slot.hpp"

namespace casement {
namespace detail {

ReplySlot::~ReplySlot() {
    if (!answered()) answer(false, json_string("call " + command + " dropped without an answer"));
}

bool ReplySlot::answer(bool ok, std::string json_text) noexcept {
    if (taken.exchange(true, std::memory_order_acq_rel)) return false;
    try {
        Deliver d = std::move(deliver);
        if (d) d(ok, std::move(json_text));
    } catch (...) {
        // Delivery only queues work for the main loop; a failure there (out of memory) leaves
        // nothing to answer with.
        std::fputs("casement: a reply could not be delivered\n", stderr);
    }
    return true;
}

}  // namespace detail

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (slot_ && !slot_->answered())
            slot_->answer(false, detail::json_string("call " + slot_->command +
                                                     " dropped without an answer"));
        slot_ = std::move(other.slot_);
    }
    return *this;
}

Reply::~Reply() = default;  // the slot rejects an unanswered call when its last owner goes

void Reply::resolve(std::string json_text) {
    if (slot_) slot_->answer(true, std::move(json_text));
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
