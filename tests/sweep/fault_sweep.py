#!/usr/bin/env python3
"""The fault sweep: every flow of one table runs once to count its file-system calls, then once for each
call with that call failing (ENOSPC on odd numbers, EIO on even ones), through the preloaded library
FaultInjection.c. After each run:
  - exit status 0 only when the outputs are exactly those of the good run;
  - otherwise every file of the work folder (which holds the outputs' folders) and of TMPDIR is byte for
    byte as before the run, except for staging that the next run clears (LEFTOVERS below);
  - no run takes more than 60 s.
  - a run that fails prints a line with a file and the failed call's cause (strerror), and each flow that
    names a user's file has a failed write whose line names that file with "No space left on device".
  - a run that exits 0 although a sync of a file or folder outside the engine's root failed says so in a
    line with a file and the cause (what a power cut may undo, or what the next run clears).
A flow of more than SAMPLE_LIMIT calls is sampled: every call of its last TAIL (where the outputs are
put in place) and an even spread over the rest, so that the sweep stays within a few CPU-minutes. The
fragment web upgrade costs a second of CPU a run (its LZMA encoder's set-up), so it takes 20 calls of its
spread instead of 100.
The mode-5 flows with an earlier set and mode 3 over an earlier pair are also killed (SIGKILL) at each of their last calls, as a power
cut between two renames would leave them; a run after the grace the journals give a live run must put
the folder right: the earlier set whole, or (after the commit point) the new one.
Every flow that commits is also killed at each of its renames and the call after each (the last
KILL_POINTS of them) and run again at once, as a retry loop does: that run must succeed with the good
run's outputs, and so must they stay after another writer into each of the flow's folders (a mode-3 run
there) and a recovery of each, past the grace.
Every flow is run twice at once into the same outputs (ROUNDS rounds): each run succeeds, or fails with
a line that says another run is writing there, at least one succeeds, and the outputs are the good run's.
Every work folder and TMPDIR hold user files and folders whose names look like the commit's, the
replace-on-commit temporaries', the staging folders' and the root's (PLANTED): every run keeps them byte
for byte.
After every run that exits 0 (a call failing, or two runs at once), the recovery of each of the flow's
folders, or else the flow run again, leaves the good run's outputs and no other file beside them: no
journal, aside, temporary, staging folder or root that no later step clears; so does the run again after
a kill, once another writer and a recovery have been in its folders. The good run itself leaves
nothing beside its outputs but what it keeps by design (KEPT).
The power cut (--kind power-cut): every flow that writes outside the engine's root records the syncs of
a good run (ZQ_FAULT_DURABLE: a folder's listing at its sync, a file's bytes at its sync, sync and
syncfs all of the work folder and TMPDIR, and each file, folder and link it makes) and is killed right
after each of them in turn (at most POWER_CUT_STATES); the work folder is then turned into what a power
cut there leaves under this model: a name is durable once its folder was synced after it was made,
removed or renamed, a file's bytes once the file was synced (a file the run made and never synced is
empty), the syncs in the order the run made them; a file is known by its device, inode and lifetime (a
freed inode's number handed to a new file is a new file); the files and folders keep their device and
inode, as the commit's journals know them, and
TMPDIR is a disk's folder that the cut leaves under the same model (where the engine's root lives). Each
state must, after zq_recover in each of the flow's folders, hold the earlier outputs or the good run's
(never a mix, an empty or a lost file) with no journal or aside left; the state after the last sync of a
run that said it succeeded must hold the good run's; and the flow run on the state as it stands must
succeed with the good run's outputs and leave nothing else beside them, in the work folder or in TMPDIR
(no staging folder, root or claim of the cut run stays for ever). POWER_CUT_EXPECTED_FAILURES names the
flows that the code still loses a cut on (none). A failing state is kept, and named in the problem's line.
The remount (--kind remount, as root where the machine lets loop devices be mounted; each flow skipped
with a line where it does not): the flows that take part (a mode-3 pair over two folders, a mode-5 set
over an earlier one) run on an ext4 image mounted through a loop device and are killed at each of their
last renames (REMOUNT_POINTS). Then the image is mounted again through another loop device, the work
folder as it was (its device number changes, its inodes do not) or first restored from a backup
(tar cf, rm -rf, tar xf: every file another inode), and zq_recover runs in each of the flow's folders.
Remounted only, the folders must hold the earlier outputs or the good run's with no journal or aside left;
restored, that too, or the journals kept, each named by a line; either way every aside left is named by a
journal kept beside it. The images are mounted in a mount namespace of the sweep's own.

  fault_sweep.py --tarnwick T --driver D --recover R --preload LIB --examples DIR [--only NAME] [--keep]
                 [--kind all|faults|power-cut|remount] [--kept FOLDER]
"""
import argparse
import concurrent.futures
import errno
import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

SAMPLE_LIMIT = 160
TAIL = 60
RUN_LIMIT_SECONDS = 60

# Names a failed run may leave, each cleared by the next run of its kind: the FBF folder's lock and
# staging folder, a replace-on-commit temporary, a commit journal and its asides, a patch staging
# folder, the engine's temporary root.
LEFTOVERS = [
    re.compile(r"^\.fbf-folder\.lock$"),
    re.compile(r"^\.fbf-new-[A-Za-z0-9]{6}$"),
    re.compile(r"^\.zq-[0-9a-f]{8}-[A-Za-z0-9]{6}$"),
    re.compile(r"^\.zq-commit-[A-Za-z0-9]{6}(-[0-9]+)?$"),
    re.compile(r"^\.zq-temp-[A-Za-z0-9]{6}$"),
    re.compile(r"^\.zq-old-[A-Za-z0-9]{6}-[0-9]+$"),
    re.compile(r"^\.patch-new-[A-Za-z0-9]{6}$"),
    re.compile(r"^\.fbf-prep-[A-Za-z0-9]{6}$"),
    re.compile(r"^QEX-[A-Za-z0-9]{6}$"),
    # The claims that prove a staging folder or a root live, left with what they name.
    re.compile(r"^\.(fbf-new|patch-new|fbf-prep)-[A-Za-z0-9]{6}\.claim$"),
    re.compile(r"^\.QEX-[A-Za-z0-9]{6}\.claim$"),
]

# What a good run keeps beside its outputs: the FBF folder's lock stays, empty.
KEPT = {".fbf-folder.lock"}

KILL_POINTS = 8
# The power cut: the states after at most POWER_CUT_STATES of a run's syncs (all of its last
# POWER_CUT_TAIL, an even spread over the rest).
POWER_CUT_STATES = 12
POWER_CUT_TAIL = 4
# The flows that the code still loses a power cut on: what it loses, and a pattern for the problems that
# show it. Those problems are printed as expected and do not fail the sweep; any other does. A listed flow
# that passes is named, to be taken off the list. Empty: every writer keeps the earlier outputs or the new.
POWER_CUT_EXPECTED_FAILURES = {}
# The remount: the last renames (and the call after each) a flow is killed at.
REMOUNT_POINTS = 10
# How long an unmounted image's loop device may stay held by a mount elsewhere before the remount gives up.
RELEASE_SECONDS = 120
ROUNDS = {"mode3-earlier-pair": 20, "MakeDownloadPackage": 20}
DEFAULT_ROUNDS = 3
ANOTHER_RUN = re.compile(r"another run")
BLAMES_THE_FILE = re.compile(r"is not a file this run writes|is not a file of this run")

# The user's own files and folders, beside every target (BESIDE) and in TMPDIR (IN_TMPDIR), named as the
# run's own files are, of the exact length and not. A name maps to a file's bytes, or to a folder's
# {name: bytes}. The replace-on-commit temporaries of the flow's own targets are added per flow.
BESIDE = {
    ".zq-commit-abcdef": b"my commit notes\n",
    ".zq-commit-abcdeg": b"",
    ".zq-commit-abcdefgh": b"longer\n",
    ".zq-commit-abcdef-0": b"my numbered notes\n",
    ".zq-temp-abcdef": b"not a temporary either\n",
    ".zq-old-photos-2024": {"beach.jpg": b"\xff\xd8 a photo"},
    ".zq-old-abcdef-0": b"an old file of mine\n",
    ".zq-old-abcdef": {"kept": b"mine\n"},
    ".zq-0123abcd-abcdef": b"not a temporary\n",
    ".zq-0123abcd-abcde": b"short\n",
    ".fbf-new-abcdef": {"FBF_h.bin": b"my FBF notes\n"},
    ".fbf-new-abcdefg": {"notes": b"longer\n"},
    ".fbf-new-abcdef.claim": b"zq-claim 1\nnot one\n",
    ".patch-new-abcdef": {"os.bin": b"my patch\n"},
    ".patch-new-abcde": {"os.bin": b"shorter\n"},
    ".fbf-prep-abcdef": {"BinFile.bin": b"my container\n"},
    ".fbf-prep-abcdefg": {},
}
IN_TMPDIR = {
    "QEX-abcdef": {"keep.bin": b"my own folder\n"},
    "QEX-abcdeg": {".qex-root.lock": b""},
    "QEX-abcdefg": {"keep.bin": b"longer\n"},
    ".QEX-abcdef.claim": b"my claim\n",
    ".fbf-new-abcdef": {"FBF_h.bin": b"in TMPDIR\n"},
    ".zq-commit-abcdef": b"in TMPDIR\n",
}


def temporary_name(target):
    """The name shape of a replace-on-commit temporary of target (its name's FNV-1a), with our six."""
    h = 2166136261
    for c in os.path.basename(target).encode():
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return ".zq-%08x-abcdef" % h


def plant(folder, entries):
    for name, content in entries.items():
        path = os.path.join(folder, name)
        if isinstance(content, dict):
            os.makedirs(path, exist_ok=True)
            for child, data in content.items():
                with open(os.path.join(path, child), "wb") as f:
                    f.write(data)
        else:
            os.makedirs(folder, exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)


PLANTED_NAMES = set(BESIDE) | set(IN_TMPDIR)
PLANTED_TEMPORARY = re.compile(r"^\.zq-[0-9a-f]{8}-abcdef$")


