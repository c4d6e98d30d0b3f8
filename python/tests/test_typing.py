# SPDX-License-Identifier: MIT
"""The package's types, as mypy --strict sees them from a user's code.

typing_cases.py holds calls that must pass and, marked "# wrong", calls
that must fail, each with an error on its own line. mypy is Debian's (the
package mypy), run against the unithid that this Python imports; without
it the test is skipped.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import unithid

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "typing_cases.py")


def mypy_command():
    """How to run mypy for this Python: its own module, or Debian's mypy
    pointed at this interpreter (a virtual environment without it)."""
    probe = subprocess.run([sys.executable, "-c", "import mypy"], capture_output=True)
    if probe.returncode == 0:
        return [sys.executable, "-m", "mypy"]
    found = shutil.which("mypy")
    return None if found is None else [found, "--python-executable", sys.executable]


class TypingTest(unittest.TestCase):
    def test_mypy_strict_accepts_the_right_calls_and_refuses_the_wrong_ones(self):
        command = mypy_command()
        if command is None:
            self.skipTest("mypy not found (install Debian's mypy)")
        package_parent = os.path.dirname(os.path.dirname(os.path.abspath(unithid.__file__)))
        environment = dict(os.environ)
        environment.pop("MYPYPATH", None)
        if os.path.basename(package_parent) not in ("site-packages", "dist-packages"):
            environment["MYPYPATH"] = package_parent  # a source tree, not an installed package
        with tempfile.TemporaryDirectory() as cache:
            checked = subprocess.run(
                command + ["--strict", "--no-error-summary", "--show-error-codes", "--cache-dir", cache,
                           "--hide-error-context", "--no-pretty", CASES],
                cwd=HERE, capture_output=True, text=True, env=environment, timeout=300)
        self.assertIn(checked.returncode, (0, 1), checked.stderr + checked.stdout)
        errors = {}
        for line in checked.stdout.splitlines():
            found = re.match(r"^(.*?):(\d+): error: (.*)$", line)
            if found:
                self.assertEqual(os.path.basename(found.group(1)), "typing_cases.py", line)
                errors.setdefault(int(found.group(2)), []).append(found.group(3))
        with open(CASES, encoding="utf-8") as f:
            wrong = {n for n, text in enumerate(f, 1) if text.rstrip().endswith("# wrong")}
        self.assertTrue(wrong)
        self.assertEqual({n: e for n, e in errors.items() if n not in wrong}, {},
                         "errors on calls that are right")
        self.assertEqual(sorted(wrong - set(errors)), [], "wrong calls that mypy accepted")


if __name__ == "__main__":
    unittest.main()
