#include "sim/script.h"

namespace sim {

Script& Script::answer_delay_ms(uint32_t ms) {
    std::lock_guard<std::mutex> lock(mu_);
    delay_ms_ = ms;
    return *this;
}

Script& Script::answer_delay_ms(uint16_t code, uint32_t ms) {
    std::lock_guard<std::mutex> lock(mu_);
    code_delay_[code] = ms;
    return *this;
}

Script& Script::no_answer(uint16_t code, bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    no_answer_[code] = on;
    return *this;
}

Script& Script::status(uint16_t code, uint32_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    status_[code] = value;
    return *this;
}

Script& Script::clear_status(uint16_t code) {
    std::lock_guard<std::mutex> lock(mu_);
    status_.erase(code);
    return *this;
}

Script& Script::split_chunks(std::vector<size_t> sizes, uint32_t gap_ms) {
    std::lock_guard<std::mutex> lock(mu_);
    chunks_.clear();
    for (size_t s : sizes) {
        if (s > 0) // a piece of 0 bytes would never finish a write
            chunks_.push_back(s);
    }
    gap_ms_ = gap_ms;
    return *this;
}

Script& Script::garbage_between_frames(Bytes garbage) {
    std::lock_guard<std::mutex> lock(mu_);
    garbage_ = std::move(garbage);
    return *this;
}

Script& Script::markers_before_answers(uint32_t count, uint32_t channel_key) {
    std::lock_guard<std::mutex> lock(mu_);
    markers_ = count;
    marker_key_ = channel_key;
    return *this;
}

Script& Script::drop_after_commands(uint32_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    drop_after_ = n;
    since_drop_set_ = 0;
    return *this;
}

Script& Script::unsolicited_every(uint32_t channel_key, uint32_t interval_ms, VehicleMsg msg) {
    std::lock_guard<std::mutex> lock(mu_);
    if (interval_ms > 0)
        unsolicited_.push_back(Unsolicited{channel_key, interval_ms, std::move(msg)});
    return *this;
}

std::vector<Script::Unsolicited> Script::unsolicited() const {
    std::lock_guard<std::mutex> lock(mu_);
    return unsolicited_;
}

Script& Script::reset() {
    std::lock_guard<std::mutex> lock(mu_);
    delay_ms_ = 0;
    code_delay_.clear();
    no_answer_.clear();
    status_.clear();
    chunks_.clear();
    gap_ms_ = 0;
    garbage_.clear();
    markers_ = 0;
    marker_key_ = 0;
    drop_after_ = 0;
    since_drop_set_ = 0;
    unsolicited_.clear();
    return *this;
}

Script::Answering Script::answering(uint16_t code) const {
    std::lock_guard<std::mutex> lock(mu_);
    Answering a;
    auto na = no_answer_.find(code);
    a.answer = na == no_answer_.end() || !na->second;
    auto d = code_delay_.find(code);
    a.delay_ms = d != code_delay_.end() ? d->second : delay_ms_;
    auto s = status_.find(code);
    if (s != status_.end())
        a.status = s->second;
    a.markers = markers_;
    a.marker_key = marker_key_;
    return a;
}

Script::Writing Script::writing() const {
    std::lock_guard<std::mutex> lock(mu_);
    return Writing{chunks_, gap_ms_, garbage_};
}

bool Script::count_command_and_check_drop() {
    std::lock_guard<std::mutex> lock(mu_);
    if (drop_after_ == 0)
        return false;
    if (++since_drop_set_ < drop_after_)
        return false;
    drop_after_ = 0;
    since_drop_set_ = 0;
    return true;
}

} // namespace sim
