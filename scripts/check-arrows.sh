#!/usr/bin/env bash
# Checks the arrows between the libraries under src/ (see ARCHITECTURE.md). Every
# #include "folder/File.h" of a library's files must name a header of the library itself or of a
# library below it in the table of layers here, and one of a library it links. Fails, naming the
# file and line, on
#   - an include that runs upwards or sideways,
#   - an include of a library that is not linked (target_link_libraries),
#   - a header that includes a library linked PRIVATE, and a PUBLIC link no header needs,
#   - a Qt header in a core library,
#   - a file that belongs to no library.
#
# Which library a file belongs to is read from the add_library / add_executable lists of the
# CMakeLists.txt files under src/; a header belongs to the library of its .cpp beside it, else to
# its folder's library (FOLDER_HEADERS) unless HEADER_ONLY places it elsewhere.
#
# Usage: scripts/check-arrows.sh   (from anywhere; exit status 0 when every arrow points down)
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v python3 >/dev/null; then
  echo "check-arrows.sh: python3 is missing (apt-get install python3)" >&2
  exit 1
fi
exec python3 - "$@" <<'PYTHON'
import os
import re
import sys

# Each library (or program) and the libraries it may use directly. What these use may be used
# too: an arrow is allowed when it reaches its target by going down this table. "qt" says
# whether the library's files may include Qt headers at all; the core has none (the settings
# store uses Qt Core only, which its link to Qt6::Core alone enforces at compile time).
LAYERS = {
    # The core: no Qt Widgets.
    "vexalo_image":          {"qt": False, "uses": []},
    "vexalo-fits-decode":    {"qt": False, "uses": ["vexalo_image"]},
    "vexalo_strings":        {"qt": False, "uses": []},
    "vexalo_platform_core":  {"qt": False, "uses": []},
    "vexalo_shell_core":     {"qt": False, "uses": []},
    "vexalo_settings":       {"qt": True,  "uses": []},
    "vexalo_analysis":       {"qt": False, "uses": ["vexalo_image"]},
    "vexalo_capture":        {"qt": False, "uses": ["vexalo_platform_core"]},
    "vexalo_parfocal":       {"qt": False, "uses": ["vexalo_strings"]},
    "vexalo_display_core":   {"qt": False, "uses": ["vexalo_platform_core"]},
    # The focusing sequence consumes the analysis's results (its "no error yet" value and the
    # sequence mode the stacking follows).
    "vexalo_focuser":        {"qt": False, "uses": ["vexalo_strings", "vexalo_analysis"]},
    "vexalo_simulator":      {"qt": False, "uses": ["vexalo_analysis", "vexalo_focuser"]},
    # The widget base, in this order: the program's own widgets and their button image
    # registry; the string table as Qt strings and the shell's images registered with it; the
    # panel base, message boxes and dialogs built from both.
    "vexalo_controls":       {"qt": True,  "uses": []},
    "vexalo_resources":      {"qt": True,  "uses": ["vexalo_strings", "vexalo_controls"]},
    "vexalo_platform":       {"qt": True,  "uses": ["vexalo_platform_core", "vexalo_resources",
                                                    "vexalo_controls"]},
    "vexalo_platform_speech": {"qt": True, "uses": ["vexalo_platform_core"]},
    # The panels (tabs): each on its own core and the widget base, never on another panel.
    "vexalo_settings_ui":    {"qt": True,  "uses": ["vexalo_settings", "vexalo_platform"]},
    "vexalo_capture_ui":     {"qt": True,  "uses": ["vexalo_capture", "vexalo_platform"]},
    "vexalo_analysis_ui":    {"qt": True,  "uses": ["vexalo_analysis", "vexalo_platform"]},
    "vexalo_display_ui":     {"qt": True,  "uses": ["vexalo_display_core", "vexalo_image",
                                                    "vexalo_platform"]},
    "vexalo_focuser_ui":     {"qt": True,  "uses": ["vexalo_focuser", "vexalo_platform"]},
    "vexalo_parfocal_ui":    {"qt": True,  "uses": ["vexalo_parfocal", "vexalo_platform"]},
    # On top: the command line (no Qt) and the window.
    "vexalo_cli_commands":   {"qt": False, "uses": ["vexalo_simulator", "vexalo_capture",
                                                    "vexalo_focuser", "vexalo_analysis",
                                                    "vexalo_strings", "vexalo_platform_core"]},
    "vexalo-cli":            {"qt": False, "uses": ["vexalo_cli_commands"]},
    "vexalo_app":            {"qt": True,  "uses": ["vexalo_shell_core", "vexalo_settings_ui",
                                                    "vexalo_capture_ui", "vexalo_analysis_ui",
                                                    "vexalo_display_ui", "vexalo_focuser_ui",
                                                    "vexalo_parfocal_ui", "vexalo_platform_speech"]},
    "vexalo":                {"qt": True,  "uses": ["vexalo_app"]},
}

