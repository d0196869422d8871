#!/usr/bin/env python3
"""Runs Qt's moc through a cache shared by every build folder on this machine.

    moc_cache.py SOURCE_ROOT REAL_MOC moc-arguments...

moc is not covered by the compiler cache, and each fresh build folder runs it
over every header with Q_OBJECT: about a second each, since it reads Qt's and
the standard library's headers for their macros. This keeps moc's outputs (the
source, its dependency file, its JSON) under a key made of moc itself, its
arguments and the content of every file the last run read, as that run's
dependency file lists them. Paths under SOURCE_ROOT are stored relative to it,
so a clone in another folder reuses them.

Files under SOURCE_ROOT are compared by content; others (the system's headers)
by size and modification time, as they change only when a package does.

Off when CCACHE_DISABLE is set (a measurement of a fresh machine) or when
MURVELLO_MOC_CACHE is "off"; MURVELLO_MOC_CACHE_DIR moves it. Any trouble with
the cache itself falls back to running moc.

MURVELLO_MOC_SKIP_INCLUDES (folders joined by ":") is taken off moc's include
path, cache or not: the build sets it to the compiler's own folders. moc looks
for Qt's macros, which the standard library's headers do not define, yet with
those folders on its path it reads several hundred of them for each header:
about four fifths of its time, for the same output.
"""
import hashlib
import json
import os
import sys
import time

# A hit costs little more than the interpreter's start, so what only a miss
# needs (subprocess, tempfile, shutil, random) is imported on a miss.

VERSION = b"murvello moc cache 1"
ROOT_MARK = "@MURVELLO_ROOT@"
MANIFEST_ENTRIES = 16
PRUNE_AFTER_DAYS = 30


def cache_dir():
    explicit = os.environ.get("MURVELLO_MOC_CACHE_DIR")
    if explicit:
        return explicit
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "murvello-moc")


class Paths:
    def __init__(self, root):
        self.root = root.rstrip("/")
        self.prefix = self.root + "/"

    def norm(self, text):
        return text.replace(self.prefix, ROOT_MARK + "/")

    def local(self, text):
        return text.replace(ROOT_MARK + "/", self.prefix)


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Signatures:
    def __init__(self, paths):
        self.paths = paths
        self.memo = {}

    def of(self, path):
        if path not in self.memo:
            try:
                if path.startswith(self.paths.prefix):
                    self.memo[path] = file_digest(path)
                else:
                    st = os.stat(path)
                    self.memo[path] = "%d:%d" % (st.st_size, st.st_mtime_ns)
            except OSError:
                self.memo[path] = None
        return self.memo[path]


def parse_dep_file(text):
    """The prerequisites of a make-style rule; None if any is escaped (not ours)."""
    _, sep, rest = text.partition(": ")
    if not sep or "\\ " in rest or "$$" in rest:
        return None
    return [word for word in rest.replace("\\\n", " ").split() if word != "\\"]


def outputs_of(args):
    """moc's output files, keyed by a short name; None when the call is not a plain compile."""
    if "-o" not in args or any(a.startswith("--dep-file-path") for a in args):
        return None
    if any(a in ("--collect-json", "-E", "--version", "-v", "--help", "-h") for a in args):
        return None
    i = args.index("-o")
    if i + 1 >= len(args):
        return None
    out = args[i + 1]
    outputs = {"cpp": out}
    if "--output-dep-file" in args:
        outputs["d"] = out + ".d"
    if "--output-json" in args:
        outputs["json"] = out + ".json"
    return outputs


def write_atomically(path, data):
    tmp = "%s.moc-cache-%d" % (path, os.getpid())
    try:
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def read_manifest(path):
    try:
        with open(path, "r", encoding="utf-8") as f:
            entries = json.load(f)
        return entries if isinstance(entries, list) else []
    except (OSError, ValueError):
        return []


def lookup(key_dir, outputs, paths, sigs):
    for entry in read_manifest(os.path.join(key_dir, "manifest.json")):
        if not all(sigs.of(paths.local(dep)) == sig for dep, sig in entry["deps"]):
            continue
        stored = os.path.join(key_dir, entry["id"])
        try:
            blobs = {}
            for name in outputs:
                with open(os.path.join(stored, name), "rb") as f:
                    blobs[name] = f.read()
            with open(os.path.join(stored, "stderr"), "rb") as f:
                err = f.read()
        except OSError:
            continue
        for name, path in outputs.items():
            write_atomically(path, paths.local(blobs[name].decode("utf-8")).encode("utf-8"))
        if err:
            sys.stderr.buffer.write(err)
        now = time.time()
        os.utime(key_dir, (now, now))
        return True
    return False


