#!/usr/bin/env python3
"""The files of ImageProcess/base/ form a line: no two of them use each other, by include or by call.

A file and its header are one unit. A unit uses another when one of its files includes the other's
header, or (given the compiled objects) when its object calls a symbol the other's object defines. The
check fails on any circle of units, and on a README.md whose numbered list of the files is not their
order from the bottom up (each file listed after every file it uses) or misses one.

    base_line.py --source ImageProcess/base [--objects a.cpp.o b.cpp.o ...]
"""
import argparse
import os
import re
import subprocess
import sys


def unit_of(path):
    name = os.path.basename(path)
    return name.split('.')[0]


def include_edges(source):
    units = {unit_of(f) for f in os.listdir(source) if f.endswith(('.h', '.cpp'))}
    edges = {}
    for f in sorted(os.listdir(source)):
        if not f.endswith(('.h', '.cpp')):
            continue
        with open(os.path.join(source, f), encoding='utf-8') as fh:
            for n, line in enumerate(fh, 1):
                m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if not m:
                    continue
                target = unit_of(m.group(1))
                if target in units and target != unit_of(f) and os.path.exists(os.path.join(source, m.group(1))):
                    edges.setdefault((unit_of(f), target), []).append('%s:%d includes %s' % (f, n, m.group(1)))
    return units, edges


def symbols(obj, *flags):
    out = subprocess.run(['nm', '-P'] + list(flags) + [obj], capture_output=True, text=True, check=True).stdout
    rows = [l.split() for l in out.splitlines() if l.strip()]
    return rows


def call_edges(objects, edges):
    defined = {}
    for obj in objects:
        for row in symbols(obj, '--defined-only'):
            # Strong definitions only: weak ones (inline functions, templates) are copies in every user.
            if len(row) >= 2 and row[1] in ('T', 'D', 'B', 'R'):
                defined.setdefault(row[0], set()).add(unit_of(obj))
    for obj in objects:
        for row in symbols(obj, '--undefined-only'):
            for unit in defined.get(row[0], ()):
                if unit != unit_of(obj):
                    edges.setdefault((unit_of(obj), unit), []).append(
                        '%s calls %s' % (os.path.basename(obj), demangle(row[0])))


def demangle(name):
    try:
        return subprocess.run(['c++filt', name], capture_output=True, text=True).stdout.strip() or name
    except OSError:
        return name


def circles(units, edges):
    """The strongly connected sets of more than one unit (Tarjan)."""
    graph = {u: sorted({b for (a, b) in edges if a == u}) for u in units}
    index, low, stack, on, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for u in sorted(units):
        if u not in index:
            visit(u)
    return out


def readme_order(source):
    path = os.path.join(source, 'README.md')
    order = []
    with open(path, encoding='utf-8') as fh:
        for line in fh:
            m = re.match(r'\s*\d+\.\s+`(\w+)(?:\.h)?`', line)
            if m:
                order.append(m.group(1))
    return order


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--source', required=True)
    ap.add_argument('--objects', nargs='*', default=[])
    args = ap.parse_args()
    # CMake hands the objects over as one list.
    args.objects = [o for arg in args.objects for o in arg.split(';') if o]
    units, edges = include_edges(args.source)
    if args.objects:
        call_edges(args.objects, edges)
    failures = []
    for comp in circles(units, edges):
        lines = ['These files of base/ use each other: %s' % ', '.join(comp)]
        for (a, b), why in sorted(edges.items()):
            if a in comp and b in comp:
                lines.append('  %s -> %s: %s' % (a, b, '; '.join(why[:3])))
        failures.append('\n'.join(lines))
    order = readme_order(args.source)
    pos = {u: i for i, u in enumerate(order)}
    missing = sorted(units - set(order))
    if missing:
        failures.append('README.md of base/ does not list: %s' % ', '.join(missing))
    extra = sorted(set(order) - units)
    if extra:
        failures.append('README.md of base/ lists files that are not there: %s' % ', '.join(extra))
    for (a, b), why in sorted(edges.items()):
        if a in pos and b in pos and pos[b] > pos[a]:
            failures.append('README.md of base/ lists %s before %s, which it uses (%s)' % (a, b, why[0]))
    print('%d files, %d uses' % (len(units), len(edges)))
    for (a, b), why in sorted(edges.items()):
        print('  %s -> %s' % (a, b))
    if failures:
        print('\n'.join(failures))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
