"""The package's annotations as a user's type checker reads them: Debian's mypy --strict on the
package, on the examples' scripts and on the README's Python examples."""
import os
import re
import subprocess
import sys

SOURCE = os.environ["TRELVIK_SOURCE_DIR"]


def readme_python_blocks():
    """The README's indented code blocks that are Python (those that import trelvik)."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    blocks = re.findall(r"(?:^(?:    .*)?\n)+", text, re.MULTILINE)
    code = ["\n".join(line[4:] for line in block.splitlines()) for block in blocks]
    return [block for block in code if re.search(r"^import .*\btrelvik\b", block, re.MULTILINE)]


def mypy(paths, tmp_path):
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                           "--cache-dir", str(tmp_path / "cache"), *paths],
                          capture_output=True, text=True, timeout=300,
                          env={**os.environ, "MYPYPATH": os.path.join(SOURCE, "python")})


def test_the_package_is_marked_typed():
    assert os.path.isfile(os.path.join(SOURCE, "python", "trelvik", "py.typed"))


def test_mypy_strict_passes_on_the_package_the_examples_and_the_readme(tmp_path):
    blocks = readme_python_blocks()
    assert len(blocks) >= 2, "the README's Python examples were not found"
    paths = [os.path.join(SOURCE, "python", "trelvik")]
    examples = os.path.join(SOURCE, "examples")
    paths += [os.path.join(examples, name) for name in sorted(os.listdir(examples))
              if name.endswith(".py")]
    for i, block in enumerate(blocks):
        path = tmp_path / f"readme_{i}.py"
        path.write_text(block + "\n")
        paths.append(str(path))
    out = mypy(paths, tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr


def test_mypy_strict_finds_a_wrong_call(tmp_path):
    # The check is real: a call against the annotations fails it.
    path = tmp_path / "wrong.py"
    path.write_text("import trelvik\n"
                    "trelvik.set_wait_time('five')\n"
                    "trelvik.Recorder('127.0.0.1', 5000).search('yesterday', 0)\n")
    out = mypy([str(path)], tmp_path)
    assert out.returncode != 0
    assert "set_wait_time" in out.stdout and "search" in out.stdout
