// The guide match of live channels in the real program, against two fake providers whose guides
// disagree with their catalogues as real ones do: a channel that finds no guide channel shows the
// warning badge; its dialog finds the right guide channel by a search; the choice gives the channel
// its guide, is still there after the program starts again, and stays with its provider (the other
// provider's channel with the same stream id keeps its badge). A screenshot of the dialog is left
// in build/e2e-artifacts/guide-mapping-dialog.png.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "e2e/e2e_app.h"
#include "fakes/fake_provider.h"
#include "support/temp_dir.h"

using namespace zx;
using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

// "FR | Arte" (arte.fr) in the catalogue, "ARTE" (arte.de) in the guide: neither id nor name match.
constexpr int kRenamed = 7;
constexpr int kSameId = 2;  // France 2: the same id on both sides

std::string submit_login(const std::string& server) {
    return "const set = (id, v) => { document.getElementById(id).value = v; };"
           "set('xt-server', " +
           json(server).dump() +
           "); set('xt-username', 'demo'); set('xt-password', 'demo');"
           "document.getElementById('xtream-form').requestSubmit(); return true";
}

constexpr const char* kWelcomeShown =
    "!document.getElementById('view-welcome').hidden && !document.getElementById('zephyrix-preboot')";
constexpr const char* kLoggedIn = "(await import('./lib/app-state.js')).state.credentials?.server";

// The Guide page showing the category of each of the two channels: the guide channel its row's
// programmes come from, and its badge. Gives {stream id: [guide id, badge class or null]}; the rows
// are kept in window.__rows for a click.
constexpr const char* kShowChannels = R"JS(
const { state } = await import('./lib/app-state.js');
const guide = await import('./guide/guide-view-controller.js');
const { guideState, ensureXmltvLoaded } = await import('./guide/guide-state.js');
const confidence = await import('./guide/epg-confidence.js');
const invoke = window.__ZEPHYRIX__.invoke;
const wait = async (ok) => {
  for (const end = Date.now() + WAIT_MS; Date.now() < end && !ok();) await new Promise((r) => setTimeout(r, 50));
};
if (document.getElementById('view-guide').hidden) document.querySelector('.nav-btn[data-route=guide]').click();
await wait(() => guideState.instance && guideState.currentCatId !== null);
await ensureXmltvLoaded();
let streams = await invoke('xtream_get_live_streams', { creds: state.credentials, categoryId: null });
if (typeof streams === 'string') streams = JSON.parse(streams);
const out = {};
window.__rows = {};
for (const id of [2, 7]) {
  const catId = String(streams.find((s) => Number(s.stream_id) === id).category_id);
  await confidence.loadEpgConfidence([]);
  await guide.selectGuideCategory(catId);
  const index = guideState.streamsByCat.get(catId).findIndex((s) => Number(s.stream_id) === id);
  const scroller = document.querySelector('#guide-container .guide-scroll');
  scroller.scrollTop = Math.max(0, (index - 1) * 64);
  scroller.dispatchEvent(new Event('scroll'));
  const row = () => document.querySelector(`#guide-container .guide-row[data-index="${index}"]`);
  await wait(() => confidence.getConfidenceForStream(id) && row());
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const block = row().querySelector('.guide-block');
  const badge = row().querySelector('.epg-confidence-badge');
  window.__rows[id] = row();
  out[id] = [block ? block.guideProgram.channelId : null, badge ? badge.className : null];
}
return out;
)JS";

json channels(E2eApp& app) {
    // The page's own waits lengthen with the harness's.
    std::string script = kShowChannels;
    script.replace(script.find("WAIT_MS"), 7, std::to_string(patience(60s).count()));
    auto shown = app.eval(script, "main", 120s);
    EXPECT_TRUE(shown) << shown.error() << "\n" << app.log();
    return shown ? *shown : json::object();
}

std::string key(int id) { return std::to_string(id); }

}  // namespace

