#!/usr/bin/env python3
"""The moc cache: a clone elsewhere reuses outputs, any change to a file the
last run read runs moc again, and a failing run is never kept. And the include
folders it keeps off moc's path: they never reach moc, and real moc writes the
same output without them."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.path.join(HERE, "..", "..", "cmake", "moc_cache.py")

# Stands in for moc: its output names the input and quotes every header it
# includes, and its dependency file lists them, as moc's does.
FAKE_MOC = r'''import os, re, sys
args = sys.argv[1:]
out = args[args.index("-o") + 1]
src = args[-1]
with open(os.environ["FAKE_MOC_LOG"], "a") as log:
    log.write("run\n")
text = open(src).read()
if "FAIL" in text:
    sys.stderr.write("moc: cannot parse\n")
    sys.exit(1)
with open(os.environ["FAKE_MOC_LOG"] + ".args", "w") as log:
    log.write("\n".join(args))
deps = [src] + [os.path.join(os.path.dirname(src), name)
                for name in re.findall(r'#include "([^"]+)"', text)]
with open(out, "w") as f:
    f.write("// from " + os.path.basename(src) + "\n")
    for dep in deps[1:]:
        f.write(open(dep).read())
with open(out + ".d", "w") as f:
    f.write(out + ": " + " \\\n  ".join(deps) + "\n")
'''


class MocCacheTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.cache = os.path.join(self.work, "cache")
        self.log = os.path.join(self.work, "runs.log")
        self.moc = os.path.join(self.work, "fake-moc")
        # Run by this interpreter, not the first python3 on PATH: a version
        # manager's shim there starts several processes per run, seconds each
        # on a loaded machine.
        with open(self.moc, "w") as f:
            f.write("#!%s\n%s" % (sys.executable, FAKE_MOC))
        os.chmod(self.moc, 0o755)

    def tearDown(self):
        shutil.rmtree(self.work)

    def clone(self, name):
        root = os.path.join(self.work, name)
        os.makedirs(os.path.join(root, "src"))
        os.makedirs(os.path.join(root, "build"))
        self.write(root, "src/widget.h", '#include "base.h"\nclass Widget;\n')
        self.write(root, "src/base.h", "// base 1\n")
        return root

    def write(self, root, rel, text):
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)

    def run_cache(self, root, env_extra=None, includes=()):
        env = dict(os.environ, MURVELLO_MOC_CACHE_DIR=self.cache, FAKE_MOC_LOG=self.log)
        env.pop("CCACHE_DISABLE", None)
        env.pop("MURVELLO_MOC_CACHE", None)
        env.update(env_extra or {})
        out = os.path.join(root, "build", "moc_widget.cpp")
        done = subprocess.run(
            [sys.executable, CACHE, root, self.moc, "-I" + root + "/src"]
            + ["-I" + d for d in includes] + ["--output-dep-file",
             "-o", out, os.path.join(root, "src", "widget.h")],
            env=env, capture_output=True, text=True)
        return done, out

    def runs(self):
        if not os.path.exists(self.log):
            return 0
        with open(self.log) as f:
            return len(f.readlines())

    def test_a_clone_elsewhere_reuses_the_output_with_its_own_paths(self):
        first = self.clone("one")
        done, _ = self.run_cache(first)
        self.assertEqual(done.returncode, 0, done.stderr)
        second = self.clone("two")
        done, out = self.run_cache(second)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.runs(), 1)
        self.assertEqual(open(out).read(), "// from widget.h\n// base 1\n")
        deps = open(out + ".d").read()
        self.assertIn(second + "/src/base.h", deps)
        self.assertNotIn(first, deps)

    def test_a_changed_file_that_was_read_runs_moc_again(self):
        root = self.clone("one")
        self.run_cache(root)
        for rel, text in [("src/base.h", "// base 2\n"),
                          ("src/widget.h", '#include "base.h"\nclass Widget2;\n')]:
            with self.subTest(changed=rel):
                before = self.runs()
                self.write(root, rel, text)
                done, out = self.run_cache(root)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.runs(), before + 1)
                self.assertIn(open(os.path.join(root, "src", "base.h")).read(), open(out).read())
        # Back to a version seen before: served from the cache again.
        self.write(root, "src/base.h", "// base 1\n")
        self.write(root, "src/widget.h", '#include "base.h"\nclass Widget;\n')
        before = self.runs()
        done, out = self.run_cache(root)
        self.assertEqual(self.runs(), before)
        self.assertEqual(open(out).read(), "// from widget.h\n// base 1\n")

    def test_a_failing_run_is_reported_and_not_kept(self):
        root = self.clone("one")
        self.write(root, "src/widget.h", "FAIL\n")
        for _ in range(2):
            done, _ = self.run_cache(root)
            self.assertEqual(done.returncode, 1)
            self.assertIn("cannot parse", done.stderr)
        self.assertEqual(self.runs(), 2)

    def test_switched_off_it_always_runs_moc(self):
        root = self.clone("one")
        for env in [{"CCACHE_DISABLE": "1"}, {"MURVELLO_MOC_CACHE": "off"}]:
            with self.subTest(env=env):
                before = self.runs()
                self.run_cache(root, env)
                self.run_cache(root, env)
                self.assertEqual(self.runs(), before + 2)
        self.assertFalse(os.path.exists(self.cache))

    def test_skipped_include_folders_never_reach_moc(self):
        root = self.clone("one")
        skip = {"MURVELLO_MOC_SKIP_INCLUDES": "/usr/include/c++/12:/usr/include"}
        for env in [{}, {"CCACHE_DISABLE": "1"}]:
            with self.subTest(env=env):
                done, _ = self.run_cache(root, dict(env, **skip),
                                         includes=["/usr/include", "/usr/include/c++/12/", "/opt/qt"])
                self.assertEqual(done.returncode, 0, done.stderr)
                seen = open(self.log + ".args").read().split("\n")
                self.assertIn("-I" + root + "/src", seen)
                self.assertIn("-I/opt/qt", seen)
                self.assertFalse([a for a in seen if a.startswith("-I/usr/include")], seen)


# A header with what moc acts on (Qt's QML macros, properties, enums, slots) and
# standard library types in its signatures.
SAMPLE_HEADER = """#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <vector>

