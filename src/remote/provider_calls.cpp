#include "remote/provider_calls.h"

#include <thread>

namespace zx {

ProviderCalls::ProviderCalls(ProviderCallLimits limits) : m_limits(limits) {}

ProviderCalls::~ProviderCalls() {
    std::unique_ptr<boost::asio::thread_pool> pool;
    {
        std::lock_guard lock(m_lock);
        pool = std::move(m_pool);
    }
    if (!pool) return;
    pool->stop();
    if (pool->get_executor().running_in_this_thread()) {
        // The last holder was one of the lane's own calls: its thread cannot join itself.
        std::thread([p = std::move(pool)] { p->join(); }).detach();
        return;
    }
    pool->join();
}

size_t ProviderCalls::admitted() {
    std::lock_guard lock(m_lock);
    return m_admitted;
}

bool ProviderCalls::admit() {
    std::lock_guard lock(m_lock);
    if (m_admitted >= m_limits.threads + m_limits.waiting) return false;
    ++m_admitted;
    return true;
}

void ProviderCalls::release() {
    std::lock_guard lock(m_lock);
    --m_admitted;
}

boost::asio::any_io_executor ProviderCalls::executor() {
    std::lock_guard lock(m_lock);
    if (!m_pool) m_pool = std::make_unique<boost::asio::thread_pool>(m_limits.threads);
    return m_pool->get_executor();
}

}  // namespace zx
