#!/usr/bin/env python3
"""Holds the code under src/ to the layer list of docs/ARCHITECTURE.md.

The list is the numbered items of the section "## Layers" that start with one or more
backticked folders (`src/util`, `src/player/chrome`). A file belongs to the longest listed
folder that holds it. A folder may include the headers of its own folder and of the folders of
lower layers; the same holds for the libraries a CMake list links. Every folder under src/ that
holds a file must be listed.

Usage: layers_check.py [repository root]. Prints every breach and exits 1 when there is one.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
SOURCE_SUFFIXES = {".h", ".cpp", ".in"}


def read_layers(doc: pathlib.Path) -> dict[str, int]:
    # An item may go on over indented lines: its folders are read from the item's whole text.
    items: list[str] = []
    in_section = continuing = False
    for line in doc.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            in_section = line.strip() == "## Layers"
            continue
        if not in_section:
            continue
        if re.match(r"^\d+\.\s", line):
            items.append(line)
            continuing = True
        elif continuing and line.startswith(" ") and line.strip():
            items[-1] += " " + line.strip()
        else:
            continuing = False
    layers: dict[str, int] = {}
    for text in items:
        item = re.match(r"^(\d+)\.\s+((?:`src/[a-z0-9_/]+`(?:,\s*|\s+and\s+)?)+)", text)
        if not item:
            continue
        for folder in re.findall(r"`src/([a-z0-9_/]+)`", item.group(2)):
            layers[folder.rstrip("/")] = int(item.group(1))
    return layers


def folder_of(path: str, layers: dict[str, int]) -> str | None:
    """The longest listed folder that holds `path` (relative to src/)."""
    parts = path.split("/")
    for n in range(len(parts), 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in layers:
            return candidate
    return None


def allowed(user: str, used: str, layers: dict[str, int]) -> bool:
    return used == user or layers[used] < layers[user]


def strip_cmake_comments(text: str) -> str:
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def main() -> int:
    src = ROOT / "src"
    layers = read_layers(ROOT / "docs" / "ARCHITECTURE.md")
    problems: list[str] = []
    if not layers:
        print("docs/ARCHITECTURE.md: no layer list found under \"## Layers\"")
        return 1

    for path in sorted(p for p in src.rglob("*") if p.is_file()):
        rel = path.relative_to(src).as_posix()
        if "/" not in rel:
            problems.append(f"src/{rel}: a file outside every folder")
            continue
        if folder_of(rel, layers) is None:
            problems.append(f"src/{rel}: its folder is not in the layer list of docs/ARCHITECTURE.md")

    # Libraries: each belongs to the folder whose CMake list defines it.
    lists = sorted(src.rglob("CMakeLists.txt"))
    owner: dict[str, str] = {}
    for cmake in lists:
        folder = folder_of(cmake.parent.relative_to(src).as_posix(), layers)
        if folder is None:
            continue
        text = strip_cmake_comments(cmake.read_text(encoding="utf-8"))
        for name in re.findall(r"\b(?:zx_library|add_library|add_executable)\(\s*([A-Za-z0-9_.-]+)", text):
            owner[name] = folder

    for cmake in lists:
        folder = folder_of(cmake.parent.relative_to(src).as_posix(), layers)
        if folder is None:
            continue
        text = strip_cmake_comments(cmake.read_text(encoding="utf-8"))
        links: list[tuple[str, str]] = []
        for call in re.finditer(r"\bzx_library\(([^)]*)\)", text):
            words = call.group(1).split()
            if "LIBS" in words:
                links += [(words[0], w) for w in words[words.index("LIBS") + 1 :]]
        for call in re.finditer(r"\btarget_link_libraries\(([^)]*)\)", text):
            words = call.group(1).split()
            links += [(words[0], w) for w in words[1:] if w not in ("PUBLIC", "PRIVATE", "INTERFACE")]
        for target, lib in links:
            user = owner.get(target)
            used = owner.get(lib)
            if user is None:
                problems.append(f"{cmake.relative_to(ROOT)}: links {target}, which is defined in another folder")
            elif used is not None and not allowed(user, used, layers):
                problems.append(
                    f"{cmake.relative_to(ROOT)}: {target} (src/{user}, layer {layers[user]}) links {lib} "
                    f"(src/{used}, layer {layers[used]})"
                )

    include = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+/[^"]+)"', re.M)
    for path in sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES):
        rel = path.relative_to(src).as_posix()
        user = folder_of(rel, layers)
        if user is None:
            continue
        for target in include.findall(path.read_text(encoding="utf-8")):
            used = folder_of(target, layers)
            if used is None:
                problems.append(f"src/{rel}: includes \"{target}\", which is in no listed folder")
            elif not allowed(user, used, layers):
                problems.append(
                    f"src/{rel}: includes \"{target}\" (src/{used}, layer {layers[used]}) from layer {layers[user]}"
                )

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
