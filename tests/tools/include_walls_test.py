#!/usr/bin/env python3
"""The walls between the app's layers, the service's floors and the local
backend's rooms hold for every file: a header that includes a layer above its
own (or one beside it) fails to compile even when no source of its own layer
includes it, an include with a ".." anywhere in its path is refused before
anything compiles, and every header is in some layer's header check. Probes are compiled with the exact command the build uses for
the layer's header check, with the probe's folder put first on the path.

Run from CTest with MURVELLO_BUILD_DIR set to a configured build folder."""
import json
import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
BUILD = os.environ.get("MURVELLO_BUILD_DIR", os.path.join(ROOT, "build", "default"))
CHECK_SCRIPT = os.path.join(ROOT, "cmake", "IncludeCheckRun.cmake")


def load_commands():
    with open(os.path.join(BUILD, "compile_commands.json")) as f:
        return json.load(f)


COMMANDS = load_commands()


def check_units():
    """Every generated header-check unit: {path: [included names]}."""
    units = {}
    for entry in COMMANDS:
        path = entry["file"]
        if "/header_check/" not in path:
            continue
        with open(path) as f:
            units[path] = [line.split('"')[1] for line in f if line.startswith("#include")]
    return units


def unit_command(layer):
    """The compiler's arguments and folder for one header-check unit of a layer."""
    marker = "/header_check/%s/" % layer
    for entry in COMMANDS:
        if marker in entry["file"]:
            args = entry.get("arguments") or shlex.split(entry["command"])
            return args, entry["directory"], entry["file"]
    raise AssertionError("no header check unit for %s in %s" % (layer, BUILD))


def compile_probe(layer, probe_name, probe_text):
    """Compiles a unit that includes a probe header placed at probe_name under a
    folder searched first, with the layer's own command. Returns (ok, output)."""
    args, directory, unit = unit_command(layer)
    tmp = tempfile.mkdtemp()
    try:
        header = os.path.join(tmp, probe_name)
        os.makedirs(os.path.dirname(header), exist_ok=True)
        with open(header, "w") as f:
            f.write("#pragma once\n" + probe_text + "\n")
        source = os.path.join(tmp, "probe.cpp")
        with open(source, "w") as f:
            f.write('#include "%s"\n' % probe_name)
        command = []
        skip = False
        for arg in args:
            if skip:
                skip = False
                continue
            if arg == "-o":
                skip = True
                continue
            if arg in ("-c", unit) or os.path.basename(arg) == "ccache":
                continue
            command.append(arg)
        command = [command[0], "-I" + tmp] + command[1:] + ["-fsyntax-only", source]
        done = subprocess.run(command, cwd=directory, capture_output=True, text=True, timeout=600)
        return done.returncode == 0, done.stdout + done.stderr
    finally:
        shutil.rmtree(tmp)


def run_include_check(text):
    """The build's relative-include check over one file; (ok, output)."""
    tmp = tempfile.mkdtemp()
    try:
        source = os.path.join(tmp, "probe.cpp")
        with open(source, "w") as f:
            f.write(text)
        listed = os.path.join(tmp, "files")
        with open(listed, "w") as f:
            f.write(source)
        done = subprocess.run(["cmake", "-DLIST_FILE=" + listed, "-DSTAMP=" + os.path.join(tmp, "stamp"),
                               "-P", CHECK_SCRIPT], capture_output=True, text=True, timeout=120)
        return done.returncode == 0, done.stdout + done.stderr
    finally:
        shutil.rmtree(tmp)


