#pragma once
// The outcome of a GLib call that reports its failure through a GError.

#include <glib.h>

#include <string>

#include "util/result.h"

namespace zx {

// Success when `ok`; otherwise the error's message ("échec" without one). Frees `error`.
inline Result<void> glib_result(bool ok, GError* error) {
    std::string message = error ? error->message : "échec";
    if (error) g_error_free(error);
    if (!ok) return make_error(message);
    return {};
}

}  // namespace zx
