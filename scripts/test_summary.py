"""Adds up the CTest JUnit reports of the trees into one closing line.

Usage: test_summary.py BROKEN_TREES REPORT...
A tree that failed to configure or build counts as one failure; a report
that is missing (ctest never ran) counts as one failure too.
"""
import sys
import xml.etree.ElementTree as ET


def count(report):
    """Passed, skipped and the names of the failed cases of one report."""
    root = ET.parse(report).getroot()
    passed = skipped = 0
    failed = []
    for case in root.iter("testcase"):
        status = case.get("status", "run")
        if case.find("failure") is not None or case.find("error") is not None \
                or status == "fail":
            out = case.find("system-out")
            tail = (out.text or "").splitlines()[-25:] if out is not None else []
            failed.append((case.get("name", "?"), tail))
        elif case.find("skipped") is not None or status in ("notrun", "disabled"):
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def main(argv):
    passed = skipped = 0
    failed = int(argv[1])
    tails, lines = [], []
    for report in argv[2:]:
        try:
            p, f, s = count(report)
        except (OSError, ET.ParseError) as err:
            lines.append(f"no test report {report}: {err}")
            failed += 1
            continue
        for name, tail in f:
            tails.append(f"--- {report}: FAILED {name}; its output ends:")
            tails.extend(f"    {line}" for line in tail)
            lines.append(f"{report}: FAILED {name}")
        lines.append(f"{report}: {p} passed, {len(f)} failed, {s} skipped")
        passed, failed, skipped = passed + p, failed + len(f), skipped + s
    # The names and counts come last, where a log cut short still shows them.
    for line in tails + lines:
        print(line)
    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
