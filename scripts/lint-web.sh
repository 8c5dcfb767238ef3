#!/usr/bin/env bash
# The front end's lint (eslint.config.js): the page modules, the page tests and the lint's own
# files, with no warning allowed. Run by `make test` beside the format check; a missing eslint
# (no `npm ci` yet) skips it with exit code 77.
set -euo pipefail
cd "$(dirname "$0")/.."
eslint=node_modules/.bin/eslint
if [ ! -x "$eslint" ]; then
  echo "eslint is not installed (run npm ci): the front end is not linted"
  exit 77
fi
exec "$eslint" --max-warnings 0 --format ./scripts/eslint-formatter.js .
