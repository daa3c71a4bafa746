#!/usr/bin/env python3
"""The power-cut sweep's model of what a cut leaves, checked on small recorded runs: each case's steps run
under the preloaded library (ZQ_FAULT_DURABLE), most with one file made in the inode that another file's
removal freed. Whether the file system hands that number back is its own affair, so the record is made
to say it did (the new file's inode number replaced by the freed one's). After each sync the state the
model builds, and puts on the disk, must be one a disk can leave: every name with its own file's bytes,
and two names one file only where the run linked them.

  cut_model_test.py --preload LIB
"""
import argparse
import ast
import ctypes
import os
import shutil
import sys
import subprocess
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_sweep  # noqa: E402

DIR = "folder"
AT_FDCWD, AT_SYMLINK_FOLLOW = -100, 0x400

# The second folder the record covers, as TMPDIR beside the work folder (paths from the work folder).
TMP = "../tmp"

# Each case: the work folder before the run ({name: bytes or DIR}), the steps, (the file made, the file
# whose freed inode it gets; None: no reuse), and after each sync the state a cut leaves ({name: bytes or
# DIR}, in the work folder and TMP) with the groups of names that are one file.
CASES = [
    # The run's claim, made unnamed, synced and named, then removed; the commit journal, a claim too, made
    # in another folder takes its inode and is synced with its folder, while the claim's folder is not
    # synced again.
    ("a claim removed, its inode the next folder's journal",
     {"sub": DIR},
     [("tmpfile", "claim", b"zq-claim 1\n"), ("sync", "."), ("unlink", "claim"),
      ("tmpfile", "sub/journal", b"journal\n"), ("sync", "sub")],
     ("sub/journal", "claim"),
     [({"sub": DIR}, []),
      ({"sub": DIR, "claim": b"zq-claim 1\n"}, []),
      ({"sub": DIR, "claim": b"zq-claim 1\n"}, []),
      ({"sub": DIR, "claim": b"zq-claim 1\n", "sub/journal": b"journal\n"}, [])]),
    # An earlier output replaced by a rename: the old file's inode goes to a file the run makes next.
    ("a file renamed over, its inode the next file's",
     {"t": b"old\n", "sub": DIR},
     [("write", "new", b"new\n"), ("sync", "new"), ("rename", "new", "t"), ("write", "sub/u", b"u\n"),
      ("sync", "sub/u"), ("sync", "sub")],
     ("sub/u", "t"),
     [({"t": b"old\n", "sub": DIR}, []),
      ({"t": b"old\n", "sub": DIR}, []),
      ({"t": b"old\n", "sub": DIR, "sub/u": b"u\n"}, [])]),
    # Two names of one file, both removed: the file is gone only with its last name.
    ("a hard link's last name gone, its inode the next file's",
     {"sub": DIR},
     [("write", "x", b"x\n"), ("sync", "x"), ("link", "x", "y"), ("sync", "."), ("unlink", "x"), ("unlink", "y"),
      ("write", "sub/z", b"z\n"), ("sync", "sub/z"), ("sync", "sub")],
     ("sub/z", "x"),
     [({"sub": DIR}, []),
      ({"sub": DIR, "x": b"x\n", "y": b"x\n"}, [{"x", "y"}]),
      ({"sub": DIR, "x": b"x\n", "y": b"x\n"}, [{"x", "y"}]),
      ({"sub": DIR, "x": b"x\n", "y": b"x\n", "sub/z": b"z\n"}, [{"x", "y"}])]),
    # A staging folder removed: the folder made next in another folder takes its inode, and is not the
    # removed one moved there (its file stays where the last sync of its folder put it).
    ("a folder removed, its inode the next folder's",
     {"sub": DIR},
     [("mkdir", "d"), ("write", "d/f", b"f\n"), ("sync", "d/f"), ("sync", "d"), ("sync", "."), ("unlink", "d/f"),
      ("rmdir", "d"), ("mkdir", "sub/e"), ("sync", "sub")],
     ("sub/e", "d"),
     [({"sub": DIR}, []),
      ({"sub": DIR}, []),
      ({"sub": DIR, "d": DIR, "d/f": b"f\n"}, []),
      ({"sub": DIR, "d": DIR, "d/f": b"f\n", "sub/e": DIR}, [])]),
    # An output made in the engine's root in TMPDIR and renamed into the work folder, the root not synced
    # again: both names stand, one file.
    ("a file renamed from TMPDIR into the work folder",
     {TMP + "/root": DIR},
     [("write", TMP + "/root/out", b"out\n"), ("sync", TMP + "/root/out"), ("sync", TMP + "/root"),
      ("rename", TMP + "/root/out", "out"), ("sync", ".")],
     None,
     [({TMP + "/root": DIR}, []),
      ({TMP + "/root": DIR, TMP + "/root/out": b"out\n"}, []),
      ({TMP + "/root": DIR, TMP + "/root/out": b"out\n", "out": b"out\n"}, [{TMP + "/root/out", "out"}])]),
]


def run_steps(work, steps):
    """The steps, run in work (in the process the library is preloaded into); prints each made file's
    inode number, "name number"."""
    os.chdir(work)
    for step in steps:
        op, path = step[0], step[1]
        if op == "tmpfile":
            fd = os.open(os.path.dirname(path) or ".", os.O_TMPFILE | os.O_WRONLY, 0o600)
            os.write(fd, step[2])
            os.fsync(fd)
            # Named as the claims are: linkat of the descriptor's /proc entry, followed (os.link does not).
            libc = ctypes.CDLL(None, use_errno=True)
            if libc.linkat(AT_FDCWD, b"/proc/self/fd/%d" % fd, AT_FDCWD, os.fsencode(path), AT_SYMLINK_FOLLOW):
                raise OSError(ctypes.get_errno(), "linkat", path)
            print(path, os.fstat(fd).st_ino)
            os.close(fd)
        elif op == "write":
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(fd, step[2])
            print(path, os.fstat(fd).st_ino)
            os.close(fd)
        elif op == "mkdir":
            os.mkdir(path)
            print(path, os.lstat(path).st_ino)
        elif op == "sync":
            fd = os.open(path, os.O_RDONLY)
            os.fsync(fd)
            os.close(fd)
        elif op == "unlink":
            os.unlink(path)
        elif op == "rmdir":
            os.rmdir(path)
        elif op == "link":
            os.link(path, step[2])
        elif op == "rename":
            os.rename(path, step[2])


