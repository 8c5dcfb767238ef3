// Settings › DVR › "Add a schedule" as a user sees it: every control of the dialog and its Save
// button inside the dialog and on screen, none over another, at the window's default size and at
// 1024×700, with the plain form and with its longest form (repeated on chosen days). The other
// end-to-end tests fill this form by script, which no layout fault would stop.

#include <gtest/gtest.h>

#include "e2e/e2e_app.h"
#include "e2e/provider_login.h"
#include "fakes/fake_provider.h"

using namespace zx::e2e;
using zx::json;

namespace {

// The rectangles of the dialog's visible labels and controls and of its two buttons, each checked
// against the dialog's card, the window, every other one, and its row's label (the controls of a
// row stand beside its label). Gives the faults found, or [].
constexpr const char* kLayoutFaults = R"JS(
const card = document.querySelector('#add-scheduled-modal .modal-card').getBoundingClientRect();
const parts = [...document.querySelectorAll(
  '#form-add-scheduled .form-label, #form-add-scheduled select, #form-add-scheduled input, ' +
  '#form-add-scheduled .add-scheduled-radio, #add-scheduled-recurrence-days button, ' +
  '#btn-add-scheduled-cancel, #btn-add-scheduled-submit')]
  .filter((el) => el.getClientRects().length > 0)
  // A radio or check box is drawn inside its own label, which is checked instead.
  .filter((el) => !(el.type === 'radio' || el.type === 'checkbox') )
  // The engine's date field only holds the value of the text field in front of it, out of sight.
  .filter((el) => !el.classList.contains('local-datetime-holder'))
  .map((el) => ({ name: el.id || el.dataset.day && `day ${el.dataset.day}` || el.className || el.tagName,
                  el, r: el.getBoundingClientRect() }));
const faults = [];
if (!parts.some((p) => p.el.id === 'btn-add-scheduled-submit')) faults.push('no Save button');
const inside = (r, box) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 &&
  r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
const view = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
for (const p of parts) {
  if (p.r.width < 1 || p.r.height < 1) faults.push(`${p.name} has no size`);
  if (!inside(p.r, card)) faults.push(`${p.name} outside the dialog`);
  if (!inside(p.r, view)) faults.push(`${p.name} outside the window`);
}
// Each row: its label in the first column, its controls beside it.
for (const row of document.querySelectorAll('#form-add-scheduled .form-field')) {
  if (row.getClientRects().length === 0) continue;
  const label = row.querySelector('.form-label').getBoundingClientRect();
  for (const p of parts)
    if (row.contains(p.el) && !p.el.classList.contains('form-label') && p.r.left < label.right - 0.5)
      faults.push(`${p.name} under its label`);
}
for (let i = 0; i < parts.length; i += 1)
  for (let j = i + 1; j < parts.length; j += 1) {
    const a = parts[i], b = parts[j];
    if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
    const x = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
    const y = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
    if (x > 0.5 && y > 0.5) faults.push(`${a.name} over ${b.name}`);
  }
return { faults, size: [window.innerWidth, window.innerHeight], parts: parts.length };
)JS";

}  // namespace

TEST(ScheduleDialogE2e, ControlsAndSaveLieInsideTheDialogWithoutOverlapping) {
    zx::test::FakeProvider provider({.size = {.live_channels = 6}});
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();

    ASSERT_TRUE(app.eval("document.getElementById('btn-app-settings').click(); return true"));
    ASSERT_TRUE(
        app.eval("(await import('/settings/settings-nav.js')).selectSettingsSection('recordings'); return true"));
    ASSERT_TRUE(app.wait_for("!document.querySelector('.settings-section[data-section=recordings]').hidden"));
    // The account's sign-in dialog, offered once the user is in, would cover the page.
    (void)app.close_sign_in_dialog();

    struct Size {
        const char* name;
        int width, height;  // 0: as the window opens
    };
    for (const Size size : {Size{"default", 0, 0}, Size{"1024x700", 1024, 700}}) {
        if (size.width > 0) {
            ASSERT_EQ(app.xdotool({"search", "--name", "^Zephyrix Desktop$", "windowsize", "%@",
                                   std::to_string(size.width), std::to_string(size.height)}),
                      0);
            ASSERT_TRUE(app.wait_for("window.innerWidth === " + std::to_string(size.width) +
                                     " && window.innerHeight === " + std::to_string(size.height)))
                << *app.eval("return [window.innerWidth, window.innerHeight]");
        }
        ASSERT_TRUE(app.eval("document.getElementById('btn-add-scheduled-toggle').click(); return true"));
        ASSERT_TRUE(app.wait_for("!document.getElementById('add-scheduled-modal').hidden"));
        for (const bool longest : {false, true}) {
            const std::string name = std::string(size.name) + (longest ? " repeated on days" : " plain");
            if (longest) {
                ASSERT_TRUE(app.eval(R"JS(
const repeat = document.getElementById('add-scheduled-recurrence-toggle');
repeat.checked = true;
repeat.dispatchEvent(new Event('change'));
const mode = document.getElementById('add-scheduled-recurrence-mode');
mode.value = 'weekly';
mode.dispatchEvent(new Event('change'));
return true;
)JS"));
                ASSERT_TRUE(app.wait_for("!document.getElementById('add-scheduled-row-recurrence-days').hidden"));
            }
            auto layout = app.eval(kLayoutFaults);
            ASSERT_TRUE(layout) << layout.error();
            EXPECT_EQ((*layout)["faults"], json::array()) << name << ": " << layout->dump();
            EXPECT_GE((*layout)["parts"].get<int>(), 12) << name << ": " << layout->dump();
            auto shot = app.screen_capture(std::string("schedule-dialog-") + size.name + (longest ? "-days" : ""));
            EXPECT_TRUE(shot) << shot.error();
        }
        ASSERT_TRUE(app.eval("document.getElementById('btn-add-scheduled-cancel').click(); return true"));
        ASSERT_TRUE(app.wait_for("document.getElementById('add-scheduled-modal').hidden"));
    }
    EXPECT_EQ(app.quit(0), 0);
}
