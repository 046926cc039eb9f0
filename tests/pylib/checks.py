"""Named checks, counted: each prints "ok   <name>" or "FAIL <name>" with what was seen,
and a run ends with one "N passed, N failed" line and the list of what failed."""
import textwrap


class Checks:
    def __init__(self, indent=""):
        self.indent = indent
        self.passed = 0
        self.failed = []  # "<group>: <name>" of every failure, in order
        self.group = ""  # what the next checks belong to (a scenario), named in failures

    def expect(self, name, condition, detail=""):
        """Counts the check; returns `condition`."""
        if condition:
            self.passed += 1
            print(f"{self.indent}ok   {name}", flush=True)
        else:
            self.fail(name, detail)
        return condition

    def equal(self, name, actual, expected):
        return self.expect(name, actual == expected, f"expected {expected!r}\ngot      {actual!r}")

    def fail(self, name, detail=""):
        """Counts a failure that no single check stands for (an exception, a timeout)."""
        self.failed.append(f"{self.group}: {name}" if self.group else name)
        text = f"{self.indent}FAIL {name}"
        if detail != "":
            text += "\n" + textwrap.indent(str(detail), self.indent + "     ", lambda _: True)
        print(text, flush=True)

    def report(self, before="", after=""):
        """Prints "<before>N passed, N failed<after>" and each failure; the exit status:
        0 when something passed and nothing failed."""
        print(f"{before}{self.passed} passed, {len(self.failed)} failed{after}", flush=True)
        for failure in self.failed:
            print(f"  failed: {failure}")
        return 0 if self.passed and not self.failed else 1