def reused(log, device, new, freed):
    """The record of log rewritten as if the file system had given inode new of device the number freed."""
    path = os.path.join(log, "events")
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    fields = {b"N": (1, 2), b"D": (1, 2), b"e": (2, 3), b"F": (1, 2)}
    for i, line in enumerate(lines):
        words = line.split(b" ")
        at = fields.get(words[0])
        # A link's target has a line of its own, which never begins with one of these tags and a space.
        if at and len(words) > at[1] and words[at[0]] == str(device).encode() and words[at[1]] == str(new).encode():
            words[at[1]] = str(freed).encode()
            lines[i] = b" ".join(words)
    with open(path, "wb") as f:
        f.write(b"\n".join(lines))


def recorded_run(preload, base, before, steps, reuse):
    """The case's run, recorded in base/log with the reuse put in: ((work, TMP), their first listings,
    syncs)."""
    if os.path.lexists(base):
        shutil.rmtree(base)
    work, tmp, log = os.path.join(base, "w"), os.path.join(base, "tmp"), os.path.join(base, "log")
    for folder in (work, tmp, log):
        os.makedirs(folder)
    fault_sweep.plant(work, {n: c for n, c in before.items() if c != DIR})
    for name in (n for n, c in before.items() if c == DIR):
        os.makedirs(os.path.join(work, name))
    inodes = {n: os.lstat(os.path.join(work, n)).st_ino for n in before}
    first = fault_sweep.listing(work), fault_sweep.listing(tmp)
    env = dict(os.environ, LD_PRELOAD=preload, ZQ_FAULT_DURABLE=log, ZQ_FAULT_DURABLE_ROOTS=work + ":" + tmp)
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--steps", repr(steps), "--work", work],
                         env=env, stdout=subprocess.PIPE, check=True).stdout.decode()
    for line in out.splitlines():
        name, number = line.rsplit(" ", 1)
        inodes.setdefault(name, int(number))
    if reuse:
        reused(log, os.lstat(work).st_dev, inodes[reuse[0]], inodes[reuse[1]])
    syncs, _ = fault_sweep.read_syncs(log)
    return (work, tmp), first, syncs


def judged(names, links, expected, expected_links):
    """What is wrong with a state ({name: bytes or DIR}, and the groups of names that are one file)."""
    problems = []
    if names != expected:
        problems.append("names and bytes %r, a disk leaves %r" % (names, expected))
    if sorted(map(sorted, links)) != sorted(map(sorted, expected_links)):
        problems.append("one file under %s, a disk leaves %s" % (sorted(map(sorted, links)),
                                                                 sorted(map(sorted, expected_links))))
    return problems


def groups(pairs):
    """The groups of two names or more that share an identity, from (name, identity) pairs."""
    by = {}
    for name, ident in pairs:
        by.setdefault(ident, set()).add(name)
    return [g for g in by.values() if len(g) > 1]


def check(preload, scratch):
    problems = []
    for title, before, steps, reuse, states in CASES:
        base = os.path.join(scratch, "case")
        for k, (expected, expected_links) in enumerate(states, 1):
            where = "%s, cut after sync %d" % (title, k)
            roots, first, syncs = recorded_run(preload, base, before, steps, reuse)
            if len(syncs) != len(states):
                problems.append("%s: %d syncs recorded, the case has %d" % (title, len(syncs), len(states)))
                break
            trees = [fault_sweep.durable_tree(fault_sweep.entry_of(root)[1] + (0,), listing, syncs[:k])
                     for root, listing in zip(roots, first)]
            names, pairs = {}, []
            for prefix, tree in zip(("", TMP), trees):
                for path, kind, ident, data in tree:
                    names[os.path.join(prefix, path)] = DIR if kind == "d" else data
                    if kind == "f":
                        pairs.append((os.path.join(prefix, path), ident))
            problems += [where + ", the model: " + p for p in judged(names, groups(pairs), expected, expected_links)]
            # The same state put on the disk, where identities are inodes.
            earlier = {}
            for root, tree in zip(roots, trees):
                fault_sweep.put_in_place(tree, root, fault_sweep.places_of(*roots), os.path.join(base, "hold"),
                                         earlier)
            names, pairs = {}, []
            for prefix, root in zip(("", TMP), roots):
                for folder, dirs, files in os.walk(root):
                    for n in dirs + files:
                        path = os.path.join(folder, n)
                        rel = os.path.join(prefix, os.path.relpath(path, root))
                        if n in dirs:
                            names[rel] = DIR
                        else:
                            with open(path, "rb") as f:
                                names[rel] = f.read()
                            pairs.append((rel, os.lstat(path).st_ino))
            problems += [where + ", on the disk: " + p for p in judged(names, groups(pairs), expected, expected_links)]
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--preload")
    parser.add_argument("--steps")
    parser.add_argument("--work")
    args = parser.parse_args()
    if args.steps:
        run_steps(args.work, ast.literal_eval(args.steps))
        return 0
    scratch = tempfile.mkdtemp(prefix="zq-cut-model-")
    try:
        problems = check(args.preload, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for p in problems:
        print(p)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
