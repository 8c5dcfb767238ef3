// The category pages in the real program against the fake provider: a category hidden from its
// rail's menu leaves Live and comes back with the hidden toggle; renamed, and renamed back to the
// provider's name, from the settings; moved; a personal list made from a channel's menu and given
// an imported SVG icon; the automatic rename rules of a category of "FR| " channels. Screenshots
// of each step are left in build/e2e-artifacts/.

#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_app.h"
#include "fakes/fake_provider.h"

using namespace zx;
using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRenameCategory = "6";

std::string quoted(const std::string& text) { return json(text).dump(); }

// The document's records come back in the page's member order: compare them as unordered objects.
nlohmann::json unordered(const json& value) { return nlohmann::json::parse(value.dump()); }

void shoot(E2eApp& app, const std::string& name) {
    auto shot = app.screenshot(name);
    EXPECT_TRUE(shot) << name << ": " << shot.error();
}

// The page's dialogs answer from a queue instead of waiting for a person: the native confirm and
// alert, and the page's own text dialog (typed into and confirmed, or cancelled for a null);
// `zxT` reads the page's own translation of a key.
constexpr const char* kScriptedDialogs = R"JS(
window.zxT = (await import("/lib/i18n.js")).t;
window.zxAnswers = [];
window.zxAsked = [];
for (const kind of ["confirm", "alert"]) {
  window[kind] = (text, value) => { window.zxAsked.push({ kind, text, value }); return window.zxAnswers.shift(); };
}
new MutationObserver(() => {
  const modal = document.querySelector(".text-prompt-modal:not([data-answered])");
  if (!modal) return;
  modal.dataset.answered = "1";
  const input = modal.querySelector(".text-prompt-input");
  window.zxAsked.push({ kind: "prompt", text: modal.querySelector("h2").textContent, value: input.value });
  const answer = window.zxAnswers.shift();
  if (answer === null || answer === undefined) {
    modal.querySelector(".text-prompt-cancel").click();
  } else {
    input.value = answer;
    modal.querySelector(".text-prompt-ok").click();
  }
}).observe(document.body, { childList: true, subtree: true });
return true;
)JS";

// Signs in with the fake provider, closes the first-run wizard and scripts the page's dialogs.
void sign_in(E2eApp& app, const test::FakeProvider& provider) {
    ASSERT_TRUE(
        app.wait_for("!document.getElementById('view-welcome').hidden && "
                     "!document.getElementById('zephyrix-preboot')"))
        << app.log();
    ASSERT_TRUE(app.eval(
        "const set = (id, v) => { document.getElementById(id).value = v; };"
        "set('xt-server', " +
        quoted(provider.server()) + "); set('xt-username', " + quoted(provider.username()) + "); set('xt-password', " +
        quoted(provider.password()) + "); document.getElementById('xtream-form').requestSubmit(); return true"));
    ASSERT_TRUE(app.wait_for("!document.getElementById('wizard-modal').hidden", "main", 20s)) << app.log();
    ASSERT_TRUE(app.eval("document.getElementById('btn-wizard-skip').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.getElementById('wizard-modal').hidden"));
    ASSERT_TRUE(app.eval(kScriptedDialogs));
}

void open_view(E2eApp& app, const std::string& route) {
    ASSERT_TRUE(app.eval("document.querySelector('[data-route=" + route + "]').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.getElementById('view-" + route + "').hidden"));
}

void open_settings_section(E2eApp& app, const std::string& section) {
    open_view(app, "settings");
    ASSERT_TRUE(
        app.eval("document.querySelector('.settings-nav-item[data-section=" + section + "]').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.querySelector('.settings-section[data-section=" + section + "]').hidden"));
}

json document_of(E2eApp& app) {
    auto doc = app.eval("return await window.__ZEPHYRIX__.invoke('categories_get_all')");
    EXPECT_TRUE(doc) << doc.error();
    return doc ? *doc : json::object();
}

// A right click on the element that `selector` finds, at its centre.
std::string right_click(const std::string& selector) {
    return "const el = document.querySelector(" + quoted(selector) +
           "); const r = el.getBoundingClientRect();"
           "el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true,"
           " clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 })); return true";
}

// A click on the menu's action that shows the text of the translation key.
std::string menu_action(const std::string& key) {
    return "const row = [...document.querySelectorAll('.live-list-menu .live-list-menu__action')]"
           ".find((b) => b.textContent === zxT(" +
           quoted(key) + ")); row.click(); return true";
}

const std::string kRailItems = "#category-list li[data-category-id]";

}  // namespace

