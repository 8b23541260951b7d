#!/usr/bin/python3
"""scripts/check-layers on small trees: each case is one include in one file."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-layers")

# Headers every tree has, so that includes resolve.
HEADERS = [
    "runtime/checks.h",
    "runtime/host_interface.h",
    "kernels/kernels.h",
    "correlation/correlation.h",
    "analysis/Tavlo.h",
    "api/entry.h",
    "shell/shell.h",
    "host/zelrt/include/zelrt/zelrt.h",
    "libtavlo/field.hpp",
    "app/options.hpp",
    "tests/support/harness.hpp",
    "fuzz/corpus.hpp",
]

# (file, include, the reason reported, or None when the include is in place)
CASES = [
    ("analysis/grid.cpp", '"kernels/kernels.h"', None),
    ("api/gateway.cpp", '"analysis/Tavlo.h"', None),
    ("kernels/minmax.cpp", '"kernels/kernels.h"', None),
    ("kernels/minmax.cpp", '"checks.h"', None),  # beside the file: not found, unchecked
    ("runtime/checks.h", '"host_interface.h"', None),
    ("runtime/host_interface.h", '"zelrt/zelrt.h"', None),
    ("shell/shell.cpp", '"zelrt/zelrt.h"', None),
    ("app/main.cpp", '"zelrt/zelrt.h"', None),
    ("app/main.cpp", '"libtavlo/field.hpp"', None),
    ("tests/api/x_test.cpp", '"api/entry.h"', None),
    ("bench/x/bench.cpp", '"analysis/Tavlo.h"', None),
    ("fuzz/x_fuzz.cpp", '"api/entry.h"', None),
    ("fuzz/x_fuzz.cpp", '"tests/support/harness.hpp"', None),
    ("kernels/minmax.cpp", "<vector>", None),
    ("kernels/minmax.cpp", "ZEL_RECORD_DEF", None),
    ("runtime/checks.h", '"analysis/Tavlo.h"', "runtime is below analysis"),
    ("kernels/minmax.cpp", '"correlation/correlation.h"', "kernels is below correlation"),
    ("correlation/x.cpp", '"analysis/Tavlo.h"', "correlation is below analysis"),
    ("analysis/Tavlo.cpp", '"api/entry.h"', "analysis is below api"),
    ("api/entry.cpp", '"shell/shell.h"', "api is below shell"),
    ("kernels/minmax.cpp", '"../analysis/Tavlo.h"', "kernels is below analysis"),
    ("kernels/minmax.cpp", "<analysis/Tavlo.h>", "kernels is below analysis"),
    ("kernels/minmax.cpp", '"zelrt/zelrt.h"', "only through runtime/host_interface.h"),
    ("api/entry.cpp", '"app/options.hpp"', "the module does not include the program"),
    ("host/zelrt/src/a.cpp", '"runtime/checks.h"', "neither the module nor the program"),
    ("host/zelrt/src/a.cpp", '"libtavlo/field.hpp"', "neither the module nor the program"),
    ("app/main.cpp", '"api/entry.h"', "only through the extension library"),
    ("libtavlo/run.cpp", '"analysis/Tavlo.h"', "only through the extension library"),
    ("libtavlo/run.cpp", '"app/options.hpp"', "does not include its faces"),
    ("analysis/Tavlo.cpp", '"tests/support/harness.hpp"', "only tests, benchmarks and fuzz"),
    ("libtavlo/npy.cpp", '"fuzz/corpus.hpp"', "only tests, benchmarks and fuzz"),
    ("newfolder/thing.cpp", "<vector>", "has no place in the layer order"),
]


def run(root):
    p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    return p.returncode, p.stdout


class CheckLayers(unittest.TestCase):
    def test_each_include(self):
        for source, include, reason in CASES:
            with self.subTest(source=source, include=include):
                with tempfile.TemporaryDirectory() as root:
                    for h in HEADERS:
                        os.makedirs(os.path.join(root, os.path.dirname(h)), exist_ok=True)
                        open(os.path.join(root, h), "w").close()
                    os.makedirs(os.path.join(root, os.path.dirname(source)), exist_ok=True)
                    with open(os.path.join(root, source), "w") as f:
                        f.write("// test\n#include %s\nint x;\n" % include)
                    rc, out = run(root)
                    if reason is None:
                        self.assertEqual(rc, 0, out)
                    else:
                        self.assertEqual(rc, 1, out)
                        self.assertIn(reason, out)
                        self.assertIn(source.split("/")[0] + "/", out)

    def test_build_trees_are_not_read(self):
        with tempfile.TemporaryDirectory() as root:
            for h in HEADERS:
                os.makedirs(os.path.join(root, os.path.dirname(h)), exist_ok=True)
                open(os.path.join(root, h), "w").close()
            os.makedirs(os.path.join(root, "build", "generated", "runtime"))
            with open(os.path.join(root, "build", "generated", "runtime", "x.h"), "w") as f:
                f.write('#include "analysis/Tavlo.h"\n')
            self.assertEqual(run(root)[0], 0)


if __name__ == "__main__":
    unittest.main()
