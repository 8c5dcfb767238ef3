#!/usr/bin/env bash
# The test environment's keyring answers without a prompt: a stored secret reads back.
set -euo pipefail
# Outside scripts/run-tests.sh there is no throw-away keyring to check: skip rather than touch
# the user's own.
[ -n "${ZX_TEST_SANDBOX:-}" ] || exit 77
value="zx-$$-$RANDOM"
printf '%s' "$value" | timeout 10 secret-tool store --label="zephyrix test" service zx-keyring-check entry probe
got=$(timeout 10 secret-tool lookup service zx-keyring-check entry probe)
timeout 10 secret-tool clear service zx-keyring-check entry probe
[ "$got" = "$value" ]