# A replace-on-commit temporary, a file inside a staging folder of the FBF set or of the patches, or the
# staging folder of a prepared folder (or anything in it): a line that names one names the wrong file.
TEMPORARY = re.compile(r"/\.zq-[0-9a-f]{8}-[A-Za-z0-9]{6}|/\.(fbf|patch)-new-[A-Za-z0-9]{6}/"
                       r"|/\.fbf-prep-[A-Za-z0-9]{6}")
# What a failed call's errno reads as, by the call's number: the sweep fails odd calls with ENOSPC and even
# ones with EIO. A run that fails must say it, in the line that names what failed.
CAUSES = {1: os.strerror(errno.ENOSPC), 0: os.strerror(errno.EIO)}
FAILURE = re.compile(r"(?i)\b(failed|error|cannot)\b")


def cause_lines(out, cause):
    """The lines that give the cause and name a file."""
    return [l for l in out.splitlines() if cause in l and "/" in l]


def line_before_success(out):
    lines = [l for l in out.splitlines() if l.strip()]
    for i, l in enumerate(lines):
        if "Execute Successfully" in l:
            return lines[i - 1] if i > 0 else ""
    return ""


def is_leftover(name):
    # What the user planted is never a leftover: it is compared like any file.
    return name not in PLANTED_NAMES and not PLANTED_TEMPORARY.match(name) and any(p.match(name) for p in LEFTOVERS)


def digest(path):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".zip") and data[:2] == b"PK":
        # A package's members by name and bytes: zip stores the members' times, which differ from run
        # to run for the engine's own temporary files, and BinFile.bin names its entries by their paths
        # in the engine's temporary root, whose name is random.
        try:
            with zipfile.ZipFile(io.BytesIO(data)) as z:
                h = hashlib.sha256()
                for info in sorted(z.infolist(), key=lambda i: i.filename):
                    member = re.sub(rb"QEX-[A-Za-z0-9]{6}", b"QEX-XXXXXX", z.read(info))
                    h.update(info.filename.encode() + b"\0" + hashlib.sha256(member).digest())
                return "zip:" + h.hexdigest()
        except zipfile.BadZipFile:
            pass
    if os.path.basename(path) == "BinFile.bin":
        # A prepared folder's container, which names its entries by their paths in the temporary root.
        data = re.sub(rb"QEX-[A-Za-z0-9]{6}", b"QEX-XXXXXX", data)
    return hashlib.sha256(data).hexdigest()


def snapshot(root, allow_leftovers=True):
    """Every entry below root by its relative path: ('d',), ('l', target) or ('f', digest)."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        keep = []
        for d in dirs:
            if allow_leftovers and is_leftover(d):
                continue
            path = os.path.join(folder, d)
            if os.path.islink(path):
                seen[os.path.normpath(os.path.join(rel, d))] = ("l", os.readlink(path))
                continue
            keep.append(d)
            seen[os.path.normpath(os.path.join(rel, d))] = ("d",)
        dirs[:] = keep
        for f in files:
            if allow_leftovers and is_leftover(f):
                continue
            path = os.path.join(folder, f)
            key = os.path.normpath(os.path.join(rel, f))
            seen[key] = ("l", os.readlink(path)) if os.path.islink(path) else ("f", digest(path))
    return seen


def difference(before, after):
    lines = []
    for key in sorted(set(before) | set(after)):
        if key not in after:
            lines.append("  gone: " + key)
        elif key not in before:
            lines.append("  added: " + key)
        elif before[key] != after[key]:
            lines.append("  changed: " + key)
    return "\n".join(lines[:12])


# ---- the power cut ----
# A state a power cut may leave, under this loss model: a folder's entries are those of its last sync
# (its first listing when it was never synced, none when the run made it); a file's bytes are those of
# its last sync (its first bytes, or none when the run made it); the syncs come in the order the run
# made them. Files and folders are known by device and inode, as the commit's journals know them, and by
# their lifetime: a file system hands a freed inode's number to the next file it makes, and a listing
# taken before that names the old file, not the new one (the record gives each file made its "N" line).
# An identity is (device, inode, lifetime), lifetime 0 for what was there before the run.


def entry_of(path):
    st = os.lstat(path)
    kind = ("d" if stat.S_ISDIR(st.st_mode) else "f" if stat.S_ISREG(st.st_mode)
            else "l" if stat.S_ISLNK(st.st_mode) else "o")
    return kind, (st.st_dev, st.st_ino), (os.readlink(path) if kind == "l" else None)


def listing(root):
    """What a power cut before any sync keeps of root: its folders' entries by folder identity
    ({name: (kind, identity, link target)}) and its files' bytes by identity."""
    folders, files = {}, {}
    for folder, dirs, names in os.walk(root):
        entries = {}
        for n in dirs + names:
            path = os.path.join(folder, n)
            kind, ident, target = entry_of(path)
            entries[n] = (kind, ident + (0,), target)
            if kind == "f":
                with open(path, "rb") as f:
                    files[ident + (0,)] = f.read()
        folders[entry_of(folder)[1] + (0,)] = entries
    return folders, files


def read_syncs(log):
    """The syncs a run recorded (FaultInjection.c, ZQ_FAULT_DURABLE), in order: each a
    (name, {folder identity: entries}, {file identity: path of its bytes}); and the lifetime each
    (device, inode) had at the end of the run."""
    syncs, lives = [], {}
    path = os.path.join(log, "events")
    if not os.path.exists(path):
        return syncs, lives

    def ident(dev, ino):
        key = (int(dev), int(ino))
        return key + (lives.get(key, 0),)

    with open(path, "rb") as f:
        lines = f.read().decode("utf-8", "surrogateescape").split("\n")
    i, entries = 0, None
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("E "):
            syncs.append((line.split(" ", 2)[2], {}, {}))
            entries = None
        elif line.startswith("N "):
            key = tuple(int(n) for n in line.split(" ")[1:3])
            lives[key] = lives.get(key, 0) + 1
        elif line.startswith("D ") and syncs:
            _, dev, ino = line.split(" ")
            entries = syncs[-1][1][ident(dev, ino)] = {}
        elif line.startswith("e ") and entries is not None:
            _, kind, dev, ino, name = line.split(" ", 4)
            target = None
            if kind == "l":
                target, i = lines[i], i + 1
            entries[name] = (kind, ident(dev, ino), target)
        elif line.startswith("F ") and syncs:
            _, dev, ino, blob = line.split(" ")
            syncs[-1][2][ident(dev, ino)] = os.path.join(log, blob)
    return syncs, lives


def durable_tree(root_id, first, syncs):
    """The tree below the root folder that a power cut right after the last of syncs leaves, top down:
    (relative path, kind, identity, bytes or link target)."""
    folders, files = dict(first[0]), dict(first[1])
    when = {f: 0 for f in folders}
    for n, (_, synced_folders, synced_files) in enumerate(syncs, 1):
        folders.update(synced_folders)
        when.update({f: n for f in synced_folders})
        files.update(synced_files)
    # A folder moved between two folders synced at different times is where the later sync put it.
    owner = {}
    for parent, entries in folders.items():
        for name, (kind, ident, _) in entries.items():
            if kind == "d" and (ident not in owner or when.get(parent, 0) > owner[ident][0]):
                owner[ident] = (when.get(parent, 0), parent, name)
    tree, seen, todo = [], {root_id}, [("", root_id)]
    while todo:
        rel, folder = todo.pop(0)
        for name, (kind, ident, target) in sorted(folders.get(folder, {}).items()):
            path = os.path.join(rel, name)
            if kind == "d":
                if ident in seen or owner[ident][1:] != (folder, name):
                    continue
                seen.add(ident)
                tree.append((path, "d", ident, None))
                todo.append((path, ident))
            elif kind == "f":
                data = files.get(ident, b"")
                if isinstance(data, str):
                    with open(data, "rb") as f:
                        data = f.read()
                tree.append((path, "f", ident, data))
            elif kind == "l":
                tree.append((path, "l", ident, target))
    return tree


def put_in_place(tree, work, places, hold, earlier=None):
    """Turns work (whose own folder stays) into tree, moving the files and folders still on the disk
    (places, {(device, inode): (kind, a path)}, below work or elsewhere on its device) into their places,
    so that each keeps its device and inode; what is gone is made anew. An inode goes to the latest of its
    lifetimes that the tree holds: an earlier one, whose name a cut kept after the file system gave the
    number to another file, is another file now. earlier, shared by the calls for the trees of one state,
    holds the files put in place so far ({identity: path}) and the inodes moved ("moved"): a file under a
    name in each tree is linked, never taken from the other."""
    earlier = {} if earlier is None else earlier
    moved = earlier.setdefault("moved", set())
    os.makedirs(hold)
    latest = {}
    for _, kind, ident, _ in tree:
        if kind in "df" and ident not in earlier and ident[:2] not in moved and ident[:2] in places and \
                places[ident[:2]][0] == kind:
            latest[ident[:2]] = max(latest.get(ident[:2], ident), ident)
    wanted = set(latest.values())
    moved.update(latest)

    def held_name(kind, ident):
        return "%s%d-%d" % (kind, ident[0], ident[1])

    for kind in ("f", "d"):
        live = sorted(((p, i) for i, (k, p) in places.items() if i in latest and k == kind),
                      key=lambda pi: -pi[0].count("/"))
        for path, ident in live:
            os.rename(path, os.path.join(hold, held_name(kind, ident)))
    for folder in [work] + [os.path.join(hold, n) for n in os.listdir(hold) if n.startswith("d")]:
        for n in os.listdir(folder):
            path = os.path.join(folder, n)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
    for rel, kind, ident, data in tree:
        path = os.path.join(work, rel)
        kept = os.path.join(hold, held_name(kind, ident))
        if kind == "d":
            if ident in wanted:
                os.rename(kept, path)
            else:
                os.mkdir(path)
        elif kind == "f":
            # A file of two names (a hard link, or a name in each tree) stays one file.
            source = earlier.get(ident) or (kept if ident in wanted else None)
            if source:
                os.link(source, path)
            earlier.setdefault(ident, path)
            with open(path, "r+b" if source else "wb") as f:
                f.truncate(0)
                f.write(data)
        else:
            os.symlink(data, path)
    shutil.rmtree(hold)


