"""The installed tree works from wherever it is moved: the program and the Python package
find their libraries and the extension relative to themselves, none of them in the build."""

import os
import re
import shutil
import subprocess
import sys

import pytest

BUILD = os.environ.get("TAVLO_BUILD_DIR")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
HANG = 600

pytestmark = pytest.mark.skipif(not BUILD, reason="TAVLO_BUILD_DIR names no build tree")


@pytest.fixture(scope="module")
def moved(tmp_path_factory):
    base = tmp_path_factory.mktemp("install")
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", base / "first"], check=True,
                   capture_output=True, timeout=HANG)
    shutil.move(base / "first", base / "moved")
    return base / "moved"


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("TAVLO_EXTENSION", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env.update(extra)
    return env


def test_the_layout(moved):
    files = sorted(str(p.relative_to(moved)) for p in moved.rglob("*") if p.is_file())
    lib = "lib/tavlo/"
    for name in ("bin/tavlo", lib + "Tavlo.plgl64", lib + "tavlo-oiio.so", lib + "libplg.so",
                 lib + "libvy.so", lib + "libzelrt.so", lib + "libcovrt.so", lib + "libjit.so",
                 "lib/python3/dist-packages/tavlo/__init__.py",
                 "lib/python3/dist-packages/tavlo/distributed.py"):
        assert name in files
    assert [f for f in files if re.fullmatch(r"lib/python3/dist-packages/tavlo/_core\..*\.so", f)]


def test_no_run_path_points_into_the_build(moved):
    readelf = shutil.which("readelf")
    assert readelf, "readelf (binutils) is needed to read the run paths"
    binaries = [moved / "bin" / "tavlo", *moved.glob("lib/tavlo/*"),
                *moved.glob("lib/python3/dist-packages/tavlo/*.so")]
    for b in binaries:
        dynamic = subprocess.run([readelf, "-d", b], capture_output=True, text=True, check=True).stdout
        paths = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic)
        assert paths, f"{b.name} has no run path"
        entries = paths[0].split(":")
        assert entries[0].startswith("$ORIGIN"), f"{b.name}: {entries}"
        for entry in entries[1:]:
            assert not entry.startswith("$ORIGIN") and \
                not os.path.realpath(entry).startswith(os.path.realpath(BUILD)), f"{b.name}: {entry}"


def loaded_files(ld_debug_output):
    return set(re.findall(r"file=(\S+?);?\s", ld_debug_output))


def test_the_moved_program_runs_its_demo(moved, tmp_path):
    r = subprocess.run([moved / "bin" / "tavlo", "demo", "--out", tmp_path / "demo"],
                       env=clean_env(LD_DEBUG="files"), capture_output=True, text=True,
                       cwd=tmp_path, timeout=HANG)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "RMS error against the known field" in r.stdout
    ours = {f for f in loaded_files(r.stderr) if "tavlo" in f.lower() or "lib/tavlo" in f}
    assert any(f.endswith("Tavlo.plgl64") for f in ours)
    for f in ours:
        assert os.path.realpath(f).startswith(str(moved)), f
    # It reads image files through its own reader plugin.
    r = subprocess.run([moved / "bin" / "tavlo", "analyze", tmp_path / "demo" / "field.png",
                        tmp_path / "demo" / "field.png", "--crop", "1,1"],
                       env=clean_env(), capture_output=True, text=True, timeout=HANG)
    assert r.returncode == 0, r.stderr
    assert "windows:" in r.stdout


PROBE = r"""
import sys, tavlo
a, b = tavlo.synthetic_pair()
field = tavlo.analyze(a, b)
assert field.shape == (28, 38), field
im = tavlo.read_image(sys.argv[1])
maps = open("/proc/self/maps").read().split()
print("\n".join(sorted({m for m in maps if m.startswith("/") and ("tavlo" in m or "Tavlo" in m)})))
print("extension", tavlo._core.extension_path())
"""


def test_the_moved_python_package_imports_and_analyzes(moved, tmp_path):
    site = moved / "lib" / "python3" / "dist-packages"
    subprocess.run([moved / "bin" / "tavlo", "demo", "--out", tmp_path], env=clean_env(),
                   capture_output=True, check=True, timeout=HANG)
    r = subprocess.run(["/usr/bin/python3", "-c", PROBE, tmp_path / "field.png"],
                       env=clean_env(PYTHONPATH=str(site)), capture_output=True, text=True,
                       cwd=tmp_path, timeout=HANG)
    assert r.returncode == 0, r.stdout + r.stderr
    lines = r.stdout.splitlines()
    mapped = [l for l in lines if not l.startswith("extension ")]
    for name in ("_core", "Tavlo.plgl64", "libjit.so", "libplg.so", "tavlo-oiio.so"):
        assert [m for m in mapped if name in m], f"{name} not loaded"
    for m in mapped:
        assert os.path.realpath(m).startswith(str(moved)), m
    assert lines[-1] == f"extension {moved}/lib/tavlo/Tavlo.plgl64"
