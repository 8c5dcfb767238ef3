#include "remote/provider_calls.h"

#include <thread>

namespace zx {

ProviderCalls::ProviderCalls(ProviderCallLimits limits) : m_limits(limits) {}

ProviderCalls::~ProviderCalls() {
    close();
    std::unique_ptr<boost::asio::thread_pool> pool = std::move(m_pool);
    if (pool && pool->get_executor().running_in_this_thread()) {
        // The last holder was one of the lane's own calls: its thread cannot join itself.
        std::thread([p = std::move(pool)] { p->join(); }).detach();
    }
}

void ProviderCalls::close() {
    boost::asio::thread_pool* pool = nullptr;
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        pool = m_pool.get();
    }
    // Without a stop first, the threads end once the calls already admitted have run; the pool
    // itself stays until the destructor, so that a call admitted just before can still post to it.
    if (pool && !pool->get_executor().running_in_this_thread()) pool->join();
}

size_t ProviderCalls::admitted() {
    std::lock_guard lock(m_lock);
    return m_admitted;
}

std::optional<boost::asio::any_io_executor> ProviderCalls::admit() {
    std::lock_guard lock(m_lock);
    if (m_closed || m_admitted >= m_limits.threads + m_limits.waiting) return std::nullopt;
    ++m_admitted;
    if (!m_pool) m_pool = std::make_unique<boost::asio::thread_pool>(m_limits.threads);
    return m_pool->get_executor();
}

void ProviderCalls::release() {
    std::lock_guard lock(m_lock);
    --m_admitted;
}

}  // namespace zx