TEST(CategoriesE2e, HideRenameAndReorderCategories) {
    test::FakeProvider provider;
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    sign_in(app, provider);

    // Hide "FR | Sport" (id 2) from its menu in the Live rail.
    open_view(app, "live");
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('" + kRailItems + "').length === 6", "main", 20s)) << app.log();
    ASSERT_TRUE(app.eval(right_click("#category-list li[data-category-id='2']")));
    ASSERT_TRUE(app.wait_for("document.querySelector('.live-list-menu')"));
    shoot(app, "categories-rail-menu");
    ASSERT_TRUE(app.eval(menu_action("cat_menu.hide")));
    ASSERT_TRUE(app.wait_for("!document.querySelector(\"#category-list li[data-category-id='2']\")")) << app.log();
    EXPECT_EQ(unordered(document_of(app)["live"]["2"]), unordered({{"hidden", true}, {"customName", ""}}));

    // The rail's hidden toggle shows it again, marked as hidden.
    ASSERT_TRUE(app.wait_for("!document.querySelector('.rail-toggle-hidden[data-scope=live]').hidden"));
    ASSERT_TRUE(app.eval("document.querySelector('.rail-toggle-hidden[data-scope=live]').click(); return true"));
    ASSERT_TRUE(app.wait_for(
        "document.querySelector(\"#category-list li[data-category-id='2']\")?.classList.contains('cat-hidden-temp')"));
    shoot(app, "categories-live-hidden-shown");
    ASSERT_TRUE(app.eval("document.querySelector('.rail-toggle-hidden[data-scope=live]').click(); return true"));

    // Rename "FR | Info" (id 4) in place in the settings; the Live rail follows.
    open_settings_section(app, "categories");
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('.settings-cat-row').length === 6")) << app.log();
    const std::string rename_row =
        "[...document.querySelectorAll('.settings-cat-row')].find((r) => "
        "r.dataset.categoryId === '4')";
    const auto rename_to = [&](const std::string& name) {
        return app.eval("const row = " + rename_row +
                        "; row.querySelector('.settings-cat-rename-btn').click();"
                        "const field = document.querySelector('.settings-cat-rename'); field.value = " +
                        quoted(name) +
                        "; field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' })); return true");
    };
    ASSERT_TRUE(rename_to("Actualités"));
    ASSERT_TRUE(app.wait_for(rename_row + "?.querySelector('.settings-cat-name').textContent === 'Actualités'"));
    EXPECT_EQ(unordered(document_of(app)["live"]["4"]), unordered({{"hidden", false}, {"customName", "Actualités"}}));
    shoot(app, "categories-settings-renamed");
    ASSERT_TRUE(
        app.wait_for("document.querySelector(\"#category-list li[data-category-id='4']\")"
                     ".textContent === 'Actualités'"));
    // Back to the provider's name: nothing is stored for the category any more.
    ASSERT_TRUE(rename_to("FR | Info"));
    ASSERT_TRUE(app.wait_for(rename_row + "?.querySelector('.settings-cat-name').textContent === 'FR | Info'"));
    EXPECT_FALSE(document_of(app)["live"].contains("4"));

    // Move the third category up: the saved order and the Live rail follow.
    ASSERT_TRUE(
        app.eval("document.querySelectorAll('.settings-cat-row')[2]"
                 ".querySelector('.settings-move-btn').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('.settings-cat-row')[1].dataset.categoryId === '3'"));
    EXPECT_EQ(document_of(app)["order"]["live"], json({"1", "3", "2", "4", "5", "6"}));
    shoot(app, "categories-settings-moved");
    open_view(app, "live");
    auto rail =
        app.eval("return [...document.querySelectorAll('" + kRailItems + "')].map((li) => li.dataset.categoryId)");
    ASSERT_TRUE(rail) << rail.error();
    EXPECT_EQ(*rail, json({"1", "3", "4", "5", "6"}));
    EXPECT_EQ(app.quit(0), 0);
}

