#!/usr/bin/env python3
"""Checks that every library folder includes only from the folders LAYERS allows.

Usage: check-layers.py [--root DIR] [--links FILE]

Reads DIR/LAYERS (DIR defaults to the repository holding this script), then every
source and header under DIR outside the folders that are not libraries, and prints
"file:line: include ..." for each project header included from a folder the
including library may not use. With --links, also checks the file the build
writes with the project libraries each library links. Exits with 1 when anything
is wrong.
"""

import argparse
import os
import re
import sys
from pathlib import Path, PurePosixPath

# Folders that are not libraries: they may include anything.
EXEMPT_FOLDERS = {"tests", "bench", "cmake", "scripts"}
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp"}
# Qt Designer forms name the headers of their custom widgets, which the generated
# ui_*.h includes.
FORM_SUFFIX = ".ui"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
FORM_HEADER = re.compile(r"<header[^>]*>\s*([^<\s]+)\s*</header>")


class Layers:
    """The folders of a LAYERS file with the folders each may include from."""

    def __init__(self):
        self.allowed = {}  # folder -> set of folders it may use
        self.errors = []

    @staticmethod
    def parse(path, ordered):
        """Reads a LAYERS-format file. With ordered, a folder may only use folders
        listed on earlier lines."""
        layers = Layers()
        for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            where = f"{path}:{number}"
            folder, colon, rest = line.partition(":")
            folder = folder.strip().strip("/")
            if not colon or not folder or " " in folder:
                layers.errors.append(f'{where}: expected "<folder>: <folders...>", got "{raw}"')
                continue
            if folder in layers.allowed:
                layers.errors.append(f"{where}: '{folder}' is listed twice")
                continue
            uses = {used.strip("/") for used in rest.split()}
            if ordered:
                for used in sorted(uses - {folder}):
                    if used not in layers.allowed:
                        layers.errors.append(
                            f"{where}: '{folder}' uses '{used}', which is not listed on an earlier line"
                        )
            layers.allowed[folder] = uses
        return layers

    def owner(self, path):
        """The longest listed folder that contains the relative path, or None."""
        parents = PurePosixPath(path).parents
        for parent in parents:
            if str(parent) in self.allowed:
                return str(parent)
        return None

    def may_use(self, folder, used):
        return used == folder or used in self.allowed.get(folder, ())


def project_folders(root, layers):
    """Top-level names an include must start with to name a project header."""
    names = {entry.name for entry in root.iterdir() if entry.is_dir() and not entry.name.startswith(".")}
    names.update(folder.split("/", 1)[0] for folder in layers.allowed)
    return names


def is_skipped_folder(name):
    return name.startswith(".") or name == "build" or name.startswith("build-")


def library_files(root):
    """Relative paths of the sources, headers and forms outside the exempt folders."""
    for top in sorted(root.iterdir()):
        if not top.is_dir() or is_skipped_folder(top.name) or top.name in EXEMPT_FOLDERS:
            continue
        for directory, subdirectories, files in os.walk(top):
            subdirectories[:] = sorted(d for d in subdirectories if not d.startswith("."))
            for name in sorted(files):
                suffix = Path(name).suffix
                if suffix in SOURCE_SUFFIXES or suffix == FORM_SUFFIX:
                    yield Path(directory, name).relative_to(root).as_posix()


def includes(path):
    """(line number, included path) for each include of a source or form."""
    is_form = path.suffix == FORM_SUFFIX
    with open(path, encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            if is_form:
                for match in FORM_HEADER.finditer(line):
                    yield number, match.group(1)
            else:
                match = INCLUDE.match(line)
                if match:
                    yield number, match.group(2)


def check_includes(root, layers):
    problems = []
    projects = project_folders(root, layers)
    unlisted = set()
    for relative in library_files(root):
        folder = layers.owner(relative)
        if folder is None:
            top = relative.split("/", 1)[0]
            if top not in unlisted:
                unlisted.add(top)
                problems.append(f"{relative}: folder '{top}' has sources but no line in LAYERS")
            continue
        for number, included in includes(root / relative):
            if "/" not in included or included.split("/", 1)[0] not in projects:
                continue
            used = layers.owner(included)
            if used is None:
                problems.append(
                    f'{relative}:{number}: includes "{included}": '
                    f"'{PurePosixPath(included).parent}' is not a library folder"
                )
            elif not layers.may_use(folder, used):
                problems.append(
                    f'{relative}:{number}: includes "{included}": '
                    f"'{folder}' may not use '{used}' (see LAYERS)"
                )
    return problems


def check_links(links_path, layers):
    """Each library may link only the project libraries its LAYERS line allows."""
    links = Layers.parse(links_path, ordered=False)
    problems = list(links.errors)
    for folder, linked in sorted(links.allowed.items()):
        if folder not in layers.allowed:
            problems.append(f"{links_path}: the library in '{folder}' has no line in LAYERS")
            continue
        for used in sorted(linked):
            if not layers.may_use(folder, used):
                problems.append(
                    f"{links_path}: the library in '{folder}' links the one in '{used}', "
                    f"which its LAYERS line does not allow"
                )
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parent.parent)
    parser.add_argument("--links", type=Path, help="the link file the build writes")
    arguments = parser.parse_args()

    root = arguments.root.resolve()
    layers_path = root / "LAYERS"
    if not layers_path.is_file():
        print(f"{layers_path}: missing", file=sys.stderr)
        return 1
    layers = Layers.parse(layers_path, ordered=True)
    problems = list(layers.errors)
    problems += check_includes(root, layers)
    if arguments.links:
        problems += check_links(arguments.links, layers)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} layer violation(s)", file=sys.stderr)
        return 1
    print("layers: every library includes only from the folders LAYERS allows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
