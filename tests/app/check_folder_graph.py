#!/usr/bin/env python3
"""Has CMake write the link graph of a configured build tree
(`cmake --graphviz`) and fails when the folder libraries link in a cycle or a
library links one of its own height or above. Then reads the
`#include "folder/..."` lines of the source folders (tests and benchmarks
left out) and fails likewise when a folder includes a header of a folder of
its own height or above.

usage: check_folder_graph.py <cmake> <build dir> <work dir> <source dir>
"""
import os
import re
import shutil
import subprocess
import sys

# Height of each folder in the graph; a library may link only libraries of
# lower folders (or of its own folder), and a source file may include only
# headers of lower folders (or of its own). A folder inside another is a
# folder of its own when it is listed here. The embedded resources are data
# at the bottom.
RANKS = {
    "platform": 0, "resources": 0,
    "core": 1,
    "receiver": 2,
    "pixolt": 3,
    # The virtual-display kit client, which the capture engine drives.
    "capture/vdkit": 3.5,
    "capture": 4,
    "encoders": 5,
    # The hardware encoders implement the encoder interface of encoders/.
    "QSV": 5.5, "AMF": 5.5,
    # The session hub drives the screen-share client, which runs its own
    # embedded HTTP server.
    "HttpServer": 6, "OvScreen": 6.3, "session": 6.6,
    "app": 7,
    # The shell sits on top: our browser layer, then the shell over it.
    "cef": 8, "brovix": 9,
    # Inside the shell: the browser shell and the web process's page bridge,
    # then the application host, the cloud and sign-in code, the pages'
    # delegates, and the program's entry on top.
    "brovix/browser": 9.1, "brovix/renderer": 9.1,
    "brovix/Tovana": 9.2, "brovix/Tovana/cloud": 9.4, "brovix/Tovana/pages": 9.6,
    "brovix/Tovana/program": 9.8,
}
# Libraries not named after their folder.
FOLDER_OF = {
    "pixolt_objects": "pixolt", "Pixolt": "pixolt", "core_texts": "resources",
    "vdkit": "capture/vdkit",
    "browser_resources": "brovix/browser", "brovix_browser": "brovix/browser",
    "tovana_page_bridge": "brovix/renderer",
    "brovix_tovana": "brovix/Tovana", "Tovana": "brovix/Tovana/program",
}


def folder(name):
    return FOLDER_OF.get(name, name)


def folder_of_path(path):
    """The deepest listed folder holding a path relative to the source tree."""
    parts = path.split("/")
    for n in range(len(parts), 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in RANKS:
            return candidate
    return None


INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inl")


def include_edges(source):
    """(including folder, included folder) -> the first file seen with that include."""
    edges = {}
    for top in sorted(t for t in RANKS if "/" not in t):
        for dirpath, dirnames, filenames in os.walk(os.path.join(source, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), source).replace(os.sep, "/")
                here = folder_of_path(path)
                with open(os.path.join(dirpath, name), errors="replace") as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if not m or "/" not in m.group(1):
                            continue
                        there = folder_of_path(m.group(1))
                        if there and there != here:
                            edges.setdefault((here, there), "%s: %s" % (path, line.strip()))
    return edges


def check_includes(source):
    edges = include_edges(source)
    problems = []
    cycle = find_cycle({n for edge in edges for n in edge}, set(edges))
    if cycle:
        problems.append("include cycle: " + " -> ".join(cycle))
    for (a, b), where in sorted(edges.items()):
        if RANKS[b] >= RANKS[a]:
            problems.append("%s includes %s, which is not below it (%s)" % (a, b, where))
    return problems, len(edges)


def read_graph(dot_path):
    labels, edges = {}, []
    with open(dot_path) as f:
        for line in f:
            node = re.match(r'\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"', line)
            if node:
                labels[node.group(1)] = node.group(2)
                continue
            edge = re.match(r'\s*"(node\d+)"\s*->\s*"(node\d+)"', line)
            if edge:
                edges.append((edge.group(1), edge.group(2)))
    return {(labels[a], labels[b]) for a, b in edges if a in labels and b in labels}


def find_cycle(nodes, edges):
    succ = {n: sorted(b for a, b in edges if a == n) for n in nodes}
    state = {}

    def visit(n, path):
        state[n] = "open"
        for m in succ[n]:
            if state.get(m) == "open":
                return path[path.index(m):] + [m] if m in path else [n, m]
            if m not in state:
                found = visit(m, path + [m])
                if found:
                    return found
        state[n] = "done"
        return None

    for n in sorted(nodes):
        if n not in state:
            found = visit(n, [n])
            if found:
                return found
    return None


def main():
    cmake, build, work, source = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    dot = os.path.join(work, "deps.dot")
    # The tree's own cache answers every question of the configure step, so
    # this only writes the graph.
    run = subprocess.run([cmake, "--graphviz=" + dot, build],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        print(run.stdout)
        return 1
    edges = read_graph(dot)
    ours = {(a, b) for a, b in edges if folder(a) in RANKS and folder(b) in RANKS}
    nodes = {n for edge in ours for n in edge}
    problems = []
    cycle = find_cycle(nodes, ours)
    if cycle:
        problems.append("cycle: " + " -> ".join(cycle))
    for a, b in sorted(ours):
        if folder(a) != folder(b) and RANKS[folder(b)] >= RANKS[folder(a)]:
            problems.append("%s links %s, which is not below it" % (a, b))
    include_problems, include_count = check_includes(source)
    problems += include_problems
    for p in problems:
        print(p)
    print("%d edges among %d folder libraries checked" % (len(ours), len(nodes)))
    print("%d include edges between folders checked" % include_count)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