TEST(GuideMappingE2e, ABadgedChannelIsMappedByHandAndKeepsItsGuidePerProvider) {
    test::FakeProvider first;
    test::FakeProvider second;
    auto app = E2eApp::start();
    ASSERT_TRUE(app) << app.error();
    auto& a = **app;

    ASSERT_TRUE(a.wait_for(kWelcomeShown)) << a.log();
    ASSERT_TRUE(a.eval(submit_login(first.server())));
    ASSERT_TRUE(a.wait_for(kLoggedIn, "main", 20s)) << a.log();

    auto shown = channels(a);
    ASSERT_TRUE(shown.contains(key(kRenamed))) << shown.dump();
    EXPECT_EQ(shown[key(kRenamed)], json::parse(R"(["arte.fr","epg-confidence-badge epg-confidence-badge--danger"])"));
    EXPECT_EQ(shown[key(kSameId)], json::parse(R"(["france2.fr",null])"));

    // The sign-in dialog, offered once the user is past the first-run wizard, is closed before the
    // keyboard is used: opened while the search is typed, it would take the keys.
    ASSERT_TRUE(a.wait_for("!document.getElementById('wizard-modal').hidden")) << a.log();
    ASSERT_TRUE(a.eval("document.getElementById('btn-wizard-skip').click(); return true"));
    auto closed = a.close_sign_in_dialog();
    ASSERT_TRUE(closed) << closed.error() << a.log();

    // The badge opens the dialog on its channel, searching for its name; typing the guide's
    // spelling narrows the search.
    ASSERT_TRUE(a.eval("window.__rows[7].querySelector('.epg-confidence-badge').click(); return true"));
    ASSERT_TRUE(
        a.wait_for("!document.getElementById('epg-mapping-modal').hidden && "
                   "document.getElementById('epg-mapping-results').childElementCount > 0"));
    auto current = a.eval("return document.getElementById('epg-mapping-current').textContent");
    ASSERT_TRUE(current);
    EXPECT_EQ(*current, "Channel: “FR | Arte” — current EPG: arte.fr");  // the web view's language
    // The keys go to the window that holds the keyboard: the page's own, on its search field.
    EXPECT_TRUE(a.wait_for("document.hasFocus() && document.activeElement?.id === 'epg-mapping-search'"));
    EXPECT_EQ(a.xdotool({"type", "--delay", "40", "arte"}), 0);
    ASSERT_TRUE(a.wait_for("document.querySelector('.epg-mapping-candidate')?.dataset.channelId === 'arte.de'"))
        << *a.eval("return document.getElementById('epg-mapping-results').textContent");
    ASSERT_TRUE(
        a.eval("document.querySelector('.epg-mapping-candidate[data-channel-id=\"arte.de\"]').click();"
               "return true"));
    EXPECT_TRUE(a.wait_for("!document.getElementById('btn-epg-mapping-apply').disabled"));
    auto shot = a.screenshot("guide-mapping-dialog");
    EXPECT_TRUE(shot) << shot.error();
    ASSERT_TRUE(
        a.eval("window.__applied = null; document.addEventListener('epg-mapping:applied',"
               "(e) => { window.__applied = e.detail; }, { once: true });"
               "document.getElementById('btn-epg-mapping-apply').click(); return true"));
    ASSERT_TRUE(a.wait_for("window.__applied !== null && document.getElementById('epg-mapping-modal').hidden"));
    EXPECT_EQ(*a.eval("return [window.__applied.streamId, window.__applied.channelId]"),
              json::parse(R"([7,"arte.de"])"));

    // The choice is kept under the key that names this server's guide database.
    auto stored = a.eval("return await window.__ZEPHYRIX__.invoke('storage_list', {prefix: 'epg_override.'})");
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(stored->size(), 1u) << stored->dump();
    const std::string stored_key = (*stored)[0][0];
    std::string database;
    for (const auto& entry : std::filesystem::directory_iterator(a.data_dir() / "epg-db"))
        if (entry.path().extension() == ".sqlite") database = entry.path().stem().string();
    EXPECT_EQ(stored_key, "epg_override." + database + ".7");
    EXPECT_EQ((*stored)[0][1], "arte.de");

    // The Guide's row now reads the guide's channel: no badge, and its programmes.
    shown = channels(a);
    EXPECT_EQ(shown[key(kRenamed)], json::parse(R"(["arte.de",null])"));
    auto guide = a.eval(
        "const g = await window.__ZEPHYRIX__.invoke('xtream_epg_for_channels', {channelIds: ['arte.de']});"
        "return (g['arte.de'] ?? []).length");
    ASSERT_TRUE(guide) << guide.error();
    EXPECT_GT(guide->get<int>(), 0);

    // Started again: the choice is still there.
    wait_until([&] { return test::read_file(a.data_dir() / "settings.json").find("arte.de") != std::string::npos; },
               5s);
    ASSERT_EQ(a.quit(0), 0);
    auto again = a.start_again();
    ASSERT_TRUE(again) << again.error();
    // The saved login signs in again by itself.
    ASSERT_TRUE(a.wait_for("(" + std::string(kLoggedIn) + ") === " + json(first.server()).dump(), "main", 20s))
        << a.log();
    shown = channels(a);
    EXPECT_EQ(shown[key(kRenamed)], json::parse(R"(["arte.de",null])"));

    // Another provider with the same stream ids: its channel keeps its own guide id and badge.
    // The saved login is forgotten first, so that the page comes back to the welcome form.
    ASSERT_TRUE(
        a.eval("await window.__ZEPHYRIX__.invoke('xtream_creds_clear'); window.zxOldPage = true;"
               " location.reload(); return true"));
    ASSERT_TRUE(a.wait_for(std::string("!window.zxOldPage && ") + kWelcomeShown, "main", 20s)) << a.log();
    ASSERT_TRUE(a.eval(submit_login(second.server())));
    ASSERT_TRUE(a.wait_for("(" + std::string(kLoggedIn) + ") === " + json(second.server()).dump(), "main", 20s))
        << a.log();
    shown = channels(a);
    EXPECT_EQ(shown[key(kRenamed)], json::parse(R"(["arte.fr","epg-confidence-badge epg-confidence-badge--danger"])"));
    EXPECT_EQ(a.quit(0), 0);
}
