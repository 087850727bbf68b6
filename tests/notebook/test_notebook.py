"""The example notebook run headless as a reader would run it (nbclient with the Python 3 kernel of ipykernel,
matplotlib's inline backend): every cell runs without an error, and each step shows its figure."""

import base64
import pathlib

import pytest

nbformat = pytest.importorskip("nbformat", reason="python3-nbformat is missing (tools/setup installs it)")
nbclient = pytest.importorskip("nbclient", reason="python3-nbclient is missing (tools/setup installs it)")

NOTEBOOK = pathlib.Path(__file__).resolve().parents[2] / "examples" / "design_to_shim.ipynb"
# The headings of the steps; the cells after each must show one figure.
STEPS = ["## 1. Design", "## 2. Field map", "## 3. Tolerance study", "## 4. Rotating coil", "## 5. Shim"]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def test_notebook_runs_and_shows_a_figure_per_step(tmp_path):
    notebook = nbformat.read(NOTEBOOK, as_version=4)
    # Kept without outputs, so that what the test checks comes from this run.
    assert all(not cell.get("outputs") for cell in notebook.cells if cell.cell_type == "code")
    client = nbclient.NotebookClient(notebook, timeout=120, kernel_name="python3",
                                     resources={"metadata": {"path": str(tmp_path)}})
    client.execute()

    figures = {}
    step = None
    for cell in notebook.cells:
        if cell.cell_type == "markdown":
            step = next((s for s in STEPS if cell.source.startswith(s)), step)
            continue
        for output in cell.outputs:
            assert output.output_type != "error", output
            png = output.get("data", {}).get("image/png")
            if png:
                image = base64.b64decode(png)
                assert image.startswith(PNG_SIGNATURE) and len(image) > 5000, f"a blank figure in {step}"
                figures[step] = figures.get(step, 0) + 1
    assert figures == {s: 1 for s in STEPS}