# The library of a folder's headers that have no .cpp of the same name.
FOLDER_HEADERS = {
    "src/analysis": "vexalo_analysis",
    "src/analysis/ui": "vexalo_analysis_ui",
    "src/app": "vexalo_app",
    "src/capture": "vexalo_capture",
    "src/cli": "vexalo_cli_commands",
    "src/controls": "vexalo_controls",
    "src/display": "vexalo_display_core",
    "src/focuser": "vexalo_focuser",
    "src/image": "vexalo_image",
    "src/parfocal": "vexalo_parfocal",
    "src/platform": "vexalo_platform_core",
    "src/resources": "vexalo_strings",
    "src/settings": "vexalo_settings",
    "src/simulator": "vexalo_simulator",
}

# Headers placed otherwise: without a .cpp in a library other than their folder's, or with a
# .cpp of that name in another library.
HEADER_ONLY = {
    "src/resources/StringTable.h": "vexalo_resources",  # implemented by VexaloString.cpp
}

# Known wrong arrows, kept until they are fixed so that the check blocks new ones. Each entry is
# (including file, included header) with a TODO saying what the fix is. An entry that no longer
# occurs fails the check too: delete it.
#   ("src/folder/File.cpp", "other/Header.h"): "TODO: what the fix is",
ALLOWED = {
}

# A program that shares a header of a library without linking it, and why.
SHARED_HEADERS = {
    # The decoding helper runs apart from every reader and links only cfitsio; it shares the
    # protocol's header-only definitions with the image library's reader.
    ("vexalo-fits-decode", "src/image/FitsDecodeProtocol.h"),
    ("vexalo-fits-decode", "src/image/SanitizerBuild.h"),
}

errors = []


def rel(path):
    return os.path.relpath(path, ".")


# The files of each library, from the CMakeLists.txt files under src/.
owner = {}
target_re = re.compile(r"\badd_(library|executable)\s*\(([^)]*)\)", re.S)
for folder, _, files in os.walk("src"):
    if "CMakeLists.txt" not in files:
        continue
    with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    for match in target_re.finditer(text):
        words = match.group(2).split()
        name = words[0]
        for word in words[1:]:
            if word.endswith(".cpp") and "$" not in word:
                path = rel(os.path.join(folder, word))
                if name not in LAYERS:
                    errors.append(f"{path}: its target {name} is not in the table of layers "
                                  "of scripts/check-arrows.sh")
                owner[path] = name

# The internal links of each target, by visibility.
links = {}
link_re = re.compile(r"\btarget_link_libraries\s*\(([^)]*)\)", re.S)
for folder, _, files in os.walk("src"):
    if "CMakeLists.txt" not in files:
        continue
    with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    for match in link_re.finditer(text):
        words = match.group(1).split()
        target, visibility = words[0], "PUBLIC"
        for word in words[1:]:
            if word in ("PUBLIC", "PRIVATE", "INTERFACE"):
                visibility = word
            elif word in LAYERS:
                links.setdefault(target, {}).setdefault(word, set()).add(visibility)


def exported(name, seen=None):
    """The libraries whose headers a target linking name may include: name and what it links
    PUBLIC or INTERFACE, and so on down."""
    seen = set() if seen is None else seen
    if name in seen:
        return seen
    seen.add(name)
    for used, visibilities in links.get(name, {}).items():
        if visibilities & {"PUBLIC", "INTERFACE"}:
            exported(used, seen)
    return seen


def linked(name):
    """The libraries whose headers the files of name may include."""
    result = {name}
    for used in links.get(name, {}):
        result |= exported(used)
    return result


for folder, name in FOLDER_HEADERS.items():
    if name not in LAYERS:
        errors.append(f"{folder}: its headers are placed in {name}, which is not in the table")
