#pragma once
// MainLoop on the GTK main loop: work posted from any thread runs on the thread that runs
// gtk_main(), between two events.

#include <thread>

#include "util/main_loop.h"

namespace zx {

class GtkMainLoop final : public MainLoop {
public:
    // Construct on the thread that will run the GTK loop.
    GtkMainLoop() : m_owner(std::this_thread::get_id()) {}
    void post(std::function<void()> fn) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == m_owner; }

private:
    std::thread::id m_owner;
};

}  // namespace zx
