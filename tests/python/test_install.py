"""The package as a user gets it: installed by cmake --install into a prefix that is then moved,
and as a wheel installed by pip, each finding its library without TRELVIK_LIBRARY or
LD_LIBRARY_PATH; and from the source tree through the system's loader. Each reads the
simulator's device information."""
import glob
import os
import shutil
import subprocess
import sys

from conftest import SIM_PASSWORD, SIM_USER

SOURCE = os.environ["TRELVIK_SOURCE_DIR"]
BUILD = os.environ["TRELVIK_BUILD_DIR"]

# Run in a fresh interpreter: where the package and the libraries came from, and one call.
PROBE = """
import sys, trelvik
maps = open("/proc/self/maps").read().split()
libraries = sorted({p for p in maps if "/libtrelvik.so" in p or "/libmirelo.so" in p})
print(trelvik.__file__)
print(" ".join(libraries))
print(trelvik.device_info("127.0.0.1", int(sys.argv[1]), sys.argv[2], sys.argv[3]).device_name)
"""


def probe(python_path, sim, **extra_env):
    env = {k: v for k, v in os.environ.items()
           if k not in ("TRELVIK_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env["PYTHONPATH"] = python_path
    env.update(extra_env)
    out = subprocess.run([sys.executable, "-c", PROBE, str(sim.http_port), SIM_USER,
                          SIM_PASSWORD], env=env, capture_output=True, text=True, cwd="/")
    assert out.returncode == 0, out.stderr
    package, libraries, name = out.stdout.splitlines()
    return package, libraries.split(), name


def test_installed_into_a_moved_prefix_finds_its_library(sim, tmp_path):
    prefix = tmp_path / "first"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    moved = tmp_path / "moved" / "prefix"
    moved.parent.mkdir()
    shutil.move(str(prefix), str(moved))
    found = glob.glob(str(moved / "lib" / "python3*" / "dist-packages" / "trelvik"))
    assert len(found) == 1, "the package is not in the prefix's Python path"
    package, libraries, name = probe(os.path.dirname(found[0]), sim)
    assert package.startswith(str(moved))
    assert libraries and all(p.startswith(str(moved)) for p in libraries), libraries
    assert name == "Trelvik Simulated NVR"


def test_wheel_installs_with_pip_and_carries_its_libraries(sim, tmp_path):
    wheel = subprocess.run([sys.executable, os.path.join(SOURCE, "python", "make_wheel.py"),
                            "--libraries", os.path.join(BUILD, "lib"), str(tmp_path / "dist")],
                           check=True, capture_output=True, text=True).stdout.strip()
    assert os.path.basename(wheel).startswith("trelvik-0.1.0-py3-none-linux_")
    target = tmp_path / "site"
    pip = subprocess.run([sys.executable, "-m", "pip", "install", "--no-index", "--no-deps",
                          "--target", str(target), wheel], capture_output=True, text=True)
    assert pip.returncode == 0, pip.stderr
    package, libraries, name = probe(str(target), sim)
    assert package.startswith(str(target))
    assert sorted(os.path.basename(p) for p in libraries) == ["libmirelo.so.0", "libtrelvik.so.0"]
    assert all(p.startswith(str(target / "trelvik")) for p in libraries), libraries
    assert name == "Trelvik Simulated NVR"


def test_the_source_package_finds_the_library_through_the_loader(sim):
    libraries_dir = os.path.join(BUILD, "lib")
    package, libraries, name = probe(os.path.join(SOURCE, "python"), sim,
                                     LD_LIBRARY_PATH=libraries_dir)
    assert package.startswith(os.path.join(SOURCE, "python"))
    assert any(p.startswith(libraries_dir + "/libtrelvik.so") for p in libraries), libraries
    assert name == "Trelvik Simulated NVR"
