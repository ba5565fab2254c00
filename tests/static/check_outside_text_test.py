#!/usr/bin/env python3
"""The check of outside text on a file of examples: it reports exactly the lines marked
"// flagged" in tests/static/outside_text_sinks.cpp, each sink once, and nothing else.
Run by scripts/test with the static checks; exits 1 on a difference."""
import importlib.machinery
import importlib.util
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
EXAMPLES = ROOT / "tests/static/outside_text_sinks.cpp"


def load_check():
    loader = importlib.machinery.SourceFileLoader("check_outside_text", str(ROOT / "scripts/check-outside-text"))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def main():
    check = load_check()
    text = EXAMPLES.read_text(encoding="utf-8")
    expected = {n for n, line in enumerate(text.split("\n"), 1) if re.search(r"// flagged\s*$", line)}
    reported = [int(f.split(":")[1]) for f in check.findings(EXAMPLES, text)]
    status = 0
    for n in sorted(expected - set(reported)):
        print(f"{EXAMPLES.name}:{n}: not reported: {text.split(chr(10))[n - 1].strip()}")
        status = 1
    for n in sorted(set(reported) - expected):
        print(f"{EXAMPLES.name}:{n}: reported but safe: {text.split(chr(10))[n - 1].strip()}")
        status = 1
    for n in sorted({n for n in reported if reported.count(n) > 1}):
        print(f"{EXAMPLES.name}:{n}: reported {reported.count(n)} times")
        status = 1
    if status == 0:
        print(f"check-outside-text: all {len(expected)} sinks of the examples found, no safe line reported")
    return status


if __name__ == "__main__":
    sys.exit(main())