for path, name in HEADER_ONLY.items():
    if name not in LAYERS:
        errors.append(f"{path}: placed in {name}, which is not in the table of layers")
    owner[path] = name

sources = []
for folder, _, files in os.walk("src"):
    for file in sorted(files):
        if not file.endswith((".cpp", ".h")):
            continue
        path = rel(os.path.join(folder, file))
        sources.append(path)
        if path in owner:
            continue
        beside = path[:-2] + ".cpp" if path.endswith(".h") else None
        if beside and beside in owner:
            owner[path] = owner[beside]
        elif path.endswith(".h") and folder in FOLDER_HEADERS:
            owner[path] = FOLDER_HEADERS[folder]
        else:
            errors.append(f"{path}: belongs to no library (list it in a CMakeLists.txt; a "
                          "header in FOLDER_HEADERS or HEADER_ONLY of scripts/check-arrows.sh)")

for name, layer in LAYERS.items():
    for used in layer["uses"]:
        if used not in LAYERS:
            errors.append(f"table of layers: {name} uses {used}, which is not in the table")


def below(name, seen=None):
    seen = set() if seen is None else seen
    for used in LAYERS.get(name, {"uses": []})["uses"]:
        if used not in seen:
            seen.add(used)
            below(used, seen)
    return seen


def level(name):
    """0 for a library that uses none of ours, else one above the highest it uses."""
    return 1 + max((level(used) for used in LAYERS[name]["uses"]), default=-1)


# A cycle in the table would make "down" meaningless.
for name in LAYERS:
    if name in below(name):
        errors.append(f"table of layers: {name} reaches itself")

include_re = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
qt_re = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]*|Qt[A-Za-z]*/[^>]*)>")
used_allowances = set()
header_need = set()  # (library, library) where a header of the first includes the second
for path in sorted(sources):
    name = owner.get(path)
    if name is None:
        continue
    reachable = below(name) | {name}
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        if not LAYERS[name]["qt"] and qt_re.match(line):
            errors.append(f"{path}:{number}: {line.strip()} in {name}, which has no Qt")
        match = include_re.match(line)
        if not match:
            continue
        header = os.path.normpath(os.path.join("src", match.group(1)))
        if not os.path.isfile(header):
            header = os.path.normpath(os.path.join(os.path.dirname(path), match.group(1)))
            if not os.path.isfile(header):
                continue  # not one of ours (generated, or a system header in quotes)
        target = owner.get(header)
        if target is None or target == name:
            continue
        if path.endswith(".h"):
            header_need.add((name, target))
        if (path, match.group(1)) in ALLOWED:
            used_allowances.add((path, match.group(1)))
            continue
        if target not in linked(name) and (name, header) not in SHARED_HEADERS:
            errors.append(f"{path}:{number}: {name} includes \"{match.group(1)}\" of {target} "
                          "without linking it (target_link_libraries)")
        elif path.endswith(".h") and target not in exported(name):
            errors.append(f"{path}:{number}: the header of {name} includes \"{match.group(1)}\" "
                          f"of {target}, so {name} links {target} PUBLIC")
        if target in reachable:
            continue
        direction = "upwards" if level(target) > level(name) else "sideways"
        errors.append(f"{path}:{number}: {name} includes \"{match.group(1)}\" of {target}, "
                      f"which runs {direction}")

# A PUBLIC link that no header needs passes the dependency on to every user for nothing.
for name, used in sorted(links.items()):
    for target, visibilities in sorted(used.items()):
        if "PUBLIC" not in visibilities or (name, target) in header_need:
            continue
        errors.append(f"src: {name} links {target} PUBLIC, but no header of {name} includes it: "
                      "make the link PRIVATE")

for entry in sorted(set(ALLOWED) - used_allowances):
    errors.append(f"allowed arrow {entry[0]} -> {entry[1]} no longer occurs: remove it from "
                  "ALLOWED in scripts/check-arrows.sh")

if errors:
    print("check-arrows: includes against the layers (see ARCHITECTURE.md):", file=sys.stderr)
    for error in errors:
        print("  " + error, file=sys.stderr)
    sys.exit(1)
print(f"check-arrows: {len(sources)} files of {len(LAYERS)} libraries, every arrow points down"
      + (f" ({len(used_allowances)} allowed for now)" if used_allowances else ""))
PYTHON