def store(key_dir, outputs, err, paths, sigs):
    import shutil
    import tempfile
    dep_path = outputs.get("d")
    if dep_path is None:
        return
    with open(dep_path, "r", encoding="utf-8") as f:
        deps = parse_dep_file(f.read())
    if not deps:
        return
    recorded = []
    for dep in deps:
        sig = sigs.of(dep)
        if sig is None:
            return
        recorded.append([paths.norm(dep), sig])
    entry_id = hashlib.sha256(json.dumps(recorded).encode("utf-8")).hexdigest()[:32]
    os.makedirs(key_dir, exist_ok=True)
    final = os.path.join(key_dir, entry_id)
    if not os.path.isdir(final):
        staging = tempfile.mkdtemp(dir=key_dir, prefix=".new-")
        for name, path in outputs.items():
            with open(path, "r", encoding="utf-8") as f:
                data = paths.norm(f.read()).encode("utf-8")
            with open(os.path.join(staging, name), "wb") as f:
                f.write(data)
        with open(os.path.join(staging, "stderr"), "wb") as f:
            f.write(err)
        try:
            os.rename(staging, final)
        except OSError:
            shutil.rmtree(staging, ignore_errors=True)
    manifest = os.path.join(key_dir, "manifest.json")
    entries = [e for e in read_manifest(manifest) if e.get("id") != entry_id]
    entries.insert(0, {"id": entry_id, "deps": recorded})
    write_atomically(manifest, json.dumps(entries[:MANIFEST_ENTRIES]).encode("utf-8"))


def prune(base):
    import shutil
    limit = time.time() - PRUNE_AFTER_DAYS * 86400
    for shard in os.listdir(base):
        shard_dir = os.path.join(base, shard)
        if not os.path.isdir(shard_dir):
            continue
        for key in os.listdir(shard_dir):
            key_dir = os.path.join(shard_dir, key)
            try:
                if os.path.getmtime(key_dir) < limit:
                    shutil.rmtree(key_dir, ignore_errors=True)
            except OSError:
                pass


def run_moc(moc, args):
    import subprocess
    done = subprocess.run([moc] + args, stderr=subprocess.PIPE)
    if done.stderr:
        sys.stderr.buffer.write(done.stderr)
    return done.returncode, done.stderr


def lean_includes(args):
    """args without the include folders that MURVELLO_MOC_SKIP_INCLUDES names."""
    skip = {"-I" + d.rstrip("/") for d in os.environ.get("MURVELLO_MOC_SKIP_INCLUDES", "").split(":") if d}
    if not skip:
        return args
    return [a for a in args if not (a.startswith("-I") and a.rstrip("/") in skip)]


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: moc_cache.py SOURCE_ROOT REAL_MOC moc-arguments...\n")
        return 2
    root, moc, args = argv[1], argv[2], lean_includes(argv[3:])
    outputs = outputs_of(args)
    if (outputs is None or os.environ.get("CCACHE_DISABLE")
            or os.environ.get("MURVELLO_MOC_CACHE") == "off"):
        os.execv(moc, [moc] + args)

    paths = Paths(root)
    sigs = Signatures(paths)
    base = cache_dir()
    try:
        st = os.stat(moc)
        key = hashlib.sha256(VERSION)
        key.update(("%s\0%d\0%d\0" % (moc, st.st_size, st.st_mtime_ns)).encode("utf-8"))
        for arg in args:
            key.update(paths.norm(arg).encode("utf-8") + b"\0")
        digest = key.hexdigest()
        key_dir = os.path.join(base, digest[:2], digest[2:34])
        if lookup(key_dir, outputs, paths, sigs):
            return 0
    except (OSError, ValueError, KeyError, TypeError, UnicodeError):
        key_dir = None

    rc, err = run_moc(moc, args)
    if rc == 0 and key_dir is not None:
        try:
            store(key_dir, outputs, err, paths, Signatures(paths))
            import random
            if random.random() < 0.01:
                prune(base)
        except (OSError, ValueError, UnicodeError):
            pass
    return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv))
