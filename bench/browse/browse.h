#pragma once
// The browsing benchmark's figures, each measured in the signed-in program.

#include "e2e/e2e_app.h"
#include "fakes/fake_provider.h"

// Signs in through the welcome form; true once the application is entered.
bool browse_sign_in(zx::e2e::E2eApp& app, const zx::test::FakeProvider& provider);

// Returns once the sign-in's loading has drawn the Films and Series grids and the provider has then
// received no request for two seconds (at most two minutes in all).
void wait_for_quiet_provider(zx::e2e::E2eApp& app, const zx::test::FakeProvider& provider);

// Live: from the click on a channel card of the first category to the channel's first frame.
zx::Result<double> measure_click_to_frame(zx::e2e::E2eApp& app);
