#pragma once
// QR codes of the remote control, drawn as SVG for the desktop's settings page: dark modules on a
// light background with a 4-module quiet zone, one 1x1 square per dark module. The encoding itself
// is libqrencode's.

#include <string>
#include <string_view>

#include "util/result.h"

namespace zx {

// One segment chosen from the whole text (numeric, alphanumeric, else bytes); the smallest
// version at level M, then the level raised to Q and H while the data still fits that version.
// Fails with "QR encode : " and the encoder's description (a text beyond version 40).
Result<std::string> remote_qr_svg(std::string_view text);

}  // namespace zx