class LayerWalls(unittest.TestCase):
    # (what, layer whose check compiles it, probe's name from the include root,
    #  what it includes, whether it must compile)
    PROBES = [
        ("a util header reaching up to the state holders", "app_util", "util/probe_wall.h",
         '#include "core/state/provider.h"', False),
        ("a util header using util", "app_util", "util/probe_wall.h",
         '#include "util/single_flight.h"', True),
        ("a kit header reaching the core", "app_kit", "ui/probe_wall.h",
         '#include "core/sync/push_plan.h"', False),
        ("a core header reaching the screens", "app_core", "core/kid/probe_wall.h",
         '#include "features/pin/holder_pin_port.h"', False),
        ("the rules floor reaching the pipe", "murvello_service_rules", "rules/probe_wall.h",
         '#include "ipc/protocol.h"', False),
        ("the pipe floor using the state below it", "murvello_service_ipc", "ipc/probe_wall.h",
         '#include "state/state.h"', True),
        ("the platform floor reaching the rules", "murvello_service_platform", "platform/probe_wall.h",
         '#include "rules/document.h"', False),
        ("the backend's store reaching the table interface", "murvello_backend_store", "servers/store/probe_wall.h",
         '#include "servers/rest/table_interface.h"', False),
        ("the backend's procedures reaching the whole server", "murvello_backend_procedures",
         "servers/procedures/probe_wall.h", '#include "servers/backend_server.h"', False),
        ("the backend's procedures reaching the store past their host", "murvello_backend_procedures",
         "servers/procedures/probe_wall.h", '#include "servers/store/table_store.h"', False),
        ("the backend's realtime reaching the table interface sideways", "murvello_backend_realtime",
         "servers/realtime/probe_wall.h", '#include "servers/rest/table_call.h"', False),
        ("the backend's HTTP room reaching the schema", "murvello_backend_http", "servers/http/probe_wall.h",
         '#include "servers/schema/backend_schema.h"', False),
        ("the backend's table interface using the rooms below it", "murvello_backend_rest", "servers/rest/probe_wall.h",
         '#include "servers/store/table_store.h"\n#include "servers/procedures/procedure_table.h"\n'
         '#include "servers/access/access_rules.h"\n#include "servers/http/json_answers.h"', True),
    ]

    def test_probes(self):
        for what, layer, name, text, compiles in self.PROBES:
            with self.subTest(what):
                ok, output = compile_probe(layer, name, text)
                if compiles:
                    self.assertTrue(ok, output[-3000:])
                else:
                    self.assertFalse(ok, "%s compiled in %s" % (text, layer))
                    self.assertIn("No such file or directory", output)

    def test_every_header_is_compiled_in_a_layer_of_its_own(self):
        included = {}
        for unit, names in check_units().items():
            if "/app/header_check/" in unit:
                base = os.path.join(ROOT, "app")
            elif "/local_backend/header_check/" in unit:
                base = os.path.join(ROOT, "local_backend")
            else:
                base = os.path.join(ROOT, "service", "src")
            for name in names:
                included.setdefault(os.path.normpath(os.path.join(base, name)), []).append(unit)
        missing = []
        for tree, leave_out in ((os.path.join(ROOT, "app"), ("tests", "fuzz", "bench")),
                                (os.path.join(ROOT, "service", "src"), ()),
                                (os.path.join(ROOT, "local_backend", "servers"), ())):
            for folder, dirs, files in os.walk(tree):
                rel = os.path.relpath(folder, tree)
                if rel.split(os.sep)[0] in leave_out or "windows" in rel.split(os.sep):
                    dirs[:] = []
                    continue
                for name in files:
                    if name.endswith(".h"):
                        path = os.path.join(folder, name)
                        if path not in included:
                            missing.append(os.path.relpath(path, ROOT))
        self.assertEqual(missing, [], "headers no layer's check compiles")
        twice = {path: units for path, units in included.items() if len(units) > 1}
        self.assertEqual(twice, {}, "headers checked in more than one layer")


class RelativeIncludes(unittest.TestCase):
    CASES = [
        ('#include "../util/files.h"', False),
        ('#include "./files.h"', False),
        ('#include "core/kid/../../features/pin/holder_pin_port.h"', False),
        ('#include "rules/../ipc/protocol.h"', False),
        ('#include "servers/procedures/../backend_server.h"', False),
        ('#  include <state/..>', False),
        ('#include "util/files.h"', True),
        ('#include "util/a..b.h"', True),
        ('#include <nlohmann/json.hpp>', True),
    ]

    def test_include_paths(self):
        for line, allowed in self.CASES:
            with self.subTest(line):
                ok, output = run_include_check("// a probe\n" + line + "\nint x;\n")
                self.assertEqual(ok, allowed, output)
                if not allowed:
                    self.assertIn("probe.cpp:2", output)


if __name__ == "__main__":
    unittest.main()
