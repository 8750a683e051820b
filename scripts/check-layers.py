#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a layer above its own, or
a private header of another folder. Usage: scripts/check-layers.py [src dir]

The layers, bottom-up, and what each may include (its own headers always):
the table below is the link graph of src/*/CMakeLists.txt written as
include rules, so a new edge has to be added here on purpose.
"""
import pathlib
import re
import sys

# Folder (relative to src/, longest match wins) -> layer name.
FOLDERS = {
    "pixels": "pixels",
    "filters/kernels": "kernels",
    "platform/com": "com",
    "platform/winsys": "winsys",
    "platform/os": "os",
    "platform/ui": "ui",
    "platform/media": "media",
    "platform/media/testing": "media_testing",
    "quorutility": "quorutility",
    "filters": "filters",
    "contracts": "contracts",
    "resources": "resources",
    "app": "logic", "mainframe": "logic", "capture": "logic", "photo": "logic",
    "effects": "logic", "settings": "logic",
    "setup": "setup",
}

BELOW = {
    "pixels": set(),
    "kernels": set(),
    "com": set(),
    "winsys": {"com"},
    "os": {"com", "winsys"},
    # ui and media are siblings: they meet only through the winsys hooks.
    "ui": {"com", "winsys", "os"},
    "media": {"com", "winsys", "os"},
    "quorutility": {"com", "winsys", "os", "ui", "media"},
    # The filters implement the interfaces contracts/QuorFilters.h declares.
    "filters": {"com", "winsys", "media", "kernels", "contracts"},
    "contracts": {"com", "winsys", "quorutility"},
    "resources": {"com", "winsys", "os", "ui"},
    "logic": {"com", "winsys", "os", "ui", "media", "quorutility", "filters", "contracts", "resources"},
    "setup": set(),
    # Test-only pieces, linked by tests and benchmarks alone.
    "media_testing": {"com", "winsys", "os", "media", "contracts"},
}
# A leaf below every layer: the CPU level every piece of pixel code picks its
# loops by, and the pixel layouts and rectangles they share.
for below in BELOW.values():
    below.add("pixels")
BELOW["pixels"].discard("pixels")

# Headers private to a folder, and who else may include them.
PRIVATE = [
    (re.compile(r"^platform/media/internal/"), {"media", "media_testing", "filters"}),  # the filter base
    (re.compile(r"^platform/media/devices/"), {"media"}),
    (re.compile(r"^platform/media/testing/"), {"media_testing"}),
    (re.compile(r"^filters/kernels/"), {"kernels", "filters"}),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(rel):
    best = None
    for folder, layer in FOLDERS.items():
        if rel == folder or rel.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, layer)
    return best


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src")
    errors = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".h", ".cpp", ".cc", ".hpp"}:
            continue
        rel = path.relative_to(src).as_posix()
        own = layer_of(rel)
        if own is None:
            errors.append(f"{rel}: not in any layer (add its folder to scripts/check-layers.py)")
            continue
        own_folder, own_layer = own
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            header = m.group(1)
            if not (src / header).exists():
                continue  # a generated header or a system one in quotes
            target = layer_of(header)
            if target is None:
                continue
            folder, layer = target
            where = f"{rel}:{number}: includes {header}"
            if header.rsplit("/", 1)[-1].endswith("_p.h") and folder != own_folder:
                errors.append(f"{where}, private to {folder}/")
                continue
            private = next((allowed for pattern, allowed in PRIVATE if pattern.search(header)), None)
            if private is not None and own_layer not in private and layer != own_layer:
                errors.append(f"{where}, private to {', '.join(sorted(private))}")
                continue
            if layer != own_layer and layer not in BELOW[own_layer]:
                errors.append(f"{where}: {own_layer} may not include {layer}")
    for e in errors:
        print(e)
    if errors:
        print(f"check-layers: {len(errors)} include(s) break the layering")
        return 1
    print("check-layers: every include keeps to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
