/*
 * Keeps each registered session's temporary folder and interrupt handle in a map under one mutex,
 * and hands out a token whose release removes the entry.
 */
#include "app/sessions.h"

namespace korvelle::app {

Sessions::Token Sessions::add(const engine::Session& session) {
    std::lock_guard guard(lock_);
    std::uint64_t id = next_++;
    entries_.emplace(id, Entry{session.temp_path(), session.interrupt_handle()});
    return Token(this, id);
}

// Returns copies, so the caller can work through them without holding the lock.
std::vector<Sessions::Entry> Sessions::entries() const {
    std::lock_guard guard(lock_);
    std::vector<Entry> out;
    for (const auto& [id, entry] : entries_) {
        out.push_back(entry);
    }
    return out;
}

// Harmless to repeat: a null owner marks a token that is empty, moved from or already released.
void Sessions::Token::release() {
    if (owner_ == nullptr) {
        return;
    }
    std::lock_guard guard(owner_->lock_);
    owner_->entries_.erase(id_);
    owner_ = nullptr;
}

}  // namespace korvelle::app
