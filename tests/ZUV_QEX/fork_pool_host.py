#!/usr/bin/env python3
"""A Python station host of libZUV_QEX.so with a fork pool, as the README describes it: the pool's
workers end with os._exit (multiprocessing's fork workers do), which runs no exit handler, so each
worker's temporary root is left. What is left, and who removes it with which line:

  * the host ends normally: its exit removes its own root and the roots its dead workers left, one
    line for each naming the worker and the host;
  * the host ends with os._exit itself: everything stays, and the next process that loads the library
    in that TMPDIR removes the host's root ("a killed run") and the workers' (named as forked workers).

  fork_pool_host.py LIBRARY            (the test: runs the hosts below in a TMPDIR of its own)
  fork_pool_host.py LIBRARY host EXIT  (a host; EXIT "exit" or "_exit"; prints its roots)
  fork_pool_host.py LIBRARY load       (a process that only loads the library)
"""
import ctypes
import multiprocessing
import os
import re
import subprocess
import sys
import tempfile

PATH_BUFFER = 1024


def root_of(library):
    get_root = library.GetTempRootFolder
    get_root.argtypes = [ctypes.c_char_p, ctypes.c_uint]
    get_root.restype = ctypes.c_bool
    buffer = ctypes.create_string_buffer(PATH_BUFFER)
    if not get_root(buffer, PATH_BUFFER):
        raise SystemExit("GetTempRootFolder failed")
    return buffer.value.decode()


def worker(path):
    # Inherited from the host: the library loaded before the fork.
    library = ctypes.CDLL(path)
    return os.getpid(), root_of(library)


def host(path, how):
    library = ctypes.CDLL(path)
    print("host %d root %s" % (os.getpid(), root_of(library)), flush=True)
    with multiprocessing.get_context("fork").Pool(2) as pool:
        for pid, root in pool.map(worker, [path] * 4, chunksize=1):
            print("worker %d root %s" % (pid, root), flush=True)
        pool.close()
        pool.join()
    sys.stdout.flush()
    if how == "_exit":
        os._exit(0)


def run(args, tmpdir):
    env = dict(os.environ, TMPDIR=tmpdir)
    done = subprocess.run([sys.executable, __file__] + args, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise SystemExit("%s exited %d:\n%s" % (" ".join(args), done.returncode, done.stdout))
    return done.stdout


def roots_in(output):
    host_line = re.search(r"^host (\d+) root (.+)$", output, re.M)
    workers = {}
    for pid, root in re.findall(r"^worker (\d+) root (.+)$", output, re.M):
        workers[root] = pid
    if host_line is None or not workers:
        raise SystemExit("the host printed no roots:\n" + output)
    return host_line.group(1), host_line.group(2), workers


def child_line(root, pid, parent):
    return ("Removed the temporary folder %s, which process %s forked from process %s left when it ended "
            "without its exit handlers (_exit) or was killed." % (root, pid, parent))


def claim_of(root):
    return os.path.join(os.path.dirname(root), "." + os.path.basename(root) + ".claim")


def check(condition, what, output):
    if not condition:
        raise SystemExit("%s\n--- output:\n%s" % (what, output))


def test(path):
    with tempfile.TemporaryDirectory(prefix="fork-pool-", dir=os.environ.get("TMPDIR")) as tmpdir:
        # The host ends normally: nothing is left, each worker's root named once.
        output = run([path, "host", "exit"], tmpdir)
        host_pid, host_root, workers = roots_in(output)
        check(host_root not in workers, "a worker used the host's root", output)
        for root, pid in workers.items():
            check(output.count(child_line(root, pid, host_pid)) == 1, "the host's exit did not name " + root, output)
        check(os.listdir(tmpdir) == [], "left after the host's exit: %s" % os.listdir(tmpdir), output)

        # The host ends with _exit too: the roots and claims stay until the next load.
        output = run([path, "host", "_exit"], tmpdir)
        host_pid, host_root, workers = roots_in(output)
        for root in [host_root] + list(workers):
            check(os.path.isdir(root) and os.path.isfile(claim_of(root)), root + " is not left", output)
        check("Removed the temporary folder" not in output, "a root was removed while the host lived", output)
        loaded = run([path, "load"], tmpdir)
        check("Removed the temporary folder %s, which a killed run left." % host_root in loaded,
              "the next load did not name the host's root", loaded)
        for root, pid in workers.items():
            check(child_line(root, pid, host_pid) in loaded, "the next load did not name " + root, loaded)
        check(os.listdir(tmpdir) == [], "left after the next load: %s" % os.listdir(tmpdir), loaded)
    print("fork pool host: every root left at _exit is removed and named")


def main():
    if len(sys.argv) == 2:
        test(os.path.abspath(sys.argv[1]))
    elif len(sys.argv) == 4 and sys.argv[2] == "host":
        host(sys.argv[1], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[2] == "load":
        ctypes.CDLL(sys.argv[1])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
