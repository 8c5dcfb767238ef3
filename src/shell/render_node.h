#pragma once

#include <filesystem>

namespace zx {

// Whether this session can draw on a GPU: a render node ("renderD128" and alike) in `dri_dir`
// that the user may open for reading and writing. Without one every GL drawing is done in
// software.
bool gpu_render_node_usable(const std::filesystem::path& dri_dir = "/dev/dri");

// Chooses how the browser engine hands its frames to the windows, before any of it starts.
// Without a GPU, the engine's buffer-sharing renderer can only draw in software: the web
// process then keeps its own frame buffers and a pool of raster threads (about 130 MB more
// at start) for no gain in speed, so the X11 path is used instead, unless a compositing
// manager runs (`composited`): on that path the engine draws each change of a transparent page
// over what the place showed before without clearing it, and the compositor blends the stale
// pixels over the video (the overlay's old title beside the new one). On the X11 path GTK's own
// GL is left off as well: nothing of the program draws with it there, and opening the display
// would otherwise load the software GL driver before the window is made. With a GPU the engine
// chooses; a value the user set stays.
void prepare_renderer_environment(bool composited, const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace zx
