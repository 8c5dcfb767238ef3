/*
 * A request is a map entry that starts empty, is filled once by `give` and is erased by `take` or
 * `close`. Ids only count up, so a late answer cannot land on a newer request.
 */
#include "remote/page_answers.h"

namespace zx {

uint64_t PageAnswers::open() {
    std::lock_guard lock(m_lock);
    const uint64_t id = m_next++;
    m_waiting.emplace(id, std::nullopt);
    return id;
}

bool PageAnswers::give(uint64_t id, PageAnswer answer) {
    std::lock_guard lock(m_lock);
    auto it = m_waiting.find(id);
    // A second answer for the same request changes nothing.
    if (it == m_waiting.end() || it->second) return false;
    it->second = std::move(answer);
    return true;
}

std::optional<PageAnswer> PageAnswers::take(uint64_t id) {
    std::lock_guard lock(m_lock);
    auto it = m_waiting.find(id);
    // An unanswered request stays in the map, so its caller can ask again.
    if (it == m_waiting.end() || !it->second) return std::nullopt;
    std::optional<PageAnswer> answer = std::move(it->second);
    m_waiting.erase(it);
    return answer;
}

void PageAnswers::close(uint64_t id) {
    std::lock_guard lock(m_lock);
    m_waiting.erase(id);
}

}  // namespace zx
