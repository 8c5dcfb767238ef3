#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/scheme_handler.h"
#include "desktop/xdg_autostart.h"
#include "support/temp_dir.h"

using zx::test::TempDir;

namespace {

// The Exec line of an entry as the desktop reads it: key-file unescaping, then the quoting
// rules of the Desktop Entry format (which GLib's shell parser implements for double quotes), then
// "%%" back to "%".
std::vector<std::string> exec_argv(const std::filesystem::path& entry) {
    GKeyFile* kf = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(kf);
    EXPECT_NE(exec, nullptr);
    gchar** argv = nullptr;
    std::vector<std::string> out;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
        for (gchar** a = argv; *a; ++a) {
            std::string s = *a, un;
            for (size_t i = 0; i < s.size(); ++i) {
                un += s[i];
                if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
            }
            out.push_back(un);
        }
        g_strfreev(argv);
    }
    g_free(exec);
    return out;
}

std::filesystem::path make_program(const std::filesystem::path& dir, const std::string& name) {
    auto p = dir / name;
    zx::test::write_file(p, "#!/bin/sh\n");
    chmod(p.c_str(), 0755);
    return p;
}

}  // namespace

TEST(Autostart, ExecLineKeepsAwkwardPathsWhole) {
    const std::string names[] = {"zephyrix-desktop", "with space", "with\"quote",  "with\\backslash",
                                 "with$dollar",      "with`tick",  "with%percent", "all \"$`\\% mixed"};
    for (const auto& name : names) {
        TempDir config;
        auto exe = std::filesystem::path("/opt/Zephyrix Apps") / name;
        zx::XdgAutostart autostart(config.path(), exe);
        ASSERT_TRUE(autostart.enable().ok()) << name;
        EXPECT_EQ(autostart.entry_path(), config.path() / "autostart" / "net.marqetto.zephyrixdesktop.desktop");
        EXPECT_EQ(exec_argv(autostart.entry_path()), (std::vector<std::string>{exe.string(), "--minimized"})) << name;
    }
}

TEST(Autostart, EnableDisableAndState) {
    TempDir config;
    zx::XdgAutostart autostart(config.path(), "/usr/bin/zephyrix-desktop");
    EXPECT_EQ(*autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable().ok());
    EXPECT_EQ(*autostart.is_enabled(), true);
    auto text = zx::test::read_file(autostart.entry_path());
    EXPECT_NE(text.find("Name=Zephyrix Desktop\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=net.marqetto.zephyrixdesktop\n"), std::string::npos);
    // An entry turned off by the session's own settings reads as off.
    zx::test::write_file(autostart.entry_path(), text + "Hidden=true\n");
    EXPECT_EQ(*autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.disable().ok());
    EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));
    // Turning off what is already off is no error.
    EXPECT_TRUE(autostart.disable().ok());
}

// GIO reads the XDG folders once per process, so this is the only test of the binary that
// points them at a temporary place.
TEST(SchemeHandler, RegistrationMakesUsTheDefaultHandler) {
    TempDir home;
    auto data = home.path() / "data";
    auto config = home.path() / "config";
    std::filesystem::create_directories(config);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_DIRS", (home.path() / "none").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home.path() / "none").c_str(), 1);
    auto exe = make_program(home.path(), "zephyrix \"desktop\" $1");

    auto r = zx::register_scheme_handler(data, exe, "zephyrix");
    ASSERT_TRUE(r.ok()) << r.error();
    auto entry = data / "applications" / "net.marqetto.zephyrixdesktop.desktop";
    EXPECT_NE(zx::test::read_file(entry).find("MimeType=x-scheme-handler/zephyrix;\n"), std::string::npos);
    EXPECT_EQ(exec_argv(entry), (std::vector<std::string>{exe.string(), "%u"}));

    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("zephyrix");
    ASSERT_NE(handler, nullptr);
    EXPECT_STREQ(g_app_info_get_id(handler), "net.marqetto.zephyrixdesktop.desktop");
    // The entry names the program's icon, which is in the user's icon theme at every size.
    GIcon* icon = g_app_info_get_icon(handler);
    ASSERT_TRUE(icon && G_IS_THEMED_ICON(icon));
    EXPECT_STREQ(g_themed_icon_get_names(G_THEMED_ICON(icon))[0], "net.marqetto.zephyrixdesktop");
    g_object_unref(handler);
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const auto png = data / "icons" / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
                         "net.marqetto.zephyrixdesktop.png";
        // Read as PNG by name: the folders above hide the MIME database that guessing would need.
        const std::string bytes = zx::test::read_file(png);
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        ASSERT_TRUE(
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr))
            << png;
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr)) << png;
        GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
        ASSERT_NE(image, nullptr) << png;
        EXPECT_EQ(gdk_pixbuf_get_width(image), size);
        EXPECT_EQ(gdk_pixbuf_get_height(image), size);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image));
        g_object_unref(loader);
    }
}
