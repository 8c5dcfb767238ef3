#include "player/error_history.h"

namespace zx {

PlaybackFailure playback_failure_from(const LogClassification& classification) {
    PlaybackFailure failure;
    failure.kind = classification.kind;
    failure.http_status = classification.http_status;
    failure.sanitized_excerpt = classification.excerpt;
    failure.suggested_actions = failure_kind_actions(classification.kind);
    return failure;
}

json playback_failure_json(const PlaybackFailure& failure) {
    json j = json::object();
    j["kind"] = std::string(failure_kind_value(failure.kind));
    j["httpStatus"] = failure.http_status ? json(*failure.http_status) : json(nullptr);
    j["sanitizedExcerpt"] = failure.sanitized_excerpt;
    j["suggestedActions"] = failure.suggested_actions;
    j["afterStart"] = failure.after_start;
    return j;
}

void FailureRecords::set_last(const PlaybackFailure& failure) {
    std::lock_guard lock(m_last_lock);
    m_last = failure;
}

void FailureRecords::clear_last() {
    std::lock_guard lock(m_last_lock);
    m_last.reset();
}

std::optional<PlaybackFailure> FailureRecords::last() const {
    std::lock_guard lock(m_last_lock);
    return m_last;
}

void FailureRecords::push(uint64_t timestamp_secs, const PlaybackFailure& failure) {
    std::lock_guard lock(m_history_lock);
    if (m_history.size() >= kFailureHistorySize) m_history.pop_front();
    m_history.push_back(FailureHistoryEntry{timestamp_secs, failure});
}

std::vector<FailureHistoryEntry> FailureRecords::history() const {
    std::lock_guard lock(m_history_lock);
    return {m_history.rbegin(), m_history.rend()};
}

void FailureRecords::clear_history() {
    std::lock_guard lock(m_history_lock);
    m_history.clear();
}

json failure_history_json(const std::vector<FailureHistoryEntry>& entries) {
    json out = json::array();
    for (const auto& e : entries) {
        json j = json::object();
        j["timestampSecs"] = e.timestamp_secs;
        j["failure"] = playback_failure_json(e.failure);
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace zx
