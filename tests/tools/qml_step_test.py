#!/usr/bin/env python3
"""The QML build steps' launcher: qmlcachegen's output comes from the cache only
for the same arguments and QML text (a clone elsewhere too), a failing run is
never kept, a newer qmlcachegen empties the cache, and the copy and folder
commands it makes without cmake leave what cmake would."""
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
STEP = os.path.join(HERE, "..", "..", "scripts", "qml-step")

# Stands in for qmlcachegen: its output names the resource path and quotes the
# file, and every run is logged.
FAKE = """#!/bin/sh
echo run >>"$FAKE_LOG"
out=""; prev=""; path=""
for a; do
  [ "$prev" = "-o" ] && out="$a"
  [ "$prev" = "--resource-path" ] && path="$a"
  prev="$a"; last="$a"
done
grep -q FAIL "$last" && { echo "qmlcachegen: cannot compile" >&2; exit 3; }
{ echo "// $path"; cat "$last"; } >"$out"
"""


class QmlStep(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        tools = os.path.join(self.tmp, "tools")
        os.makedirs(tools)
        self.fake = os.path.join(tools, "qmlcachegen")
        with open(self.fake, "w") as f:
            f.write(FAKE)
        os.chmod(self.fake, 0o755)
        self.log = os.path.join(self.tmp, "log")
        self.env = dict(os.environ, FAKE_LOG=self.log, MURVELLO_QML_CACHE_DIR=os.path.join(self.tmp, "cache"))
        self.env.pop("CCACHE_DISABLE", None)
        self.env.pop("MURVELLO_QML_CACHE", None)

    def clone(self, name, text):
        source = os.path.join(self.tmp, name)
        os.makedirs(os.path.join(source, "app"), exist_ok=True)
        with open(os.path.join(source, "app", "Page.qml"), "w") as f:
            f.write(text)
        return source

    def compile(self, source, resource="/Murvello/Page.qml", env=None):
        build = os.path.join(source, "build")
        out = os.path.join(build, "qmlcache", "Page_qml.cpp")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        if os.path.exists(out):
            os.remove(out)
        run = subprocess.run([STEP, source, build, self.fake, "--bare", "--resource-path", resource,
                              "-i", os.path.join(build, "qmldir"), "--only-bytecode", "-o", out,
                              os.path.join(source, "app", "Page.qml")],
                             env=env or self.env, capture_output=True, text=True)
        if not os.path.exists(out):
            return run.returncode, None
        with open(out) as f:
            return run.returncode, f.read()

    def runs(self):
        if not os.path.exists(self.log):
            return 0
        with open(self.log) as f:
            return f.read().count("run")

    def test_output_is_reused_only_for_the_same_arguments_and_text(self):
        one = self.clone("one", "Item {}\n")
        self.assertEqual(self.compile(one), (0, "// /Murvello/Page.qml\nItem {}\n"))
        self.assertEqual(self.compile(one), (0, "// /Murvello/Page.qml\nItem {}\n"))
        self.assertEqual(self.runs(), 1)
        # A clone in another folder, with its own build folder, reads the same entry.
        self.assertEqual(self.compile(self.clone("two", "Item {}\n")), (0, "// /Murvello/Page.qml\nItem {}\n"))
        self.assertEqual(self.runs(), 1)
        for changed in ((self.clone("one", "Rectangle {}\n"), "/Murvello/Page.qml", "Rectangle {}\n"),
                        (one, "/Murvello/Other.qml", "Rectangle {}\n")):
            source, resource, text = changed
            self.assertEqual(self.compile(source, resource), (0, "// %s\n%s" % (resource, text)))
        self.assertEqual(self.runs(), 3)
        # Switched off, it runs every time.
        self.compile(one, env=dict(self.env, MURVELLO_QML_CACHE="off"))
        self.compile(one, env=dict(self.env, CCACHE_DISABLE="1"))
        self.assertEqual(self.runs(), 5)

    def test_a_failing_run_fails_the_step_and_is_not_kept(self):
        bad = self.clone("one", "FAIL\n")
        for _ in range(2):
            self.assertEqual(self.compile(bad)[0], 3)
        self.assertEqual(self.runs(), 2)

    def test_a_newer_qmlcachegen_runs_again(self):
        one = self.clone("one", "Item {}\n")
        # A package's files bear its build time, older or newer than the last.
        for built in (1600000000, 1500000000, 1700000000):
            os.utime(self.fake, (built, built))
            self.compile(one)
            self.compile(one)
        self.assertEqual(self.runs(), 3)

    def test_copy_and_folder_commands_do_what_cmake_does(self):
        source = self.clone("one", "Item {}\n")
        made = os.path.join(self.tmp, "made", "deep")
        copied = os.path.join(self.tmp, "made", "Page.qml")
        cmake = shutil.which("cmake") or "/usr/bin/cmake"
        for args in ([cmake, "-E", "make_directory", made],
                     [cmake, "-E", "copy", os.path.join(source, "app", "Page.qml"), copied]):
            subprocess.run([STEP, source, os.path.join(source, "build")] + args, check=True, env=self.env)
        self.assertTrue(os.path.isdir(made))
        with open(copied) as f:
            self.assertEqual(f.read(), "Item {}\n")
        # Anything else runs as it is, its exit code kept.
        self.assertEqual(subprocess.run([STEP, source, source, "sh", "-c", "exit 7"], env=self.env).returncode, 7)


if __name__ == "__main__":
    unittest.main()