def write_inodes(out, root, name):
    """A line "device inode links path" for root and everything below it, the paths from name."""
    for folder, dirs, files in os.walk(root):
        for n in [""] + dirs + files:
            path = os.path.join(folder, n)
            st = os.lstat(path)
            out.write("%d %d %d %s\n" % (st.st_dev, st.st_ino, st.st_nlink,
                                          os.path.normpath(os.path.join(name, os.path.relpath(path, root)))))


def places_of(*roots):
    """Every file and folder below roots (and the roots) by (device, inode): its kind and one path of it."""
    places = {}
    for root in roots:
        for folder, dirs, names in os.walk(root):
            places.setdefault(entry_of(folder)[1], ("d", folder))
            for n in names:
                path = os.path.join(folder, n)
                kind, ident, _ = entry_of(path)
                if kind == "f":
                    places.setdefault(ident, ("f", path))
    return places


class Flow:
    # recover: the folders (below the work folder) whose commits a later run sorts out, in order.
    # built_copies: the prefix of the folder whose files a failed build still puts in place, each as the
    # good run has it (what was built before the build failed), with the success line of the build
    # (built_copies[1]) absent.
    # plant: the folders (below the work folder) that get the user's look-alike files (BESIDE).
    # only: the names of the calls that are counted and fail (ZQ_FAULT_ONLY), every one of them in turn.
    # roots: the run is also killed at every call, each followed by a good run in the same TMPDIR, which
    # must leave there only what was planted: the engine's root goes whatever instant its run died at.
    # names: the user's file (below the work folder) that some failed write of the flow must name in the
    # line that gives the cause, "No space left on device".
    # kinds: the sweep's kinds the flow takes part in ("faults", "power-cut"); a flow that writes only
    # inside the engine's root (ZQ_FAULT_WAIT) has no power cut.
    # tmp_elsewhere: TMPDIR on another device than the work folder, so that what the engine made in its
    # root is copied into place, not renamed (the flow is skipped when the machine has no such folder).
    def __init__(self, name, setup, argv, kill=False, env=None, sample=SAMPLE_LIMIT, recover=("fbf", "."),
                 built_copies=None, plant=(".",), only=None, names=None, roots=False, kinds=("faults", "power-cut"),
                 tmp_elsewhere=False):
        self.name, self.setup, self.argv, self.kill, self.env = name, setup, argv, kill, env or {}
        self.kinds, self.tmp_elsewhere = kinds, tmp_elsewhere
        self.sample, self.recover, self.built_copies, self.plant = sample, recover, built_copies, plant
        self.names, self.roots = names, roots
        if only:
            self.env["ZQ_FAULT_ONLY"] = only

    def commits(self):
        # The flows whose call writes only inside the engine's root after a good call leave nothing to settle.
        return self.env.get("ZQ_FAULT_WAIT") != "1"

    def planted_beside(self):
        entries = dict(BESIDE)
        for a in self.argv:
            if "@W/" in a:
                entries[temporary_name(a)] = b"a file of mine\n"
        return entries

    def copies_of_a_failed_build(self, out, before, after, good):
        if self.built_copies is None or self.built_copies[1] in out or before[1] != after[1]:
            return False
        prefix = self.built_copies[0]
        for key in set(before[0]) | set(after[0]):
            if before[0].get(key) != after[0].get(key) and (
                    not key.startswith(prefix) or after[0].get(key) != good[0].get(key)):
                return False
        return True


