#!/usr/bin/env python3
"""Keeps JSON parsing in src/util, where every reader carries the depth limit.

The library's own entry points (`json::parse`, `sax_parse`, under any of the program's JSON
type names) build values with no limit on nesting: a document nested deep enough crashes the
program. Code outside src/util reads JSON through `parse_json`, `parse_json_strict`,
`json_sax_read` or the state-file reader instead. Prints every call found elsewhere and exits 1
when there is one.

Usage: json_readers_check.py [repository root].
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])

# `json::parse(`, `nlohmann::ordered_json::parse (`, `SortedJson::sax_parse(`, a bare `sax_parse(`.
CALL = re.compile(r"\b\w*json\w*\s*::\s*(?:sax_)?parse\s*\(|\bsax_parse\s*\(", re.IGNORECASE)

# Files that still call the library directly, each with its reason (none today).
ALLOWED: set[str] = set()


def code_only(text: str) -> str:
    """The text without comments and string literals, line breaks kept."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"', re.DOTALL)
    return pattern.sub(lambda m: "\n" * m.group(0).count("\n"), text)


def main() -> int:
    problems = []
    for path in sorted((ROOT / "src").rglob("*")):
        if path.suffix not in {".h", ".cpp"} or not path.is_file():
            continue
        rel = path.relative_to(ROOT).as_posix()
        if rel.startswith("src/util/") or rel in ALLOWED:
            continue
        code = code_only(path.read_text(encoding="utf-8", errors="replace"))
        for number, line in enumerate(code.splitlines(), 1):
            if CALL.search(line):
                problems.append(f"{rel}:{number}: parses JSON without the depth limit: {line.strip()}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
