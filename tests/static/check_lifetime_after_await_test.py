#!/usr/bin/env python3
"""The lifetime check on a file of examples: it reports exactly the lines marked "// flagged"
in tests/static/lifetime_after_await_examples.cpp, each once, and nothing else.
Run by scripts/test with the static checks; exits 1 on a difference."""
import collections
import importlib.machinery
import importlib.util
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
EXAMPLES = ROOT / "tests/static/lifetime_after_await_examples.cpp"
CHECK = ROOT / "scripts/check-lifetime-after-await"


def main():
    loader = importlib.machinery.SourceFileLoader("check_lifetime_after_await", str(CHECK))
    check = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(check)
    lines = EXAMPLES.read_text(encoding="utf-8").split("\n")
    wanted = {n: 1 for n, line in enumerate(lines, 1) if line.rstrip().endswith("// flagged")}
    got = collections.Counter(line for line, _function, _use in check.findings(EXAMPLES, raw="\n".join(lines)))
    wrong = sorted(set(wanted) | set(got), key=int)
    wrong = [n for n in wrong if wanted.get(n, 0) != got.get(n, 0)]
    for n in wrong:
        print(f"{EXAMPLES.name}:{n}: reported {got.get(n, 0)} times, wanted {wanted.get(n, 0)}: {lines[n - 1].strip()}")
    if not wrong:
        print(f"check-lifetime-after-await: all {len(wanted)} unchecked uses of the examples found, no safe line reported")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
