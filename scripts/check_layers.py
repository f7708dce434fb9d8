#!/usr/bin/env python3
"""Fail when a source file includes a header of a layer above its own.

The program is built in layers, one top-level folder each. A file may include headers of its
own layer and of the layers below it, never of one above: the order below is the only place it
is written. The tests, benchmarks and examples sit above every layer and may include anything;
no layer may include them.

A file's layer is the first folder of its path; an include is read as a path from the project's
root when its first folder is a folder of the project (`#include "core/context/...`), otherwise
(a header next to the file, a generated header) it is the file's own layer.

usage: scripts/check_layers.py [ROOT]      (ROOT: the project's root, default: this script's ..)
"""
import os
import re
import sys

# Lowest first.
LAYERS = [
    "base",      # utilities, settings, logging, crypto, the error model
    "vunt",      # the network runtime (event loop, sockets, TLS, DNS)
    "platform",  # our stand-ins for the desktop's own interfaces
    "gateway",   # the gateway's HTTP exchanges
    "core",      # the procedural core: context, login challenges, post-login services
    "tunnels",   # port forwards and the local proxy
    "sdk",       # the client SDK's interface layer
    "appcore",   # the application core (QtCore only)
    "services",  # updater, maintenance tool, profile import
    "browser",   # the embedded browser
    "ui",        # the windows and screens
    "app",       # the composition root: main(), the controller's wiring
]
# Folders above every layer: they may include any layer, no layer may include them.
ABOVE = ["tests", "bench", "examples"]

SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_rank(folder):
    if folder in LAYERS:
        return LAYERS.index(folder)
    if folder in ABOVE:
        return len(LAYERS)
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    checked = 0
    for layer in LAYERS:
        own = LAYERS.index(layer)
        for folder, _, names in os.walk(os.path.join(root, layer)):
            for name in sorted(names):
                if not SOURCE.search(name):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                checked += 1
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1).split("/")[0]
                        rank = layer_rank(target) if "/" in m.group(1) else None
                        if rank is not None and rank > own:
                            faults.append(f"{rel}:{number}: layer '{layer}' includes "
                                          f"\"{m.group(1)}\" of '{target}', a layer above it")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check_layers: {len(faults)} include(s) run upward; layers, lowest first: "
              + " < ".join(LAYERS), file=sys.stderr)
        return 1
    print(f"check_layers: {checked} files, every include runs downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
