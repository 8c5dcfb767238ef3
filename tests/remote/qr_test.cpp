// The QR codes of the remote control: the drawing's form, colours and quiet zone, a stored
// drawing, the codes read back as drawn by Debian's zbarimg after rsvg-convert, the commands'
// answers, and a text too long.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "remote/handlers/routes.h"
#include "remote/qr.h"
#include "remote/remote.h"
#include "remote/remote_commands.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"

#ifndef ZX_TEST_DATA_DIR
#error "ZX_TEST_DATA_DIR"
#endif

namespace zx {
namespace {

namespace fs = std::filesystem;

std::string view_box(const std::string& svg) {
    std::smatch m;
    if (!std::regex_search(svg, m, std::regex("viewBox=\"([^\"]*)\""))) return {};
    return m[1];
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

// What a phone's camera reads: the drawing rendered to pixels, then decoded as drawn (many
// cameras read only dark modules on a light ground, so the reader is not told to try the
// inverted picture).
std::string decode(const std::string& svg, const fs::path& dir) {
    const fs::path svg_path = dir / "code.svg";
    const fs::path png_path = dir / "code.png";
    std::ofstream(svg_path, std::ios::binary) << svg;
    run("rsvg-convert -w 480 -h 480 -o '" + png_path.string() + "' '" + svg_path.string() + "'");
    std::string text = run("zbarimg --raw -q '" + png_path.string() + "' 2>/dev/null");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The modules' extent: the smallest and largest x and y of the squares drawn.
struct Extent {
    int min_x = 1 << 30, min_y = 1 << 30, max_x = -1, max_y = -1;
};

Extent extent(const std::string& svg) {
    Extent e;
    static const std::regex square("<rect x=\"([0-9]+)\" y=\"([0-9]+)\" width=\"1\" height=\"1\"/>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), square); it != std::sregex_iterator(); ++it) {
        const int x = std::stoi((*it)[1]);
        const int y = std::stoi((*it)[2]);
        e.min_x = std::min(e.min_x, x);
        e.min_y = std::min(e.min_y, y);
        e.max_x = std::max(e.max_x, x);
        e.max_y = std::max(e.max_y, y);
    }
    return e;
}

// Dark modules on a light ground, with a quiet zone of four modules on every side: the code's
// finder patterns reach its edges, so the squares span exactly [4, side - 5].
TEST(RemoteQrSvg, SizesAndForm) {
    struct Case {
        std::string text;
        int side;  // the code's modules plus the quiet zone on both sides
    };
    const std::vector<Case> cases = {
        {"http://192.168.1.20:7710/?pin=012345", 37},  // version 3 (29), M
        {"http://192.168.1.20:7710/", 33},             // version 2 (25), M
        {"1234", 29},                                  // numeric: version 1 (21), raised to H
        {"HELLO WORLD", 29},                           // alphanumeric: version 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto svg = remote_qr_svg(c.text);
        ASSERT_TRUE(svg) << svg.error();
        const std::string box = "0 0 " + std::to_string(c.side) + " " + std::to_string(c.side);
        EXPECT_EQ(view_box(*svg), box);
        EXPECT_TRUE(svg->starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + box +
                                     "\" width=\"240\" height=\"240\" shape-rendering=\"crispEdges\"><rect "
                                     "width=\"100%\" height=\"100%\" fill=\"#E8E8F0\"/><g fill=\"#0A0E1A\"><rect "
                                     "x=\"4\" y=\"4\" width=\"1\" height=\"1\"/>"));
        EXPECT_TRUE(svg->ends_with("\"/></g></svg>"));
        EXPECT_EQ(svg->find('\n'), std::string::npos);
        const Extent e = extent(*svg);
        EXPECT_EQ(e.min_x, 4);
        EXPECT_EQ(e.min_y, 4);
        EXPECT_EQ(e.max_x, c.side - 5);
        EXPECT_EQ(e.max_y, c.side - 5);
    }
}

TEST(RemoteQrSvg, StoredDrawingOfTheStartAddress) {
    std::ifstream in(fs::path(ZX_TEST_DATA_DIR) / "url_qr.svg", std::ios::binary);
    const std::string expected(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(expected.empty());
    auto drawn = remote_qr_svg("http://192.168.1.20:7710/");
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn.value(), expected);
}

TEST(RemoteQrSvg, ReadersGetTheExactText) {
    test::TempDir dir;
    for (const std::string text :
         {"http://192.168.1.20:7710/?pin=004211", "http://192.168.1.20:7710/", "http://10.0.0.255:65535/?pin=999999",
          "http://172.16.254.1:0/?pin=000000", "0123456789", "AB-CD $%*+./:"}) {
        auto svg = remote_qr_svg(text);
        ASSERT_TRUE(svg) << svg.error();
        EXPECT_EQ(decode(*svg, dir.path()), text);
    }
}

TEST(RemoteQrSvg, TooLongForAnyVersion) {
    EXPECT_TRUE(remote_qr_svg(std::string(2331, 'a')));
    auto refused = remote_qr_svg(std::string(2332, 'a'));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("QR encode : ")) << refused.error();
}

class RemoteQrCommandsTest : public ::testing::Test {
protected:
    void start(std::function<std::optional<std::string>()> lan_ip) {
        RemoteOptions options;
        options.router = [](const RemoteServerState& s) { return remote_router(s, {}); };
        options.bind_address = "127.0.0.1";
        options.lan_ip = std::move(lan_ip);
        remote = std::make_unique<RemoteControl>(fx.app, std::move(options));
        fx.app.remote = remote.get();
    }
    ~RemoteQrCommandsTest() override {
        if (remote) remote->disable();
        fx.app.remote = nullptr;
    }
    test::AppFixture fx{{register_remote_commands}};
    std::unique_ptr<RemoteControl> remote;
    test::TempDir dir;
};

TEST_F(RemoteQrCommandsTest, AnswersByServerPinAndAddress) {
    start([] { return std::optional<std::string>("192.168.1.20"); });
    EXPECT_EQ(fx.invoke("remote_get_pairing_qr").value, nullptr);
    EXPECT_EQ(fx.invoke("remote_get_url_qr").value, nullptr);
    auto on = fx.invoke("remote_enable", R"({"port":0})");
    ASSERT_TRUE(on.ok) << on.error;
    const std::string port = std::to_string(on.value["port"].get<int>());

    EXPECT_EQ(fx.invoke("remote_get_pairing_qr").value, nullptr);
    auto url = fx.invoke("remote_get_url_qr");
    ASSERT_TRUE(url.ok && url.value.is_string()) << url.error;
    EXPECT_EQ(decode(url.value, dir.path()), "http://192.168.1.20:" + port + "/");

    const std::string pin = fx.invoke("remote_generate_pin").value["pin"];
    auto pairing = fx.invoke("remote_get_pairing_qr");
    ASSERT_TRUE(pairing.ok && pairing.value.is_string()) << pairing.error;
    EXPECT_EQ(decode(pairing.value, dir.path()), "http://192.168.1.20:" + port + "/?pin=" + pin);

    // An expired PIN gives no code.
    fx.clock->advance(std::chrono::seconds(301));
    EXPECT_EQ(fx.invoke("remote_get_pairing_qr").value, nullptr);
}

TEST_F(RemoteQrCommandsTest, NoLanAddress) {
    start([] { return std::optional<std::string>(); });
    ASSERT_TRUE(fx.invoke("remote_enable", R"({"port":0})").ok);
    // Without a PIN the pairing code is null even offline; the PIN is looked at first.
    EXPECT_EQ(fx.invoke("remote_get_pairing_qr").value, nullptr);
    EXPECT_EQ(fx.invoke("remote_get_url_qr").error, "IP LAN introuvable (offline ?)");
    ASSERT_TRUE(fx.invoke("remote_generate_pin").ok);
    EXPECT_EQ(fx.invoke("remote_get_pairing_qr").error, "IP LAN introuvable (offline ?)");
}

}  // namespace
}  // namespace zx
