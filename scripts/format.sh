#!/usr/bin/env bash
# The project's formatting: every tracked C++ file through clang-format (.clang-format) and every
# front-end script and style sheet through prettier (.prettierrc.json, from package.json's
# devDependencies). The HTML pages and fragments are left as written: prettier would split their
# inline elements across lines.
#   scripts/format.sh          rewrites the files
#   scripts/format.sh --check  changes nothing; fails on any file that differs (run by `make test`)
# With --check, a missing prettier (no `npm ci` yet) skips the front-end half with exit code 77.
set -euo pipefail
cd "$(dirname "$0")/.."

part=${2:-all}
cxx_files() { git ls-files -z -- '*.cpp' '*.h'; }
web_files() { git ls-files -z -- 'web/*.js' 'web/*.mjs' 'web/*.css' 'phone/*.js' 'phone/*.css' 'tests/web/*.js' 'tests/web/*.mjs' 'tests/e2e/*.mjs' 'bench/*.mjs' 'eslint.config.js' 'scripts/*.js'; }
prettier=node_modules/.bin/prettier

if [ "${1:-}" = "--check" ]; then
  status=0
  if [ "$part" = all ] || [ "$part" = cxx ]; then
    cxx_files | xargs -0 clang-format --dry-run -Werror || status=1
  fi
  if [ "$part" = all ] || [ "$part" = web ]; then
    if [ ! -x "$prettier" ]; then
      echo "prettier is not installed (run npm ci): the front-end files are not checked"
      exit 77
    fi
    web_files | xargs -0 "$prettier" --check --log-level warn || status=1
  fi
  [ "$status" -eq 0 ] || echo "Formatting differs: scripts/format.sh rewrites the files."
  exit $status
fi

cxx_files | xargs -0 clang-format -i
web_files | xargs -0 "$prettier" --write --log-level warn
