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

  fault_sweep.py --tarnwick T --driver D --recover R --preload LIB --examples DIR [--only NAME] [--keep]
"""
import argparse
import concurrent.futures
import errno
import hashlib
import io
import os
import re
import shutil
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

KILL_POINTS = 8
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
    def __init__(self, name, setup, argv, kill=False, env=None, sample=SAMPLE_LIMIT, recover=("fbf", "."),
                 built_copies=None, plant=(".",), only=None, names=None, roots=False):
        self.name, self.setup, self.argv, self.kill, self.env = name, setup, argv, kill, env or {}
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
        base = os.path.join(self.root, "run-" + flow.name)
        work, tmp = os.path.join(base, "w"), os.path.join(base, "tmp")
        os.makedirs(base)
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
        with open(count_file) as f:
            total = int(f.read())
        renames = []
        if os.path.exists(trace_file):
            with open(trace_file) as f:
                renames = [int(line.split()[0]) for line in f if line.split()[1].startswith("rename")]
        if total <= flow.sample:
            calls = list(range(1, total + 1))
        else:
            head = total - TAIL
            step = max(1, head // max(1, flow.sample - TAIL))
            calls = list(range(1, head + 1, step)) + list(range(head + 1, total + 1))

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

        if not named:
            problems.append("%s: no failed write names %s with its cause (%s)" % (flow.name, flow.names, CAUSES[1]))
        if flow.kill:
            problems += self.kill_flow(flow, work, tmp, total, before, good)
        if flow.commits() and renames:
            points = sorted({c for r in renames for c in (r, r + 1) if c <= total})[-KILL_POINTS:]
            problems += self.again_at_once(flow, work, tmp, points, good)
        problems += self.two_at_once(flow, work, tmp, good)
        if flow.roots:
            problems += self.roots_of_killed_runs(flow, work, tmp, total)
        return problems, len(calls)

    def other_writer(self, work, tmp, folder):
        """A mode-3 run writing a pair of its own into folder, as another writer there does."""
        c = self.common
        argv = [self.args.tarnwick, "-m", "3", "-r", c + "/dtim.blf", "-p", c + "/dtimKey.txt",
                "-n", os.path.join("@W", folder, "other-Modulus.bin"),
                "-e", os.path.join("@W", folder, "other-Exponent.bin")]
        return self.run(Flow("other", None, argv), work, tmp)

    def again_at_once(self, flow, work, tmp, points, good):
        """Kills the run at each of the points and runs it again at once; past the grace, another writer
        and a recovery in each of its folders must leave the good run's outputs as they are."""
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
            if after != good[0]:
                problems.append(where + ": after another writer and a recovery the outputs are not the good "
                                "run's:\n" + difference(good[0], after))
        return problems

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

    def two_at_once(self, flow, work, tmp, good):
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
        # Three FBF files: the application is cut, so it must not be hashed into the TIM.
        multi = re.sub(r"Max_FBF_Split_Size = .*", "Max_FBF_Split_Size = 0x3000", one)
        multi = multi.replace("3_Image_Tim_Included = 1", "3_Image_Tim_Included = 0")
        with open(c + "/multi.blf", "w") as f:
            f.write(multi)
        self.tool("-m", "4", "-r", c + "/example.blf", "-k", c + "/publicKey.txt", "-i", c + "/DkbTimNoDS.bin")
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

    base5 = ["example.blf", "images", "publicKey.txt", "TIM.bin", "one.blf", "multi.blf"]
    mode5 = [T, "-m", "5", "-k", "@W/publicKey.txt", "-i", "@W/FbfTimNoDS.bin", "-f", "@W/fbf", "-r"]

    def package_inputs(sw, d):
        earlier_set("one.blf")(sw, d)
        sw.copy_common(d, "DkbTimNoDS.bin")
        sw.write(d + "/DownloadPackage.zip", b"an earlier package\n")

    def web(fragments):
        def setup(sw, d):
            os_old = compressible(8192, 3)
            sw.write(d + "/old/os.bin", os_old)
            sw.write(d + "/new/os.bin", edited(os_old, 501))
            sw.write(d + "/old/app.bin", pattern(3000, 4))
            sw.write(d + "/new/app.bin", edited(pattern(3000, 4), 97))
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
        Flow("mode4", plain(["example.blf", "images", "publicKey.txt"], old("DkbTimNoDS.bin")),
             [T, "-m", "4", "-r", "@W/example.blf", "-k", "@W/publicKey.txt", "-i", "@W/DkbTimNoDS.bin"],
             names="DkbTimNoDS.bin"),
        Flow("mode5-one-file-set", plain(base5), mode5 + ["@W/one.blf"], plant=(".", "fbf"), names="fbf/FBF_h.bin"),
        Flow("mode5-multi-file-set", plain(base5), mode5 + ["@W/multi.blf"], plant=(".", "fbf")),
        Flow("mode5-multi-over-earlier-one", plain(base5, earlier_set("one.blf")), mode5 + ["@W/multi.blf"],
             kill=True, plant=(".", "fbf")),
        Flow("mode5-one-over-earlier-multi", plain(base5, earlier_set("multi.blf")), mode5 + ["@W/one.blf"],
             kill=True, plant=(".", "fbf")),
        Flow("mode6-earlier-package", plain(base5, package_inputs),
             [T, "-m", "6", "-r", "@W/example.blf", "-d", "@W/DkbTimNoDS.bin", "-b", "@W/FbfTimNoDS.bin",
              "-f", "@W/fbf", "-z", "@W/DownloadPackage.zip"], names="DownloadPackage.zip"),
        Flow("MakeDownloadPackage", both(board, old("pkg.zip")), [D, "make-package", "@W/board.blf", "@W/pkg.zip"],
             names="pkg.zip"),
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwick", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--preload", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--recover", required=True)
    parser.add_argument("--only", default="")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()
    sweep = Sweep(args)
    started = time.monotonic()
    try:
        sweep.make_common()
        table = [f for f in flows(sweep) if args.only in f.name]
        problems = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = {f.name: pool.submit(sweep.sweep_flow, f) for f in table}
            for name, future in results.items():
                found, runs = future.result()
                print("%-40s %4d runs, %d problems" % (name, runs, len(found)))
                problems += found
        for p in problems:
            print("\n" + p)
        print("\n%d problems, %.0f s" % (len(problems), time.monotonic() - started))
        return 1 if problems else 0
    finally:
        if not args.keep:
            shutil.rmtree(sweep.root, ignore_errors=True)
        else:
            print("kept", sweep.root)


if __name__ == "__main__":
    sys.exit(main())
