"""examples/save_pictures.py against the simulator: one PNG per second, each the stream's
picture size; an unreachable device ends it with the reason. The README's Python examples run
against the simulator too."""
import glob
import os
import subprocess
import sys

import numpy as np

from conftest import SIM_PASSWORD, SIM_USER

SCRIPT = os.path.join(os.environ["TRELVIK_SOURCE_DIR"], "examples", "save_pictures.py")


def run(*arguments):
    return subprocess.run([sys.executable, SCRIPT, *arguments], capture_output=True, text=True,
                          timeout=60)


def read_png_rgb(path):
    # ffmpeg decodes what the script wrote; a broken file fails here.
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8)


def test_saves_one_picture_per_second(sim, tmp_path):
    out = run(sim.url(0), "--user", SIM_USER, "--password", SIM_PASSWORD, "--seconds", "3.5",
              "--out", str(tmp_path))
    assert out.returncode == 0, out.stderr
    files = sorted(glob.glob(str(tmp_path / "*.png")))
    assert 3 <= len(files) <= 4, out.stdout
    for path in files:
        size = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height",
                               "-of", "csv=p=0", path], check=True, capture_output=True,
                              text=True).stdout.strip()
        assert size == "640,360"
        pixels = read_png_rgb(path)
        assert pixels.size == 640 * 360 * 3 and pixels.std() > 20  # a picture, not a flat fill
    # A second apart: the test pattern moves, so the pictures differ.
    assert not np.array_equal(read_png_rgb(files[0]), read_png_rgb(files[1]))


def test_a_wrong_password_ends_with_the_reason(sim, tmp_path):
    out = run(sim.url(0), "--user", SIM_USER, "--password", "wrong", "--out", str(tmp_path))
    assert out.returncode == 2
    assert "wrong user name or password" in out.stderr


def readme_example(first="    import trelvik"):
    """The code block of the README's Python section that starts with the line `first`."""
    with open(os.path.join(os.environ["TRELVIK_SOURCE_DIR"], "README.md")) as f:
        text = f.read()
    section = text[text.index("## From Python"):]
    lines = section.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(first))
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block) + "\n"


def test_the_readme_example_runs(sim, tmp_path):
    code = readme_example()
    assert len(code.splitlines()) == 5
    code = code.replace("rtsp://127.0.0.1:8554/0", sim.url(0)).replace("admin123", SIM_PASSWORD)
    out = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert "VIDEO" in out.stdout.split()
    assert (tmp_path / "shot.png").stat().st_size > 0


def test_the_readme_recordings_example_runs(sim, tmp_path):
    code = readme_example("    import time, trelvik")
    assert "recorder.download" in code
    code = code.replace('"127.0.0.1", 5000', f'"127.0.0.1", {sim.command_port}')
    out = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split()[-1] == "100"
    assert (tmp_path / "clip.mp4").stat().st_size > 100000
