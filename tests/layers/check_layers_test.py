#!/usr/bin/env python3
"""Runs scripts/check-layers.py on small fixture trees."""

import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parents[2] / "scripts" / "check-layers.py"

LAYERS = """\
# lowest first
support:
image: support
zlk: support
zlk/models: support zlk
ui: support image
app: support image zlk zlk/models ui
"""

# A tree that keeps to LAYERS: own folder, lower folders, a sub-library, a form's
# custom widget, generated and system headers, and a test that may include anything.
CLEAN_TREE = {
    "support/Log.h": "#pragma once\n#include <string>\n",
    "image/Picture.h": '#pragma once\n#include "support/Log.h"\n#include "image/Pixel.h"\n',
    "image/Pixel.h": "#pragma once\n",
    "zlk/Camera.h": '#pragma once\n#include "support/Log.h"\n',
    "zlk/models/Model.cpp": '#include "zlk/Camera.h"\n#  include <QWidget>\n',
    "ui/Slider.h": '#pragma once\n#include "image/Picture.h"\n',
    "app/Window.cpp": '#include "ui/Slider.h"\n#include "zlk/models/Model.h"\n#include "ui_Window.h"\n',
    "app/Window.ui": "<customwidget>\n <header>ui/Slider.h</header>\n</customwidget>\n",
    "tests/image/PictureTest.cpp": '#include "app/Window.h"\n#include "tests/support/Peers.h"\n',
    "bench/picture.cpp": '#include "app/Window.h"\n',
    "build/generated/Bad.cpp": '#include "app/Window.h"\n',
}


def write_tree(root, files, layers=LAYERS):
    (root / "LAYERS").write_text(layers)
    for relative, text in files.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


class CheckLayersTest(unittest.TestCase):
    def run_checker(self, files, layers=LAYERS, links=None):
        with tempfile.TemporaryDirectory() as directory:
            root = Path(directory)
            write_tree(root, files, layers)
            arguments = [sys.executable, str(CHECKER), "--root", str(root)]
            if links is not None:
                (root / "links.txt").write_text(links)
                arguments += ["--links", str(root / "links.txt")]
            result = subprocess.run(arguments, capture_output=True, text=True)
            return result.returncode, result.stderr

    def test_clean_tree_passes(self):
        code, errors = self.run_checker(CLEAN_TREE, links="image: support\napp: ui zlk\n")
        self.assertEqual(errors, "")
        self.assertEqual(code, 0)

    def test_include_from_a_folder_the_layer_may_not_use_fails_with_file_line_and_include(self):
        cases = [
            # (file, text, expected report)
            ("ui/Bad.cpp", '#include "support/Log.h"\n#include "app/Window.h"\n',
             "ui/Bad.cpp:2: includes \"app/Window.h\": 'ui' may not use 'app'"),
            ("zlk/Bad.h", '#include "image/Picture.h"\n',
             "zlk/Bad.h:1: includes \"image/Picture.h\": 'zlk' may not use 'image'"),
            ("zlk/Core.cpp", '#include "zlk/models/Model.h"\n',
             "zlk/Core.cpp:1: includes \"zlk/models/Model.h\": 'zlk' may not use 'zlk/models'"),
            ("zlk/models/Bad.cpp", '#include <image/Picture.h>\n',
             "zlk/models/Bad.cpp:1: includes \"image/Picture.h\": 'zlk/models' may not use 'image'"),
            ("image/Bad.cpp", '#include "tests/support/Peers.h"\n',
             "image/Bad.cpp:1: includes \"tests/support/Peers.h\": 'tests/support' is not a library folder"),
            ("support/Form.ui", "<ui>\n\n <header>ui/Slider.h</header>\n</ui>\n",
             "support/Form.ui:3: includes \"ui/Slider.h\": 'support' may not use 'ui'"),
        ]
        for relative, text, report in cases:
            with self.subTest(relative=relative):
                code, errors = self.run_checker({**CLEAN_TREE, relative: text})
                self.assertEqual(code, 1)
                self.assertIn(report, errors)
                self.assertIn("1 layer violation(s)", errors)

    def test_folder_with_sources_but_no_line_fails(self):
        code, errors = self.run_checker({**CLEAN_TREE, "indi/Client.cpp": "", "indi/Client.h": ""})
        self.assertEqual(code, 1)
        self.assertIn("folder 'indi' has sources but no line in LAYERS", errors)
        self.assertIn("1 layer violation(s)", errors)

    def test_malformed_layers_fail(self):
        cases = [
            ("image: support\nsupport:\n", "'image' uses 'support', which is not listed on an earlier line"),
            ("support:\nimage: support suport\n", "'image' uses 'suport', which is not listed on an earlier line"),
            ("support:\nsupport:\n", "'support' is listed twice"),
            ("support\n", 'expected "<folder>: <folders...>"'),
        ]
        for layers, report in cases:
            with self.subTest(layers=layers):
                code, errors = self.run_checker({"support/Log.h": ""}, layers=layers)
                self.assertEqual(code, 1)
                self.assertIn(report, errors)

    def test_link_the_layer_does_not_allow_fails(self):
        code, errors = self.run_checker(
            CLEAN_TREE, links="# generated\nsupport:\nui: support app\nguiding: ui\n"
        )
        self.assertEqual(code, 1)
        self.assertIn("the library in 'ui' links the one in 'app'", errors)
        self.assertIn("the library in 'guiding' has no line in LAYERS", errors)


if __name__ == "__main__":
    unittest.main()