class Sweep:
    def __init__(self, args):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="zq-sweep-")
        self.fixtures = os.path.join(self.root, "fixtures")
        os.makedirs(self.fixtures)
        self.failures = []
        self.lines = []
        self.elsewhere = None
        self.kept = None
        self.kept_count = 0

    # ---- the runs ----

    def run(self, flow, work, tmp, at=0, kill=False, count_file=None, trace_file=None):
        return self.finish(self.start(flow, work, tmp, at, kill, count_file, trace_file))

    @staticmethod
    def finish(p):
        """Waits for the started run p: its status (None when it took too long), output and seconds."""
        started = time.monotonic()
        try:
            out, _ = p.communicate(timeout=RUN_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            return None, "", RUN_LIMIT_SECONDS
        return p.returncode, out.decode(errors="replace"), time.monotonic() - started

    def start(self, flow, work, tmp, at=0, kill=False, count_file=None, trace_file=None):
        env = dict(os.environ)
        env.update({"TMPDIR": tmp, "LD_PRELOAD": self.args.preload, "LC_ALL": "C"})
        env.update({k: v.replace("@W", work) for k, v in flow.env.items()})
        if at:
            env["ZQ_FAULT_AT"] = str(at)
            env["ZQ_FAULT_ERRNO"] = "ENOSPC" if at % 2 else "EIO"
        if kill:
            env["ZQ_FAULT_KILL"] = "1"
        if count_file:
            env["ZQ_FAULT_COUNT"] = count_file
        if trace_file:
            env["ZQ_FAULT_TRACE"] = trace_file
        argv = [a.replace("@W", work) for a in flow.argv]
        return subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=work)

    def another_device(self):
        """A folder of this sweep's own on another device than its root (removed at the end), or None."""
        if self.elsewhere is None:
            device = os.stat(self.root).st_dev
            for candidate in ("/dev/shm", "/var/tmp", "/tmp"):
                try:
                    if os.stat(candidate).st_dev != device and os.access(candidate, os.W_OK):
                        self.elsewhere = tempfile.mkdtemp(prefix="zq-sweep-", dir=candidate)
                        break
                except OSError:
                    pass
            else:
                self.elsewhere = ""
        return self.elsewhere or None

    def keep_state(self, where, parts, copies=()):
        """Copies the parts of a failing state ({name: path}) into a folder that outlives the sweep, with
        the device, inode and link count of each file and folder in "inodes" (a copy is other inodes:
        those of the parts named in copies, copies already, are in their own "inodes"); the line that
        names it."""
        if self.kept is None:
            where_kept = self.args.kept or os.path.dirname(self.root)
            os.makedirs(where_kept, exist_ok=True)
            self.kept = tempfile.mkdtemp(prefix="zq-sweep-failed-", dir=where_kept)
        self.kept_count += 1
        dest = os.path.join(self.kept, "%02d-%s" % (self.kept_count, re.sub(r"[^A-Za-z0-9]+", "-", where)[:80]))
        os.makedirs(dest)
        with open(os.path.join(dest, "where"), "w") as f:
            f.write(where + "\n")
        with open(os.path.join(dest, "inodes"), "w") as inodes:
            for name, path in parts.items():
                if not os.path.lexists(path):
                    continue
                if name not in copies:
                    write_inodes(inodes, path, name)
                if os.path.isdir(path):
                    shutil.copytree(path, os.path.join(dest, name), symlinks=True)
                else:
                    shutil.copy2(path, os.path.join(dest, name))
        return "\n  the state is kept in " + dest

    def restore(self, flow, work, tmp):
        for path in (work, tmp):
            if os.path.lexists(path):
                shutil.rmtree(path)
        shutil.copytree(os.path.join(self.fixtures, "flow-" + flow.name), work, symlinks=True)
        os.makedirs(tmp)
        plant(tmp, IN_TMPDIR)

    def state(self, work, tmp):
        return snapshot(work), snapshot(tmp)

    def sweep_flow(self, flow):
        faults = self.args.kind != "power-cut" and "faults" in flow.kinds
        power_cut = self.args.kind != "faults" and "power-cut" in flow.kinds and flow.commits()
        if not faults and not power_cut:
            return [], 0
        base = os.path.join(self.root, "run-" + flow.name)
        work, tmp = os.path.join(base, "w"), os.path.join(base, "tmp")
        os.makedirs(base)
        if flow.tmp_elsewhere:
            elsewhere = self.another_device()
            if elsewhere is None:
                self.lines.append("%s: skipped, no writable folder on another device than %s" % (flow.name, self.root))
                return [], 0
            tmp = os.path.join(elsewhere, "tmp-" + flow.name)
        flow_fixture = os.path.join(self.fixtures, "flow-" + flow.name)
        os.makedirs(flow_fixture)
        try:
            flow.setup(self, flow_fixture)
            for folder in flow.plant:
                plant(os.path.join(flow_fixture, folder), flow.planted_beside())
        except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
            return ["%s: the fixture could not be made: %s" % (flow.name, e)], 0
        problems = []

        self.restore(flow, work, tmp)
        before = self.state(work, tmp)
        count_file = os.path.join(base, "count")
        trace_file = os.path.join(base, "trace")
        rc, out, _ = self.run(flow, work, tmp, count_file=count_file, trace_file=trace_file)
        if rc != 0:
            return ["%s: the good run failed (%s):\n%s" % (flow.name, rc, out[-3000:])], 0
        good = self.state(work, tmp)
        whole = self.whole_state(work, tmp)
        kept = ({k: v for k, v in whole[0].items() if os.path.basename(k) not in KEPT}, whole[1])
        if kept != good:
            problems.append("%s: the good run left files beside its outputs:\n" % flow.name +
                            difference(good[0], kept[0]) + difference(good[1], kept[1]))
        with open(count_file) as f:
            total = int(f.read())
        renames, syncs = [], set()
        if os.path.exists(trace_file):
            with open(trace_file) as f:
                calls_by_number = [(line.rstrip("\n").split(" ", 2) + [""])[:3] for line in f]
            renames = [int(n) for n, name, _ in calls_by_number if name.startswith("rename")]
            # The syncs of what the user sees: those of the engine's root are the engine's own.
            syncs = {int(n): path for n, name, path in calls_by_number
                     if name in ("fsync", "fdatasync", "syncfs") and not path.startswith(tmp + "/")}
        if total <= flow.sample:
            calls = list(range(1, total + 1))
        else:
            head = total - TAIL
            step = max(1, head // max(1, flow.sample - TAIL))
            calls = list(range(1, head + 1, step)) + list(range(head + 1, total + 1))

        if not faults:
            calls, flow.kill, flow.roots, named = [], False, False, True
        else:
            named = flow.names is None
        for at in calls:
            self.restore(flow, work, tmp)
            rc, out, seconds = self.run(flow, work, tmp, at=at)
            if not named and rc != 0 and at % 2:
                named = any(os.path.join(work, flow.names) in l for l in cause_lines(out, CAUSES[1]))
            after = self.state(work, tmp)
            where = "%s, call %d of %d failing" % (flow.name, at, total)
            if rc is None or seconds > RUN_LIMIT_SECONDS:
                problems.append(where + ": the run took more than %d s" % RUN_LIMIT_SECONDS)
            elif rc == 2 and flow.argv[0] == self.args.driver:
                problems.append(where + ": the driver found the record or the files it names wrong:\n" +
                                out[-1500:])
            elif rc == 0 and after != good:
                problems.append(where + ": exit 0, but the outputs are not the good run's:\n" +
                                difference(good[0], after[0]) + difference(good[1], after[1]) +
                                "\n" + out[-1500:])
            elif rc != 0 and after != before and not flow.copies_of_a_failed_build(out, before, after, good):
                problems.append(where + ": exit %d, and the files changed:\n" % rc +
                                difference(before[0], after[0]) + difference(before[1], after[1]) +
                                "\n" + out[-1500:])
            elif rc != 0 and "Execute Successfully" in out:
                problems.append(where + ": exit %d after the success line" % rc)
            elif rc != 0 and not cause_lines(out, CAUSES[at % 2]):
                problems.append(where + ": exit %d, and no line gives the file and the cause (%s):\n" %
                                (rc, CAUSES[at % 2]) + "\n".join(out.splitlines()[-6:])[:900])
            elif TEMPORARY.search(out):
                problems.append(where + ": a line names a temporary, not the user's file:\n" +
                                "\n".join(l for l in out.splitlines() if TEMPORARY.search(l))[:600])
            elif rc == 0 and FAILURE.search(line_before_success(out)) and \
                    not line_before_success(out).startswith("Warning:"):
                # A warning names what a complete run left for the next one to clear: not an error.
                problems.append(where + ": exit 0 after an error line:\n" + line_before_success(out))
            elif rc == 0 and at in syncs and not cause_lines(out, CAUSES[at % 2]):
                problems.append(where + " (the sync of %s): exit 0, and no line gives the file and the cause "
                                "(%s):\n" % (syncs[at], CAUSES[at % 2]) + "\n".join(out.splitlines()[-6:])[:900])
            elif rc == 0:
                problems += self.settled(flow, work, tmp, whole, where)

        if not named:
            problems.append("%s: no failed write names %s with its cause (%s)" % (flow.name, flow.names, CAUSES[1]))
        if flow.kill:
            problems += self.kill_flow(flow, work, tmp, total, before, good)
        if flow.commits() and renames and faults:
            points = sorted({c for r in renames for c in (r, r + 1) if c <= total})[-KILL_POINTS:]
            problems += self.again_at_once(flow, work, tmp, points, good, whole)
        if faults:
            problems += self.two_at_once(flow, work, tmp, good, whole)
        if flow.roots:
            problems += self.roots_of_killed_runs(flow, work, tmp, total)
        if power_cut:
            cut = self.power_cut(flow, work, tmp, before, good, whole)
            what, shows = POWER_CUT_EXPECTED_FAILURES.get(flow.name, ("", None))
            expected = [p for p in cut if shows and re.search(shows, p)]
            if shows:
                self.lines.append("%s: %d power-cut problems expected (%s)%s" % (
                    flow.name, len(expected), what, "" if expected else "; it passes now: take it off the list"))
                self.lines += ["  expected: " + "\n    ".join(
                    p.splitlines() if len(p.splitlines()) <= 10 else p.splitlines()[:6] + ["..."] + p.splitlines()[-3:])
                    for p in expected]
            problems += [p for p in cut if p not in expected]
        return problems, len(calls)

    @staticmethod
    def whole_state(work, tmp):
        """The work folder and TMPDIR with what a run leaves for the next one too."""
        return snapshot(work, allow_leftovers=False), snapshot(tmp, allow_leftovers=False)

    def settled(self, flow, work, tmp, whole, where):
        """After a run that exited 0: the recovery of each of the flow's folders, or else the flow run
        again, leaves the good run's outputs and no other file beside them (whole, as the good run
        left the work folder and TMPDIR)."""
        for folder in flow.recover:
            if os.path.isdir(os.path.join(work, folder)):
                rc, out, _ = self.run(Flow(flow.name, None, [self.args.recover, os.path.join("@W", folder)]),
                                      work, tmp)
                if rc != 0:
                    return [where + ": exit 0, and then the recovery of %s failed:\n%s" % (folder, out[-1500:])]
        if self.whole_state(work, tmp) == whole:
            return []
        rc, out, _ = self.run(flow, work, tmp)
        after = self.whole_state(work, tmp)
        if rc != 0:
            return [where + ": exit 0, and then the flow run again failed (%s):\n%s" % (rc, out[-1500:])]
        if after != whole:
            return [where + ": exit 0, and after the recovery and the flow again there is more or less than "
                    "the good run's outputs:\n" + difference(whole[0], after[0]) + difference(whole[1], after[1])]
        return []

    def other_writer(self, work, tmp, folder):
        """A mode-3 run writing a pair of its own into folder, as another writer there does."""
        c = self.common
        argv = [self.args.tarnwick, "-m", "3", "-r", c + "/dtim.blf", "-p", c + "/dtimKey.txt",
                "-n", os.path.join("@W", folder, "other-Modulus.bin"),
                "-e", os.path.join("@W", folder, "other-Exponent.bin")]
        return self.run(Flow("other", None, argv), work, tmp)

    def again_at_once(self, flow, work, tmp, points, good, whole):
        """Kills the run at each of the points and runs it again at once; past the grace, another writer
        and a recovery in each of its folders must leave the good run's outputs as they are, and nothing
        beside them (whole, as the good run left the work folder)."""
        problems = []
        states = []
        for at in points:
            where = "%s, killed at call %d and run again at once" % (flow.name, at)
            self.restore(flow, work, tmp)
            self.run(flow, work, tmp, at=at, kill=True)
            rc, out, _ = self.run(flow, work, tmp)
            after = self.state(work, tmp)
            if rc != 0:
                problems.append(where + ": the run again failed (%s):\n%s" % (rc, out[-1500:]))
            elif after != good:
                problems.append(where + ": the outputs are not the good run's:\n" + difference(good[0], after[0]) +
                                difference(good[1], after[1]) + "\n" + out[-1500:])
            keep = os.path.join(self.root, "again-%s-%d" % (flow.name, at))
            shutil.move(work, keep)
            states.append((at, keep, where))
        time.sleep(2.5)  # past any grace a journal's age once gave
        for at, keep, where in states:
            if os.path.lexists(work):
                shutil.rmtree(work)
            shutil.move(keep, work)
            shutil.rmtree(tmp)
            os.makedirs(tmp)
            plant(tmp, IN_TMPDIR)
            for folder in flow.recover:
                if not os.path.isdir(os.path.join(work, folder)):
                    continue
                rc, out, _ = self.other_writer(work, tmp, folder)
                if rc != 0:
                    problems.append(where + ": another writer into %s failed:\n%s" % (folder, out[-1500:]))
                rc, out, _ = self.run(Flow(flow.name, None, [self.args.recover, os.path.join("@W", folder)]),
                                      work, tmp)
                if rc != 0:
                    problems.append(where + ": the recovery of %s failed:\n%s" % (folder, out[-1500:]))
            after = {k: v for k, v in snapshot(work).items() if not os.path.basename(k).startswith("other-")}
            beside = {k: v for k, v in snapshot(work, allow_leftovers=False).items()
                      if not os.path.basename(k).startswith("other-")}
            if after != good[0]:
                problems.append(where + ": after another writer and a recovery the outputs are not the good "
                                "run's:\n" + difference(good[0], after))
            elif beside != whole[0]:
                problems.append(where + ": after another writer and a recovery there are files beside the good "
                                "run's outputs:\n" + difference(whole[0], beside))
        return problems

    def power_cut(self, flow, work, tmp, before, good, whole):
        """Cuts the power right after each (sampled) sync of a run: after the recovery of each of the
        flow's folders the outputs are the earlier ones or the good run's (the good run's after its last
        sync, as the good run said it succeeded), no journal or aside is left, and the flow run again
        succeeds with the good run's outputs and leaves nothing beside them that the good run did not
        (whole, as the good run left the work folder and TMPDIR)."""
        problems = []
        base = os.path.dirname(work)
        log = os.path.join(base, "syncs")
        # The host's copy of the web upgrade's package is the host's, written after the call: not a
        # writer's output.
        host = {os.path.relpath(flow.env["ZQ_FBF_COPY"].replace("@W", work), work)} if "ZQ_FBF_COPY" in flow.env \
            else set()
        earlier, new = ({k: v for k, v in t.items() if k not in host} for t in (before[0], good[0]))

        def cut(at):
            """The flow killed right after its sync number at (0: not killed), and the state a power cut
            there leaves built in work; the number of syncs it made."""
            self.restore(flow, work, tmp)
            first, first_tmp = listing(work), listing(tmp)
            root_id, tmp_id = entry_of(work)[1] + (0,), entry_of(tmp)[1] + (0,)
            if os.path.lexists(log):
                shutil.rmtree(log)
            os.makedirs(log)
            env = {"ZQ_FAULT_DURABLE": log, "ZQ_FAULT_DURABLE_ROOTS": work + ":" + tmp}
            if at:
                env["ZQ_FAULT_DURABLE_KILL"] = str(at)
            rc, out, _ = self.run(Flow(flow.name, None, flow.argv, env=dict(flow.env, **env)), work, tmp)
            syncs, _ = read_syncs(log)
            if at == 0:
                return rc, out, len(syncs)
            places = places_of(work, tmp)
            work_tree, tmp_tree = durable_tree(root_id, first, syncs), durable_tree(tmp_id, first_tmp, syncs)
            earlier = {}
            put_in_place(work_tree, work, places, os.path.join(base, "hold"), earlier)
            put_in_place(tmp_tree, tmp, places_of(work, tmp), tmp + "-hold", earlier)
            return rc, out, len(syncs)

        rc, out, total = cut(0)
        if rc != 0:
            return ["%s, recording its syncs: the good run failed (%s):\n%s" % (flow.name, rc, out[-1500:])]
        if total <= POWER_CUT_STATES:
            points = list(range(1, total + 1))
        else:
            head = total - POWER_CUT_TAIL
            step = head / (POWER_CUT_STATES - POWER_CUT_TAIL)
            points = sorted({1 + int(i * step) for i in range(POWER_CUT_STATES - POWER_CUT_TAIL)} |
                            set(range(head + 1, total + 1)))
        cut_copy = os.path.join(base, "cut-state")
        for at in points:
            where = "%s, power cut after sync %d of %d" % (flow.name, at, total)
            for next_step in ("recovery", "run"):
                cut(at)
                # The state as the cut left it, to be kept beside what the next step made of it if that fails.
                if os.path.lexists(cut_copy):
                    shutil.rmtree(cut_copy)
                os.makedirs(cut_copy)
                for name, path in (("w", work), ("tmp", tmp)):
                    shutil.copytree(path, os.path.join(cut_copy, name), symlinks=True)
                with open(os.path.join(cut_copy, "inodes"), "w") as f:
                    write_inodes(f, work, "w")
                    write_inodes(f, tmp, "tmp")
                found = len(problems)
                self.power_cut_step(flow, work, tmp, at, total, where, next_step, host, earlier, new, good, whole,
                                    problems)
                if len(problems) > found:
                    problems[-1] += self.keep_state(where + ", " + next_step, {
                        "cut": cut_copy, "after-" + next_step + "-w": work, "after-" + next_step + "-tmp": tmp,
                        "syncs": log}, copies=("cut",))
        return problems

    def power_cut_step(self, flow, work, tmp, at, total, where, next_step, host, earlier, new, good, whole, problems):
        """The recovery (next_step "recovery") or the next run on the state a cut after sync at left."""
        if next_step == "run":
            rc, out, _ = self.run(flow, work, tmp)
            after, beside = self.state(work, tmp), self.whole_state(work, tmp)
            if rc != 0:
                problems.append(where + ": the next run failed (%s):\n%s" % (rc, out[-1500:]))
            elif after != good:
                problems.append(where + ": after the next run the outputs are not the good run's:\n" +
                                difference(good[0], after[0]) + difference(good[1], after[1]))
            elif beside != whole:
                problems.append(where + ": after the next run there is more or less than the good run "
                                "leaves (a staging folder, a root or a claim of the cut run):\n" +
                                difference(whole[0], beside[0]) + difference(whole[1], beside[1]))
            return
        rc, out = 0, ""
        for folder in flow.recover:
            if rc == 0 and os.path.isdir(os.path.join(work, folder)):
                rc, out, _ = self.run(Flow(flow.name, None, [self.args.recover, os.path.join("@W", folder)]),
                                      work, tmp)
        recovered = {k: v for k, v in snapshot(work).items() if k not in host}
        if rc != 0:
            problems.append(where + ": the recovery failed:\n%s" % out[-1500:])
        elif at == total and recovered != new:
            problems.append(where + ", the last: the run said it succeeded, but after recovery the "
                            "outputs are not the good run's:\n" + difference(new, recovered))
        elif recovered != earlier and recovered != new:
            problems.append(where + ": after recovery the outputs are neither the earlier ones nor the "
                            "good run's:\n  against the earlier ones:\n" + difference(earlier, recovered) +
                            "\n  against the good run's:\n" + difference(new, recovered))
        left = [os.path.join(folder, n) for folder in flow.recover
                if os.path.isdir(os.path.join(work, folder))
                for n in os.listdir(os.path.join(work, folder))
                if (n.startswith(".zq-commit") or n.startswith(".zq-old")) and n not in PLANTED_NAMES]
        if left:
            problems.append(where + ": left after recovery: %s" % left)

    def roots_of_killed_runs(self, flow, work, tmp, total):
        """Kills the run at each of its calls (its root made, used and removed), then runs it again in the
        same TMPDIR: what is left there is what was planted, and no more."""
        problems = []
        for at in range(1, total + 1):
            self.restore(flow, work, tmp)
            planted = snapshot(tmp, allow_leftovers=False)
            self.run(flow, work, tmp, at=at, kill=True)
            rc, out, _ = self.run(flow, work, tmp)
            left = snapshot(tmp, allow_leftovers=False)
            if rc != 0:
                problems.append("%s, killed at call %d: the next run failed:\n%s" % (flow.name, at, out[-1500:]))
            elif left != planted:
                problems.append("%s, killed at call %d: the next run left in TMPDIR:\n%s" %
                                (flow.name, at, difference(planted, left)))
        return problems

    def two_at_once(self, flow, work, tmp, good, whole):
        """Two runs at once into the same outputs: each succeeds or says another run is writing there,
        one at least succeeds, and the outputs are the good run's."""
        problems = []
        for round_ in range(ROUNDS.get(flow.name, DEFAULT_ROUNDS)):
            where = "%s, two runs at once (round %d)" % (flow.name, round_ + 1)
            self.restore(flow, work, tmp)
            runs = [self.start(flow, work, tmp) for _ in range(2)]
            results = [self.finish(p)[:2] for p in runs]
            after = self.state(work, tmp)
            for rc, out in results:
                if BLAMES_THE_FILE.search(out):
                    problems.append(where + ": a line blames a file:\n" +
                                    "\n".join(l for l in out.splitlines() if BLAMES_THE_FILE.search(l))[:600])
                elif rc != 0 and not ANOTHER_RUN.search(out):
                    problems.append(where + ": exit %s without a line that another run is writing there:\n%s"
                                    % (rc, out[-1500:]))
            if all(rc != 0 for rc, _ in results):
                problems.append(where + ": neither run succeeded")
            elif after != good:
                problems.append(where + ": the outputs are not the good run's:\n" + difference(good[0], after[0]) +
                                difference(good[1], after[1]))
            else:
                problems += self.settled(flow, work, tmp, whole, where)
        return problems

    # ---- the remount ----

    @staticmethod
    def command(*argv):
        """Runs a system tool: its error text, or None when it succeeded."""
        p = subprocess.run(list(argv), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return None if p.returncode == 0 else "%s: %s" % (" ".join(argv), p.stdout.decode(errors="replace").strip())

    def attach(self, image):
        """A loop device newly attached to image, or raises RuntimeError."""
        p = subprocess.run(["losetup", "-f", "--show", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if p.returncode != 0:
            raise RuntimeError("losetup: " + p.stdout.decode(errors="replace").strip())
        return p.stdout.decode().strip()

    @staticmethod
    def released(device):
        """Waits until no mount anywhere holds device (a file system holds its device exclusively); raises
        RuntimeError when one still does after RELEASE_SECONDS. A mount namespace made while the image was
        mounted keeps its file system alive after the umount, unflushed: mounted again through another
        device, the image would show files as they stood at its last journal commit."""
        waited = 0.0
        while True:
            try:
                os.close(os.open(device, os.O_RDONLY | os.O_EXCL))
                return
            except OSError as e:
                if e.errno != errno.EBUSY or waited >= RELEASE_SECONDS:
                    raise RuntimeError("%s is still mounted after its umount (%s): the image cannot be mounted "
                                       "again safely" % (device, os.strerror(e.errno)))
            time.sleep(0.1)
            waited += 0.1

    def remount(self, image, device, mnt):
        """mnt mounted again through another loop device than device, which is detached; the new device."""
        error = self.command("umount", mnt)
        if error:
            raise RuntimeError(error)
        self.released(device)
        new = self.attach(image)
        error = self.command("losetup", "-d", device) or self.command("mount", new, mnt)
        if error:
            raise RuntimeError(error)
        return new

    def remount_flow(self, flow):
        if os.geteuid() != 0:
            self.lines.append("%s: remount skipped: not root, so no loop device can be mounted" % flow.name)
            return [], 0
        missing = [t for t in ("losetup", "mount", "umount", "mkfs.ext4", "tar") if shutil.which(t) is None]
        if missing:
            self.lines.append("%s: remount skipped: no %s on this machine" % (flow.name, ", ".join(missing)))
            return [], 0
        base = os.path.join(self.root, "remount-" + flow.name)
        image, mnt, backup = os.path.join(base, "ext4.img"), os.path.join(base, "mnt"), os.path.join(base, "w.tar")
        os.makedirs(mnt)
        with open(image, "wb") as f:
            f.truncate(96 << 20)
        error = self.command("mkfs.ext4", "-q", "-F", image)
        try:
            device = self.attach(image) if not error else None
        except RuntimeError as e:
            error = str(e)
        if not error:
            error = self.command("mount", device, mnt)
            if error:
                self.command("losetup", "-d", device)
        if error:
            self.lines.append("%s: remount skipped: the machine refuses a loop device's mount (%s)" % (flow.name, error))
            return [], 0
        try:
            return self.remount_runs(flow, image, mnt, backup, base, device)
        finally:
            # The device the image is on now (remount attaches a new one each time).
            for line in subprocess.run(["losetup", "-j", image], stdout=subprocess.PIPE).stdout.decode().splitlines():
                dev = line.split(":", 1)[0]
                self.command("umount", mnt)
                self.command("losetup", "-d", dev)

    def remount_runs(self, flow, image, mnt, backup, base, device):
        work, tmp = os.path.join(mnt, "w"), os.path.join(base, "tmp")
        fixture = os.path.join(self.fixtures, "flow-" + flow.name)
        os.makedirs(fixture)
        flow.setup(self, fixture)
        for folder in flow.plant:
            plant(os.path.join(fixture, folder), flow.planted_beside())
        self.restore(flow, work, tmp)
        before = self.state(work, tmp)
        trace_file = os.path.join(base, "trace")
        rc, out, _ = self.run(flow, work, tmp, trace_file=trace_file)
        if rc != 0:
            return ["%s: the good run on the loop device failed (%s):\n%s" % (flow.name, rc, out[-3000:])], 0
        good = self.state(work, tmp)
        with open(trace_file) as f:
            numbers = [int(line.split(" ", 2)[0]) for line in f if line.split(" ", 2)[1].startswith("rename")]
        points = sorted({c for r in numbers for c in (r, r + 1)})[-REMOUNT_POINTS:]
        problems, runs = [], 0
        for at in points:
            for restored in (False, True):
                where = "%s, killed at call %d, %s" % (flow.name, at, "restored by tar and remounted through another "
                                                       "loop device" if restored else "remounted through another loop device")
                self.restore(flow, work, tmp)
                self.run(flow, work, tmp, at=at, kill=True)
                runs += 1
                if restored:
                    error = self.command("tar", "-C", mnt, "-cf", backup, "w")
                    if not error:
                        shutil.rmtree(work)
                        error = self.command("tar", "-C", mnt, "-xf", backup)
                    if error:
                        return problems + [where + ": " + error], runs
                device_before = os.stat(mnt).st_dev
                device = self.remount(image, device, mnt)
                if os.stat(mnt).st_dev == device_before:
                    return problems + [where + ": the image came back on the same device"], runs
                lines, failed = "", False
                for folder in flow.recover:
                    if os.path.isdir(os.path.join(work, folder)):
                        rc, out, _ = self.run(Flow(flow.name, None, [self.args.recover, os.path.join("@W", folder)]),
                                              work, tmp)
                        lines += out
                        failed = failed or rc != 0
                found = self.remount_judged(flow, work, where, restored, lines, failed, before[0], good[0])
                if found:
                    with open(os.path.join(base, "recovery-lines"), "w") as f:
                        f.write(lines)
                    found[-1] += self.keep_state(where, {"w": work, "tmp": tmp, "recovery-lines": os.path.join(
                        base, "recovery-lines"), "trace": trace_file})
                problems += found
        return problems, runs

    @staticmethod
    def remount_judged(flow, work, where, restored, lines, failed, earlier, new):
        problems, kept = [], False
        recovered = snapshot(work)
        for folder in flow.recover:
            path = os.path.join(work, folder)
            if not os.path.isdir(path):
                continue
            names = [n for n in os.listdir(path) if n not in PLANTED_NAMES]
            journals = {}
            for n in names:
                if n.startswith(".zq-commit-"):
                    with open(os.path.join(path, n), "rb") as f:
                        journals[n] = f.read()
            for n in names:
                if n.startswith(".zq-old-") and not any(n.encode() in data for data in journals.values()):
                    problems.append(where + ": %s is named by no journal:\n%s" % (os.path.join(folder, n), lines[-1500:]))
            for n in journals:
                kept = True
                if os.path.join(path, n) not in lines:
                    problems.append(where + ": the journal %s is kept, and no line names it:\n%s" %
                                    (os.path.join(folder, n), lines[-1500:]))
        whole = recovered in (earlier, new)
        if not restored and (kept or failed or not whole):
            problems.append(where + ": not settled as on its first device (%s):\n" %
                            ("a journal is kept" if kept else "the recovery failed" if failed else
                             "neither the earlier outputs nor the good run's") +
                            difference(earlier, recovered) + "\n" + lines[-1500:])
        elif restored and not kept and (failed or not whole):
            problems.append(where + ": no journal is kept, and the outputs are neither the earlier ones nor the good "
                            "run's:\n" + difference(earlier, recovered) + "\n" + lines[-1500:])
        return problems

    def kill_flow(self, flow, work, tmp, total, before, good):
        """Kills the run at each of its last calls, then lets a later run put the folder right."""
        problems = []
        states = []
        for at in range(max(1, total - 40), total + 1):
            self.restore(flow, work, tmp)
            self.run(flow, work, tmp, at=at, kill=True)
            keep = os.path.join(self.root, "killed-%s-%d" % (flow.name, at))
            shutil.move(work, keep)
            states.append((at, keep))
        time.sleep(2.5)  # past the grace a live run's journal has
        for at, keep in states:
            if os.path.lexists(work):
                shutil.rmtree(work)
            shutil.move(keep, work)
            shutil.rmtree(tmp)
            os.makedirs(tmp)
            # The step a later run takes first, on its own, so that what it restores can be seen: each of
            # the flow's folders that exists (the FBF folder, then the FBF TIM's).
            rc, out = 0, ""
            for folder in flow.recover:
                if rc == 0 and os.path.isdir(os.path.join(work, folder)):
                    rc, out, _ = self.run(Flow(flow.name, None, [self.args.recover, os.path.join("@W", folder)]),
                                          work, tmp)
            recovered = snapshot(work)
            if rc != 0:
                problems.append("%s, killed at call %d: the recovery failed:\n%s" % (flow.name, at, out[-1500:]))
            elif recovered != before[0] and recovered != good[0]:
                problems.append("%s, killed at call %d: after recovery the folder is neither the earlier "
                                "state nor the good run's:\n%s" % (flow.name, at, difference(before[0], recovered)))
            leftovers = [n for folder in flow.recover if os.path.isdir(os.path.join(work, folder))
                         for n in os.listdir(os.path.join(work, folder))
                         if (n.startswith(".zq-commit") or n.startswith(".zq-old")) and n not in PLANTED_NAMES]
            if leftovers:
                problems.append("%s, killed at call %d: left after recovery: %s" % (flow.name, at, leftovers))
        return problems

    # ---- fixtures ----

    def tool(self, *argv):
        p = subprocess.run([self.args.tarnwick] + list(argv), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if p.returncode != 0:
            raise RuntimeError("fixture step tarnwick %s failed:\n%s" % (" ".join(argv), p.stdout.decode()))

    def driver(self, *argv):
        p = subprocess.run([self.args.driver] + list(argv), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if p.returncode != 0:
            raise RuntimeError("fixture step driver %s failed:\n%s" % (" ".join(argv), p.stdout.decode()))

    def complete_tim(self, d, no_ds, tim_type, output):
        """The TIM without signature no_ds signed by openssl with the common key and completed by mode 2."""
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", self.common_key(), "-out", no_ds + ".ds", no_ds],
                       check=True)
        self.tool("-m", "2", "-r", d + "/example.blf", "-t", tim_type, "-i", no_ds, "-s", no_ds + ".ds", "-a",
                  "-o", output)

    def common_key(self):
        return os.path.join(self.fixtures, "common", "hsm-key.pem")

    def make_common(self):
        """The example, its key, and the TIM that mode 5's BLF names, in fixtures/common."""
        c = os.path.join(self.fixtures, "common")
        os.makedirs(c)
        shutil.copy(os.path.join(self.args.examples, "example.blf"), c)
        shutil.copytree(os.path.join(self.args.examples, "images"), os.path.join(c, "images"))
        subprocess.run(["openssl", "genrsa", "-out", os.path.join(c, "hsm-key.pem"), "2048"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([os.path.join(self.args.examples, "make_key_file.sh"), os.path.join(c, "hsm-key.pem"), "tim",
                        os.path.join(c, "publicKey.txt")], check=True, stdout=subprocess.DEVNULL)
        self.tool("-m", "1", "-r", c + "/example.blf", "-t", "1", "-k", c + "/publicKey.txt", "-i", c + "/TimNoDS.bin")
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", c + "/hsm-key.pem", "-out", c + "/DS.bin",
                        c + "/TimNoDS.bin"], check=True)
        self.tool("-m", "2", "-r", c + "/example.blf", "-t", "1", "-i", c + "/TimNoDS.bin", "-s", c + "/DS.bin", "-a")
        with open(c + "/example.blf") as f:
            text = f.read()
        one = text.replace("SkipTimBuilder = 0", "SkipTimBuilder = 1")
        with open(c + "/one.blf", "w") as f:
            f.write(one)
        # Three FBF files: the application is cut, so it must not be hashed into the TIM, and the boot TIM
        # mode 5 packs is the one modes 1 and 2 make for that BLF (TIM-multi.bin).
        multi_build = text.replace("3_Image_Tim_Included = 1", "3_Image_Tim_Included = 0")
        multi_build = multi_build.replace("1_Image_Path = TIM.bin", "1_Image_Path = TIM-multi.bin")
        with open(c + "/multi-build.blf", "w") as f:
            f.write(multi_build)
        self.tool("-m", "1", "-r", c + "/multi-build.blf", "-t", "1", "-k", c + "/publicKey.txt", "-i",
                  c + "/TimNoDS-multi.bin")
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", c + "/hsm-key.pem", "-out", c + "/DS-multi.bin",
                        c + "/TimNoDS-multi.bin"], check=True)
        self.tool("-m", "2", "-r", c + "/multi-build.blf", "-t", "1", "-i", c + "/TimNoDS-multi.bin", "-s",
                  c + "/DS-multi.bin", "-a")
        multi = multi_build.replace("SkipTimBuilder = 0", "SkipTimBuilder = 1")
        multi = re.sub(r"Max_FBF_Split_Size = .*", "Max_FBF_Split_Size = 0x3000", multi)
        with open(c + "/multi.blf", "w") as f:
            f.write(multi)
        self.tool("-m", "4", "-r", c + "/example.blf", "-k", c + "/publicKey.txt", "-i", c + "/DkbTimNoDS.bin")
        # Mode 6 packs only complete TIMs: the DKB TIM as mode 2 completes it from the HSM's signature.
        self.complete_tim(c, c + "/DkbTimNoDS.bin", "100", c + "/DKB_signed.bin")
        shutil.copy(os.path.join(self.args.examples, "dtim.blf"), c)
        subprocess.run(["openssl", "genrsa", "-out", os.path.join(c, "dtim-key.pem"), "2048"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([os.path.join(self.args.examples, "make_key_file.sh"), os.path.join(c, "dtim-key.pem"), "dtim",
                        os.path.join(c, "dtimKey.txt")], check=True, stdout=subprocess.DEVNULL)
        self.common = c

    def copy_common(self, dest, *names):
        for n in names:
            src = os.path.join(self.common, n)
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(dest, n))
            else:
                shutil.copy2(src, dest)

    def write(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


# One image of a BLF's [Image_List], record n.
def image_record(n, tim_included, ident, name, next_ident, path, flash, load, erase):
    k = "%d_Image_" % n
    return "".join(k + line + "\n" for line in [
        "Enable = 1", "Tim_Included = %d" % tim_included, "Image_ID = " + ident, "ID_Name = " + name,
        "Next_Image_ID = " + next_ident, "Path = " + path, "Flash_Entry_Address = " + flash,
        "Load_Address = " + load, "Type = RAW", "Erase_Size = " + erase, "Hash_Algorithm_ID = SHA-256",
        "Image_Size_To_Hash_in_bytes = 0xFFFFFFFF", "Partition_Number = 0"])


# A small untrusted NAND board whose processor takes a V2.2.0 BLF, as MakeDownloadPackage needs.
BOARD_BLF = ("""[BLF_Version]
Blf_Version_Number = V2.2.0
[Flash_Properties]
Flash_Family = NAND
Flash_Block_Size = 0x20000
Max_FBF_Split_Size = 0x10000000
[Flash_Options]
Erase_All_Flash = 1
[TIM_Configuration]
Number_of_Images = 3
Number_of_Keys = 0
Trusted = 0
Version = 0x00030400
Issue_Date = 0x20261216
OEM_UniqueID = 0x4558414D
Processor_Type = QZ3410
Boot_Flash_Signature = 0x4E414E08
[Image_List]
"""
             + image_record(1, 1, "0x54494D48", "TIMH", "0x4F424D49", "TIM.bin", "0x00000000", "0xD1000000",
                            "0x00020000")
             + image_record(2, 1, "0x4F424D49", "OBMI", "0xFFFFFFFF", "obm.bin", "0x00020000", "0xD1010000",
                            "0x00020000")
             + image_record(3, 0, "0x4F534C4F", "OSLO", "0xFFFFFFFF", "app.bin", "0x00040000", "0x01000000",
                            "0x00040000"))


def board(sw, d):
    with open(d + "/board.blf", "w") as f:
        f.write(BOARD_BLF)
    sw.write(d + "/obm.bin", bytes([0x5A]) * 4096)
    sw.write(d + "/app.bin", bytes([0xA5]) * 12288)


def pattern(n, seed):
    return bytes(((i * 131 + seed * 7) ^ (i >> 5)) & 0xFF for i in range(n))


def compressible(n, seed):
    return bytes(0 if (i // 64) % 7 == 0 else ((i * seed) >> 5) % 23 for i in range(n))


def edited(data, step):
    b = bytearray(data)
    for i in range(0, len(b), step):
        b[i] ^= 0x3C
    return bytes(b)


def web_blf(processor, images):
    lines = ["[BLF_Version]", "Blf_Version_Number = V2.0.0", "", "[TIM_Configuration]",
             "Number_of_Images = %d" % len(images), "Number_of_Keys = 0", "Processor_Type = " + processor,
             "Trusted = 0", "Version = 0x00030400", "Issue_Date = 0x20261215", "OEM_UniqueID = 0x4F454D31",
             "Boot_Flash_Signature = 0x4E414E44", "SDTIM = 0", "SkipTimBuilder = 1", "FFOS_Type = ANDROID", "",
             "[Flash_Properties]", "Flash_Family = SPI-NOR", "FBF_Sector_Size = 0x1000", "Spare_Area_Size = 0x0",
             "Data_Area_Size = 0x800", "Flash_Block_Size = 0x1000", "", "[Flash_Options]", "Erase_All_Flash = 0",
             "Reset_BBT = 0", "", "[Image_List]"]

    def tag(s):
        return "0x%08X" % int.from_bytes(s.encode(), "big")

    for i, (ident, path, address) in enumerate(images):
        k = "%d_Image_" % (i + 1)
        nxt = tag(images[i + 1][0]) if i + 1 < len(images) else "0xFFFFFFFF"
        lines += [k + "Enable = 1", k + "Tim_Included = 0", k + "Image_ID = " + tag(ident), k + "ID_Name = " + ident,
                  k + "Next_Image_ID = " + nxt, k + "Path = " + path, k + "Flash_Entry_Address = 0x%X" % address,
                  k + "Load_Address = 0x80000000", k + "Type = RAW", k + "Hash_Algorithm_ID = SHA-256"]
    return "\n".join(lines) + "\n"


def flows(s):
    T, D = s.args.tarnwick, s.args.driver

    def plain(names, extra=None):
        def setup(sw, d):
            sw.copy_common(d, *names)
            if extra:
                extra(sw, d)
        return setup

    def old(path, data=b"earlier output\n"):
        return lambda sw, d: sw.write(os.path.join(d, path), data)

    def earlier_set(blf):
        def make(sw, d):
            sw.tool("-m", "5", "-r", d + "/" + blf, "-k", d + "/publicKey.txt", "-i", d + "/FbfTimNoDS.bin",
                    "-f", d + "/fbf")
        return make

    def both(*steps):
        def run(sw, d):
            for step in steps:
                step(sw, d)
        return run

    base5 = ["example.blf", "images", "publicKey.txt", "TIM.bin", "TIM-multi.bin", "one.blf", "multi.blf"]
    mode5 = [T, "-m", "5", "-k", "@W/publicKey.txt", "-i", "@W/FbfTimNoDS.bin", "-f", "@W/fbf", "-r"]

    def package_inputs(sw, d):
        earlier_set("one.blf")(sw, d)
        sw.complete_tim(d, d + "/FbfTimNoDS.bin", "101", d + "/FbfTim.bin")
        sw.copy_common(d, "DKB_signed.bin")
        sw.write(d + "/DownloadPackage.zip", b"an earlier package\n")

    def web(fragments, earlier_patch=True):
        def setup(sw, d):
            os_old = compressible(8192, 3)
            sw.write(d + "/old/os.bin", os_old)
            sw.write(d + "/new/os.bin", edited(os_old, 501))
            sw.write(d + "/old/app.bin", pattern(3000, 4))
            sw.write(d + "/new/app.bin", edited(pattern(3000, 4), 97))
            if earlier_patch:
                sw.write(d + "/new/patchfolder/os.bin", b"an earlier patch\n")
            with open(d + "/new/web.blf", "w") as f:
                f.write(web_blf("QZ3440" if fragments else "QZ3210",
                                [("OSLO", "os.bin", 0x100000), ("APPA", "app.bin", 0x200000)]))
        return setup

    def web_after_a_good_call(sw, d):
        # The patches the flow's own first call makes again, so that only its second call changes files.
        web(False)(sw, d)
        sw.driver("web-upgrade", d + "/new/web.blf", "", d + "/old", d + "/new")

    def swapped_fragments(sw, d):
        # Each new fragment is the other's old one: the two read each other, and the cycle is cut by
        # removing one piece and redoing it.
        first, second = pattern(4096, 11), pattern(4096, 12)
        sw.write(d + "/old/swap.bin", first + second)
        sw.write(d + "/new/swap.bin", second + first)
        with open(d + "/new/web.blf", "w") as f:
            f.write(web_blf("QZ3440", [("SWAP", "swap.bin", 0x100000)]))

    def rnd_inputs(sw, d):
        sw.write(d + "/in/IMEI.bin", pattern(300, 1))
        sw.write(d + "/in/IMEI2.bin", pattern(200, 2))

    def rnd_parse_inputs(sw, d):
        rnd_inputs(sw, d)
        sw.driver("rnd-build", d + "/data.rnd", "0xCAFE0010", d + "/in/IMEI.bin", d + "/in/IMEI2.bin")
        shutil.rmtree(d + "/in")
        sw.write(d + "/out/IMEI.bin", b"an earlier entry\n")
        sw.write(d + "/out/IMEI2.bin", b"another earlier entry\n")

    def earlier_preparation(sw, d):
        board(sw, d)
        sw.driver("prepare-fbf", d + "/board.blf", d + "/fbf")
        # A new boot loader since, so that the earlier folder and the new one differ.
        sw.write(d + "/obm.bin", bytes([0x3C]) * 4096)

    def made_package(sw, d):
        board(sw, d)
        sw.driver("make-package", d + "/board.blf", d + "/pkg.zip")
        for n in ("board.blf", "obm.bin", "app.bin", "TIM.bin"):
            if os.path.exists(os.path.join(d, n)):
                os.remove(os.path.join(d, n))

    def board_in_pieces(sw, d):
        # Several FBF files: the mark finds the one that carries the TIM's last image.
        board(sw, d)
        with open(d + "/board.blf", "w") as f:
            f.write(BOARD_BLF.replace("Max_FBF_Split_Size = 0x10000000", "Max_FBF_Split_Size = 0x3000"))

    def dkb_board(sw, d):
        sw.write(d + "/board.blf", BOARD_BLF.replace("QZ3410", "QZ3430").encode())
        sw.write(d + "/obm.bin", bytes([0x5A]) * 4096)
        sw.write(d + "/app.bin", bytes([0xA5]) * 12288)

    def earlier_tims(sw, d):
        # The board on a processor with a DKB TIM: two TIM files a call. The earlier call's are of another
        # issue date, so that a mix of two calls shows.
        dkb_board(sw, d)
        sw.write(d + "/earlier/board.blf", BOARD_BLF.replace("QZ3410", "QZ3430").replace(
            "Issue_Date = 0x20261216", "Issue_Date = 0x20251216").encode())
        for n in ("obm.bin", "app.bin"):
            shutil.copy(d + "/" + n, d + "/earlier/" + n)
        sw.driver("tim-build", d + "/earlier/board.blf", d + "/out")
        shutil.rmtree(d + "/earlier")

    return [
        Flow("mode1", plain(["example.blf", "images", "publicKey.txt"], old("TimNoDS.bin")),
             [T, "-m", "1", "-r", "@W/example.blf", "-t", "1", "-k", "@W/publicKey.txt", "-i", "@W/TimNoDS.bin"],
             names="TimNoDS.bin", roots=True),
        Flow("mode2", plain(["example.blf", "images", "TimNoDS.bin", "DS.bin"], old("TIM.bin")),
             [T, "-m", "2", "-r", "@W/example.blf", "-t", "1", "-i", "@W/TimNoDS.bin", "-s", "@W/DS.bin", "-a"],
             names="TIM.bin"),
        # Two outputs: the earlier pair stays whole until both new files are in.
        Flow("mode3-earlier-pair", plain(["dtim.blf", "images", "dtimKey.txt"],
                                         both(old("Modulus.bin"), old("Exponent.bin", b"earlier exponent\n"))),
             [T, "-m", "3", "-r", "@W/dtim.blf", "-p", "@W/dtimKey.txt", "-n", "@W/Modulus.bin",
              "-e", "@W/Exponent.bin"], kill=True, names="Modulus.bin"),
        # A pair over two folders: the commit of two folders killed and the folders remounted or restored.
        Flow("mode3-pair-over-two-folders",
             plain(["dtim.blf", "images", "dtimKey.txt"],
                   both(old("A/Modulus.bin"), old("B/Exponent.bin", b"earlier exponent\n"))),
             [T, "-m", "3", "-r", "@W/dtim.blf", "-p", "@W/dtimKey.txt", "-n", "@W/A/Modulus.bin",
              "-e", "@W/B/Exponent.bin"], recover=("A", "B"), plant=(".", "A", "B"), kinds=("remount",)),
        Flow("mode4", plain(["example.blf", "images", "publicKey.txt"], old("DkbTimNoDS.bin")),
             [T, "-m", "4", "-r", "@W/example.blf", "-k", "@W/publicKey.txt", "-i", "@W/DkbTimNoDS.bin"],
             names="DkbTimNoDS.bin"),
        Flow("mode5-one-file-set", plain(base5), mode5 + ["@W/one.blf"], plant=(".", "fbf"), names="fbf/FBF_h.bin"),
        Flow("mode5-multi-file-set", plain(base5), mode5 + ["@W/multi.blf"], plant=(".", "fbf")),
        Flow("mode5-multi-over-earlier-one", plain(base5, earlier_set("one.blf")), mode5 + ["@W/multi.blf"],
             kill=True, plant=(".", "fbf"), kinds=("faults", "power-cut", "remount")),
        Flow("mode5-one-over-earlier-multi", plain(base5, earlier_set("multi.blf")), mode5 + ["@W/one.blf"],
             kill=True, plant=(".", "fbf")),
        Flow("mode6-earlier-package", plain(base5, package_inputs),
             [T, "-m", "6", "-r", "@W/example.blf", "-d", "@W/DKB_signed.bin", "-b", "@W/FbfTim.bin",
              "-f", "@W/fbf", "-z", "@W/DownloadPackage.zip"], names="DownloadPackage.zip"),
        Flow("MakeDownloadPackage", both(board, old("pkg.zip")), [D, "make-package", "@W/board.blf", "@W/pkg.zip"],
             names="pkg.zip"),
        # A folder of its own, and a patch folder the call makes: the parents' entries must be synced too.
        Flow("PrepareFbfFilesForDownload-into-a-new-folder", board, [D, "prepare-fbf", "@W/board.blf", "@W/fbf"],
             kinds=("power-cut",)),
        Flow("PrepareFbfFilesForDownload-over-earlier-copied-from-another-device", earlier_preparation,
             [D, "prepare-fbf", "@W/board.blf", "@W/fbf"], kinds=("power-cut",), tmp_elsewhere=True),
        Flow("DoWebUpgradePackage-into-a-new-patch-folder", web(False, earlier_patch=False),
             [D, "web-upgrade", "@W/new/web.blf", "", "@W/old", "@W/new"], env={"ZQ_FBF_COPY": "@W/fbf.bin"},
             recover=("new/patchfolder", "new", "."), kinds=("power-cut",)),
        # The target is the work folder's fbf, so the kill recovery's two folders are the target and its own.
        Flow("PrepareFbfFilesForDownload-over-earlier", earlier_preparation,
             [D, "prepare-fbf", "@W/board.blf", "@W/fbf"], kill=True),
        Flow("DownloadWithPackage-after-a-good-call", made_package, [D, "download", "@W/pkg.zip"],
             env={"ZQ_FAULT_WAIT": "1"}),
        Flow("RNDBuilder", plain([], both(rnd_inputs, old("data.rnd"))),
             [D, "rnd-build", "@W/data.rnd", "0xCAFE0010", "@W/in/IMEI.bin", "@W/in/IMEI2.bin"], names="data.rnd"),
        Flow("InitRndParser-earlier-entries", rnd_parse_inputs, [D, "rnd-parse", "@W/data.rnd", "@W/out"],
             recover=("out", "."), plant=(".", "out"), names="out/IMEI.bin"),
        Flow("DoWebUpgradePackage-old-and-new", web(False),
             [D, "web-upgrade", "@W/new/web.blf", "", "@W/old", "@W/new"], env={"ZQ_FBF_COPY": "@W/fbf.bin"},
             recover=("new/patchfolder", "."), plant=(".", "new/patchfolder")),
        Flow("DoWebUpgradePackageEx-old-and-new", web(True),
             [D, "web-upgrade-ex", "@W/new/web.blf", "", "@W/old", "@W/new", "4096"],
             env={"ZQ_FBF_COPY": "@W/fbf.bin"}, sample=TAIL + 20, recover=("new/patchfolder", "."),
             plant=(".", "new/patchfolder")),
        # Only removals fail: a losing fragment piece that stays is never put in the patch folder.
        Flow("DoWebUpgradePackageEx-swapped-fragments-removals-failing", swapped_fragments,
             [D, "web-upgrade-ex", "@W/new/web.blf", "", "@W/old", "@W/new", "4096"],
             env={"ZQ_FBF_COPY": "@W/fbf.bin"}, only="unlink,unlinkat,remove,rmdir"),
        # A good call's fbf.bin, then a call that fails at any step: none is left for the host to read.
        Flow("DoWebUpgradePackage-after-a-good-call", web(False),
             [D, "web-upgrade-again", "@W/new/web.blf", "", "", ""],
             env={"ZQ_FAULT_WAIT": "1", "ZQ_FBF_COPY": "@W/fbf.bin"}),
        Flow("DoWebUpgradePackage-old-and-new-after-a-good-call", web_after_a_good_call,
             [D, "web-upgrade-again", "@W/new/web.blf", "", "@W/old", "@W/new"],
             env={"ZQ_FAULT_WAIT": "1", "ZQ_FBF_COPY": "@W/fbf.bin"}),
        Flow("MarkFbfDeviceFlag-after-ReadBLF", board, [D, "mark", "@W/board.blf"], env={"ZQ_FAULT_WAIT": "1"}),
        Flow("MarkFbfDeviceFlag-after-ReadBLF-multi-file", board_in_pieces, [D, "mark", "@W/board.blf"],
             env={"ZQ_FAULT_WAIT": "1"}),
        Flow("TimBuilder-over-earlier-TIMs", earlier_tims, [D, "tim-build", "@W/board.blf", "@W/out"], kill=True,
             recover=("out", "."), built_copies=("out/", "GenerateTim  Successfully"), plant=(".", "out"),
             names="out/TIM.bin"),
        # The output folder is the call's own: a failed call that made it leaves none.
        Flow("TimBuilder-into-a-new-folder", dkb_board, [D, "tim-build", "@W/board.blf", "@W/out"],
             recover=(".",), built_copies=("out", "GenerateTim  Successfully")),
    ]


def own_mounts():
    """Puts this process (still of one thread) in a mount namespace of its own, where the images are
    mounted: a namespace another process makes meanwhile copies the mounts of its own, and so never holds
    an image's file system alive after this sweep unmounts it. Where the kernel refuses, the sweep goes on
    where it is (released() still waits for such a hold to end)."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    CLONE_NEWNS, MS_REC, MS_PRIVATE = 0x00020000, 0x4000, 0x40000
    if libc.unshare(CLONE_NEWNS) == 0:
        # No mount of this namespace reaches another, nor another's this one.
        libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwick", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--preload", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--recover", required=True)
    parser.add_argument("--only", default="")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--kept", default="", help="the folder that keeps failing states (default: TMPDIR)")
    parser.add_argument("--kind", choices=("all", "faults", "power-cut", "remount"), default="all",
                        help="faults: the failed calls, the kills and the runs at once; power-cut: the power cut; "
                             "remount: kills on a loop device's ext4, then remounted or restored")
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()
    if args.kind == "remount" and os.geteuid() == 0:
        own_mounts()
    sweep = Sweep(args)
    started = time.monotonic()
    try:
        sweep.make_common()
        remount = args.kind == "remount"
        table = [f for f in flows(sweep) if args.only in f.name and
                 ("remount" in f.kinds if remount else set(f.kinds) - {"remount"})]
        problems = []
        # The remounts attach and detach loop devices: one flow at a time.
        with concurrent.futures.ThreadPoolExecutor(max_workers=1 if remount else args.jobs) as pool:
            results = {f.name: pool.submit(sweep.remount_flow if remount else sweep.sweep_flow, f) for f in table}
            for name, future in results.items():
                found, runs = future.result()
                print("%-40s %4d runs, %d problems" % (name, runs, len(found)))
                problems += found
        for line in sweep.lines:
            print(line)
        for p in problems:
            print("\n" + p)
        if sweep.kept:
            print("\nthe failing states are kept in " + sweep.kept)
        print("\n%d problems, %.0f s" % (len(problems), time.monotonic() - started))
        return 1 if problems else 0
    finally:
        if not args.keep:
            shutil.rmtree(sweep.root, ignore_errors=True)
            if sweep.elsewhere:
                shutil.rmtree(sweep.elsewhere, ignore_errors=True)
        else:
            print("kept", sweep.root)


if __name__ == "__main__":
    sys.exit(main())
