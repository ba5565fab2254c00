#!/usr/bin/env python3
"""The lifetime check on a file of examples: it reports exactly the lines marked "// flagged"
in tests/static/lifetime_after_await_examples.cpp, each once, and nothing else.
Run by scripts/test with the static checks; exits 1 on a difference."""
import importlib.machinery
import importlib.util
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
EXAMPLES = ROOT / "tests/static/lifetime_after_await_examples.cpp"


def load_check():
    path = str(ROOT / "scripts/check-lifetime-after-await")
    loader = importlib.machinery.SourceFileLoader("check_lifetime_after_await", path)
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def main():
    check = load_check()
    text = EXAMPLES.read_text(encoding="utf-8")
    expected = {n for n, line in enumerate(text.split("\n"), 1) if re.search(r"// flagged\s*$", line)}
    reported = [line for line, _function, _use in check.findings(EXAMPLES, raw=text)]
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
        print(f"check-lifetime-after-await: all {len(expected)} unchecked uses of the examples found, no safe line reported")
    return status


if __name__ == "__main__":
    sys.exit(main())
