"""docs/python.md indexes every public name of the module with an example."""

import pathlib
import re

import wedgeopt

GUIDE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md"


def indexed_names():
    """The names of the first column of the guide's index: `Class.attr`, then `attr` of the same class."""
    text = GUIDE.read_text()
    names = set()
    for line in text[text.index("## Every public name"):].splitlines():
        if not line.startswith("| `"):
            continue
        prefix = ""
        for token in re.findall(r"`([^`]+)`", line.split(" | ")[0]):
            if "." in token:
                prefix = token.split(".")[0] + "."
                names.add(token)
            else:
                names.add(prefix + token)
    return names


def test_guide_indexes_every_public_name():
    public = set(wedgeopt.__all__)
    for cls in (wedgeopt.Magnet, wedgeopt.Harmonics, wedgeopt.Design):
        public |= {f"{cls.__name__}.{name}" for name in dir(cls) if not name.startswith("_")}
    assert sorted(public - indexed_names()) == []
