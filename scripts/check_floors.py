#!/usr/bin/env python3
"""Checks the floors of scripts/floors.txt against the includes under src/
and apps/: no include from a lower floor to a higher one, and no cycle of
includes between components or between the folders of a component that
lists its folders. Prints each fault with the file and line that holds it
and exits 1 when there is one.

    scripts/check_floors.py [repository root]
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".inc")


class Floors:
    def __init__(self, path):
        self.component_floor = {}
        # component -> (sub-folder, {folder: floor})
        self.folders = {}
        # Known faults that are still to be mended, so that no new one comes:
        # single upward includes, and folder pairs of one floor that are
        # still knotted into a cycle.
        self.tolerated = set()
        self.knots = set()
        section = None
        for number, raw in enumerate(open(path, encoding="utf-8"), 1):
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            where = f"{path}:{number}"
            if line[0] == "floor" and len(line) > 1:
                if section is None:
                    floor = len(set(self.component_floor.values()))
                    for name in line[1:]:
                        self.component_floor[name] = floor
                else:
                    table = self.folders[section][1]
                    floor = len(set(table.values()))
                    for name in line[1:]:
                        table[name] = floor
            elif line[0] == "folders" and len(line) == 3:
                section = line[1]
                self.folders[section] = (line[2], {})
            elif line[0] == "tolerate" and len(line) == 4 and line[2] == "->":
                self.tolerated.add((line[1], line[3]))
            elif line[0] == "knot" and len(line) == 5 and line[3] == "->" and section == line[1]:
                self.knots.add((line[1], line[2], line[4]))
            else:
                sys.exit(f"{where}: cannot read this line")


def unit_of(floors, root, path):
    """(component, folder) of a file under src/ or apps/, folder None when the
    component lists no folders; raises ValueError for an unplaced file."""
    rel = os.path.relpath(path, root).replace(os.sep, "/")
    parts = rel.split("/")
    if parts[0] == "apps":
        return ("apps", None)
    component = parts[1]
    if component not in floors.component_floor:
        raise ValueError(f"{rel}: component {component} has no floor")
    if component not in floors.folders:
        return (component, None)
    sub, table = floors.folders[component]
    inner = parts[2:]
    if inner[:2] == ["include", component]:
        inner = inner[2:]
    if not inner or inner[0] != sub:
        return (component, None)
    inner = inner[1:-1]
    for length in range(len(inner), 0, -1):
        folder = "/".join(inner[:length])
        if folder in table:
            return (component, folder)
    raise ValueError(f"{rel}: folder {'/'.join(inner) or '(top)'} of {component}/{sub} has no floor")


def header_path(root, including, target):
    """The file an include names: a component header or a file beside the
    including one; None for anything else (system and library headers)."""
    component = target.split("/", 1)[0]
    candidate = os.path.join(root, "src", component, "include", target)
    if os.path.isfile(candidate):
        return candidate
    candidate = os.path.join(os.path.dirname(including), target)
    if os.path.isfile(candidate):
        return candidate
    return None


def strongly_connected(nodes, edges):
    """Tarjan's algorithm, iterative; returns the components of two or more."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    found = []
    counter = 0
    for start in sorted(nodes, key=name):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()), key=name)))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for succ in successors:
                if succ not in index:
                    index[succ] = low[succ] = counter
                    counter += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(edges.get(succ, ()), key=name))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(sorted(group, key=name))
    return found


def name(unit):
    component, folder = unit
    return component if folder is None else f"{component}:{folder}"


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    floors = Floors(os.path.join(os.path.dirname(os.path.abspath(__file__)), "floors.txt"))
    faults = []
    used_tolerations = set()
    # (from unit, to unit) -> every "file:line: #include" that makes the edge
    edges = {}
    for top in ("src", "apps"):
        for directory, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for file in sorted(files):
                if not file.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, file)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                try:
                    source = unit_of(floors, root, path)
                except ValueError as error:
                    faults.append(str(error))
                    continue
                for number, text in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                    match = INCLUDE.match(text)
                    if not match:
                        continue
                    target_path = header_path(root, path, match.group(1))
                    if target_path is None:
                        continue
                    try:
                        target = unit_of(floors, root, target_path)
                    except ValueError as error:
                        faults.append(str(error))
                        continue
                    if target == source:
                        continue
                    if (rel, match.group(1)) in floors.tolerated:
                        used_tolerations.add((rel, match.group(1)))
                        continue
                    edges.setdefault((source, target), []).append(f'{rel}:{number}: #include "{match.group(1)}"')

    def floor_of(unit):
        component, folder = unit
        if folder is None:
            return (floors.component_floor[component], 0)
        return (floors.component_floor[component], floors.folders[component][1][folder])

    for (source, target), lines in sorted(edges.items(), key=lambda e: (name(e[0][0]), name(e[0][1]))):
        upward = (
            floors.component_floor[source[0]] < floors.component_floor[target[0]]
            if source[0] != target[0]
            else source[1] is not None and target[1] is not None and floor_of(source) < floor_of(target)
        )
        if upward:
            faults.extend(f"{where}: {name(source)} includes the higher floor {name(target)}" for where in lines)

    graph = {}
    used_knots = set()
    for source, target in edges:
        # Components among themselves; folders only within their component.
        if source[0] != target[0]:
            graph.setdefault((source[0], None), set()).add((target[0], None))
        elif source[1] is not None and target[1] is not None:
            knot = (source[0], source[1], target[1])
            if knot in floors.knots and floor_of(source) == floor_of(target):
                used_knots.add(knot)
                continue
            graph.setdefault(source, set()).add(target)
    nodes = set(graph) | {t for ts in graph.values() for t in ts}
    for group in strongly_connected(nodes, graph):
        members = set(group)
        faults.append("cycle between " + ", ".join(name(u) for u in group) + ":")
        pairs = {}
        for (source, target), lines in sorted(edges.items(), key=lambda e: (name(e[0][0]), name(e[0][1]))):
            a = source if source[0] == target[0] else (source[0], None)
            b = target if source[0] == target[0] else (target[0], None)
            if a in members and b in members and b in graph.get(a, ()):
                pairs.setdefault((a, b), []).extend(lines)
        for (a, b), lines in pairs.items():
            more = f" (and {len(lines) - 1} more)" if len(lines) > 1 else ""
            faults.append(f"  {name(a)} -> {name(b)}: {lines[0]}{more}")

    for component, source, target in sorted(floors.knots - used_knots):
        faults.append(f'scripts/floors.txt: "knot {component} {source} -> {target}" is no longer an include '
                      "within one floor; remove it")

    for fault in faults:
        print(f"floors: {fault}")
    if faults:
        return 1
    print(f"floors: {len(edges)} include edges between {len(nodes)} components and folders keep their floors")
    return 0


if __name__ == "__main__":
    sys.exit(main())
