#include "remote/qr.h"

#include <fmt/format.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zx {

namespace {

// The light margin around the code, in modules (ISO/IEC 18004).
constexpr int kQuietZone = 4;

struct InputFree {
    void operator()(QRinput* input) const { QRinput_free(input); }
};
struct CodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using InputPtr = std::unique_ptr<QRinput, InputFree>;
using CodePtr = std::unique_ptr<QRcode, CodeFree>;

QRencodeMode mode_of(std::string_view text) {
    static constexpr std::string_view kAlphanumeric = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    const bool digits = text.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) return QR_MODE_NUM;
    if (text.find_first_not_of(kAlphanumeric) == std::string_view::npos) return QR_MODE_AN;
    return QR_MODE_8;
}

std::string encoder_error() {
    const int code = errno;
    if (code == ERANGE) return "données trop longues pour un QR code";
    return std::strerror(code);
}

// The code of `text` in one segment at `version` (0: the smallest that fits) and `level`.
Result<CodePtr> encode(std::string_view text, int version, QRecLevel level) {
    errno = 0;
    InputPtr input(QRinput_new2(version, level));
    if (!input) return make_error(fmt::format("QR encode : {}", encoder_error()));
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    if (QRinput_append(input.get(), mode_of(text), static_cast<int>(text.size()), data) != 0)
        return make_error(fmt::format("QR encode : {}", encoder_error()));
    CodePtr code(QRcode_encodeInput(input.get()));
    if (!code) return make_error(fmt::format("QR encode : {}", encoder_error()));
    return code;
}

}  // namespace

Result<std::string> remote_qr_svg(std::string_view text) {
    CodePtr code = ZX_TRY(encode(text, 0, QR_ECLEVEL_M));
    // A stronger level only while the data fits the same version: the encoder would otherwise
    // pick a larger one.
    for (QRecLevel level : {QR_ECLEVEL_Q, QR_ECLEVEL_H}) {
        auto stronger = encode(text, code->version, level);
        if (!stronger || (*stronger)->version != code->version) break;
        code = std::move(*stronger);
    }
    const int size = code->width;
    std::string svg;
    svg.reserve(8192);
    // Dark modules on a light ground with the standard's quiet zone all round: many phone cameras
    // read nothing else (neither light modules on dark nor a code without its margin).
    svg += fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {0}\" width=\"240\" height=\"240\" "
        "shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" fill=\"#E8E8F0\"/><g fill=\"#0A0E1A\">",
        size + 2 * kQuietZone);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (code->data[y * size + x] & 1)
                svg +=
                    fmt::format("<rect x=\"{}\" y=\"{}\" width=\"1\" height=\"1\"/>", x + kQuietZone, y + kQuietZone);
    svg += "</g></svg>";
    return svg;
}

}  // namespace zx
