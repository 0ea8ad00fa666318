#!/usr/bin/env python3
"""Has CMake write the link graph of a configured build tree
(`cmake --graphviz`) and fails when the folder libraries link in a cycle or a
library links one of its own height or above.

usage: check_folder_graph.py <cmake> <build dir> <work dir>
"""
import os
import re
import shutil
import subprocess
import sys

# Height of each folder in the graph; a library may link only libraries of
# lower folders (or of its own folder). The embedded resources are data at
# the bottom.
RANKS = {
    "platform": 0, "resources": 0,
    "core": 1,
    "receiver": 2,
    "pixolt": 3,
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
}
# Libraries not named after their folder.
FOLDER_OF = {
    "pixolt_objects": "pixolt", "Pixolt": "pixolt", "core_texts": "resources",
    "browser_resources": "brovix", "browser": "brovix", "renderer": "brovix", "Tovana": "brovix",
    "brovix_browser": "brovix", "tovana_page_bridge": "brovix",
}


def folder(name):
    return FOLDER_OF.get(name, name)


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
    cmake, build, work = sys.argv[1:4]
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
    for p in problems:
        print(p)
    print("%d edges among %d folder libraries checked" % (len(ours), len(nodes)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