TEST(CategoriesE2e, ListFromChannelMenuWithImportedIconAndAutoRename) {
    test::FakeProvider provider;
    // One category of channels named "FR| ..." for the automatic rename.
    provider.override_action("get_live_streams", [&provider](const test::TestRequest& req) {
        const std::string category = req.param("category_id");
        std::string body = provider.player_api_body("get_live_streams", category);
        if (category == kRenameCategory) {
            json list = json::array();
            const char* names[] = {"FR| TF1", "FR| France 2", "FR| Arte", "FR| M6", "FR| W9", "FR| C8"};
            int id = 900;
            for (const char* name : names) {
                list.push_back({{"stream_id", ++id},
                                {"name", name},
                                {"category_id", kRenameCategory},
                                {"stream_icon", ""},
                                {"epg_channel_id", nullptr},
                                {"tv_archive", 0}});
            }
            body = list.dump();
        }
        return test::TestResponse{.status = 200, .body = body, .content_type = "application/json"};
    });
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    sign_in(app, provider);

    // A new list from the first channel's menu holds that channel and heads the Live rail.
    open_view(app, "live");
    ASSERT_TRUE(app.wait_for("document.querySelector(\"" + kRailItems + "\")", "main", 20s)) << app.log();
    ASSERT_TRUE(app.eval("document.querySelector(\"#category-list li[data-category-id='1']\").click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelector('#view-live .channel-card')", "main", 20s)) << app.log();
    auto first = app.eval("return Number(document.querySelector('#view-live .channel-card').dataset.streamId)");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(app.eval(right_click("#view-live .channel-card")));
    ASSERT_TRUE(app.wait_for("document.querySelector('.live-list-menu')"));
    ASSERT_TRUE(app.eval("window.zxAnswers.push('Sport <b>direct</b>'); return true"));
    ASSERT_TRUE(app.eval(menu_action("live_menu.new_list")));
    // The name is typed into the page's own dialog; the click there closes the channel menu.
    ASSERT_TRUE(app.wait_for("document.querySelector(\"" + kRailItems + "\")?.textContent === '★ Sport <b>direct</b>'"))
        << app.log();
    shoot(app, "lists-channel-menu");
    json doc = document_of(app);
    ASSERT_EQ(doc["liveLists"].size(), 1u) << doc.dump();
    EXPECT_EQ(doc["liveLists"][0]["name"], "Sport <b>direct</b>");
    EXPECT_EQ(doc["liveLists"][0]["items"][0]["streamId"], *first);
    ASSERT_TRUE(app.eval("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelector(\"" + kRailItems + "\").textContent === '★ Sport <b>direct</b>'"))
        << app.log();

    // In the settings, the list gets an imported SVG icon; the store keeps it without its script.
    open_settings_section(app, "lists");
    ASSERT_TRUE(app.wait_for("document.querySelector('#live-lists-rows .live-list-row')"));
    ASSERT_TRUE(
        app.eval("document.querySelector('#live-lists-rows .live-list-row button[aria-label=\"' + "
                 "zxT('settings.live_list_action_icon') + '\"]').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelector('.icon-picker')"));
    shoot(app, "lists-icon-picker");
    ASSERT_TRUE(app.eval(R"JS(
window.zxAnswers.push("Ballon");
const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" onload="window.zxPwned = true">'
  + '<circle cx="12" cy="12" r="9" fill="orange"/><script>window.zxPwned = true</script></svg>';
const input = document.querySelector('.icon-picker__file');
const files = new DataTransfer();
files.items.add(new File([svg], 'ballon.svg', { type: 'image/svg+xml' }));
input.files = files.files;
input.dispatchEvent(new Event('change'));
return true;
)JS"));
    ASSERT_TRUE(app.wait_for("document.querySelector('.icon-picker__custom .icon-picker__cell[title=Ballon]')"))
        << app.log();
    shoot(app, "lists-icon-imported");
    ASSERT_TRUE(app.eval(
        "document.querySelector('.icon-picker__custom .icon-picker__cell[title=Ballon]').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelector('#live-lists-rows .live-list-row__icon .icon-folder-custom svg')"))
        << app.log();
    doc = document_of(app);
    auto icons = app.eval("return await window.__ZEPHYRIX__.invoke('custom_icon_list')");
    ASSERT_TRUE(icons) << icons.error();
    ASSERT_EQ(icons->size(), 1u);
    EXPECT_EQ(doc["liveLists"][0]["icon"], "user:" + (*icons)[0]["id"].get<std::string>());
    const std::string stored = (*icons)[0]["svg"];
    EXPECT_EQ(stored.find("onload"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("script"), std::string::npos) << stored;
    auto name = app.eval("return document.querySelector('#live-lists-rows .live-list-row__name').textContent");
    EXPECT_EQ(*name, "Sport <b>direct</b>");
    EXPECT_EQ(*app.eval("return window.zxPwned === undefined && !document.querySelector('#live-lists-rows b')"),
              json(true));
    shoot(app, "lists-settings");

    // Automatic rename of the category of "FR| " channels: the rule is stored and the Live grid
    // shows the names without it.
    open_settings_section(app, "categories");
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('.settings-cat-row').length === 6"));
    ASSERT_TRUE(app.eval("[...document.querySelectorAll('.settings-cat-row')].find((r) => r.dataset.categoryId === " +
                         quoted(kRenameCategory) + ").querySelector('.settings-cat-name').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('.settings-stream-row').length === 6", "main", 20s))
        << app.log();
    ASSERT_TRUE(
        app.eval("window.zxAnswers.push(true); document.querySelector('.settings-auto-rename').click(); "
                 "return true"));
    ASSERT_TRUE(
        app.wait_for("document.querySelector('.settings-auto-rename')?.textContent === "
                     "zxT('cat_modal.action_auto_rename_count', { count: 1 })"))
        << app.log();
    auto asked = app.eval(
        "return window.zxAsked.at(-1).text.split('\\n').includes("
        "zxT('renameit.preview_prefix', { affix: 'FR| ', count: 6 }))");
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(*asked, json(true));
    EXPECT_EQ(unordered(document_of(app)["liveRenameRules"][kRenameCategory]),
              unordered(json::array({{{"affix", "FR| "}, {"type", "prefix"}}})));
    shoot(app, "categories-auto-rename");
    open_view(app, "live");
    ASSERT_TRUE(app.eval("document.querySelector(\"#category-list li[data-category-id='" +
                         std::string(kRenameCategory) + "']\").click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelector('#view-live .channel-card .channel-name')?.textContent === 'TF1'",
                             "main", 20s))
        << app.log();
    shoot(app, "categories-live-renamed");
    EXPECT_EQ(app.quit(0), 0);
}