class Sample : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(std::vector<int> counts READ counts CONSTANT)
public:
    enum class Kind { Plain, Fancy };
    Q_ENUM(Kind)
    QString name() const;
    std::vector<int> counts() const;
    Q_INVOKABLE Kind kindOf(const QString& text) const;
signals:
    void nameChanged();
public slots:
    void refresh(std::optional<int> limit);
};
"""


@unittest.skipUnless(os.environ.get("MURVELLO_REAL_MOC"), "the build names Qt's moc")
class LeanIncludesTest(unittest.TestCase):
    """Real moc writes the same source and JSON without the compiler's folders."""

    def test_real_moc_output_is_unchanged(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        header = os.path.join(work, "sample.h")
        with open(header, "w") as f:
            f.write(SAMPLE_HEADER)
        qt = [d for d in os.environ["MURVELLO_QT_INCLUDES"].split(":") if d]
        skipped = [d for d in os.environ.get("MURVELLO_MOC_SKIP_INCLUDES", "").split(":") if d]
        self.assertTrue(skipped, "the build names the compiler's include folders")
        includes = ["-I" + d for d in qt + skipped]
        outputs = {}
        for name, command in [
                ("full", [os.environ["MURVELLO_REAL_MOC"]]),
                ("lean", [sys.executable, CACHE, work, os.environ["MURVELLO_REAL_MOC"]])]:
            out = os.path.join(work, "moc_%s.cpp" % name)
            env = dict(os.environ, MURVELLO_MOC_CACHE="off")
            done = subprocess.run(command + includes + ["--output-json", "-o", out, header],
                                  env=env, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            outputs[name] = (open(out).read(), open(out + ".json").read())
        self.assertIn("QML.Element", outputs["full"][0])
        self.assertEqual(outputs["full"], outputs["lean"])


if __name__ == "__main__":
    unittest.main()
