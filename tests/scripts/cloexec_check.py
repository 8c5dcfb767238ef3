#!/usr/bin/env python3
"""Keeps every descriptor the program opens close-on-exec from its creation.

A descriptor opened without close-on-exec is inherited by every child started while it is open
(the web process of a new window, ffmpeg, a tool of the updater) and stays open in it for as long
as the child runs: a log or a state file the child can then read, a port that stays taken after
the program closed it. The stream classes of the C++ library open their files without the flag;
`fopen` needs "e" in its mode; `open`, `socket` and `pipe2` need their CLOEXEC flag; `pipe`,
`accept`, `dup`, `dup2` and `mkstemp` have no way to ask for it. Prints every such call in src/ and
exits 1 when there is one.

Usage: cloexec_check.py [repository root].
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])

STREAMS = re.compile(r"\bstd\s*::\s*(?:basic_)?(?:i|o)?fstream\b")
NEVER = re.compile(r"(?<![\w.>:])(?:::\s*)?(pipe|accept|dup|dup2|mkstemp)\s*\(")
FOPEN = re.compile(r"(?<![\w.>])(?:std\s*::\s*|::\s*)?fopen\s*\(")
# A call of open(2) or socket(2): recognised by the flags it is given.
OPEN = re.compile(r"(?<![\w.>])(?:::\s*)?open\s*\(")
SOCKET = re.compile(r"(?<![\w.>])(?:::\s*)?socket\s*\(")
PIPE2 = re.compile(r"(?<![\w.>])(?:::\s*)?pipe2\s*\(")


def without_comments(text: str) -> str:
    """The text without comments, string literals and line breaks kept."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"', re.DOTALL)

    def keep_strings(m: re.Match) -> str:
        whole = m.group(0)
        return whole if whole.startswith('"') or whole.startswith("R") else "\n" * whole.count("\n")

    return pattern.sub(keep_strings, text)


def statement(code: str, start: int) -> str:
    end = code.find(";", start)
    return code[start : end if end >= 0 else len(code)]


def main() -> int:
    problems = []
    for path in sorted((ROOT / "src").rglob("*")):
        if path.suffix not in {".h", ".cpp"} or not path.is_file():
            continue
        rel = path.relative_to(ROOT).as_posix()
        code = without_comments(path.read_text(encoding="utf-8", errors="replace"))

        def report(at: int, why: str) -> None:
            line = code.count("\n", 0, at) + 1
            problems.append(f"{rel}:{line}: {why}: {statement(code, at).strip()[:120]}")

        for m in STREAMS.finditer(code):
            report(m.start(), "stream class opens without close-on-exec (util/input_file.h)")
        for m in NEVER.finditer(code):
            report(m.start(), f"{m.group(1)} cannot ask for close-on-exec")
        for m in FOPEN.finditer(code):
            mode = re.search(r',\s*"([^"]*)"', statement(code, m.start()))
            if not mode or "e" not in mode.group(1):
                report(m.start(), 'fopen without "e" in its mode')
        for pattern, needs, flag in ((OPEN, "O_", "O_CLOEXEC"), (SOCKET, "SOCK_", "SOCK_CLOEXEC"), (PIPE2, "", "O_CLOEXEC")):
            for m in pattern.finditer(code):
                text = statement(code, m.start())
                if needs in text and flag not in text:
                    report(m.start(), f"without {flag}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
