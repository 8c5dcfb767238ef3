/*
 * Tests whether this process can open a GPU render node, and otherwise switches WebKit and GDK
 * away from GPU rendering through environment variables, which must be set before those libraries
 * read them.
 */
#include "shell/render_node.h"

#include <unistd.h>

#include <cstdlib>

namespace zx {

bool gpu_render_node_usable(const std::filesystem::path& dri_dir) {
    // With the error code, a missing directory ends the loop and counts as no usable node instead
    // of throwing.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("renderD", 0) != 0) continue;
        if (access(it->path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

void prepare_renderer_environment(bool composited, const std::filesystem::path& dri_dir) {
    if (composited || gpu_render_node_usable(dri_dir)) return;
    // The final 0 keeps a value the user has already set.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("GDK_GL", "disable", 0);
}

}  // namespace zx
