"""Adds up the CTest JUnit reports of the trees into one closing line.

Usage: test_summary.py BROKEN_TREES REPORT...
A tree that failed to configure or build counts as one failure; a report
that is missing (ctest never ran) counts as one failure too.
"""
import sys
import xml.etree.ElementTree as ET


def count(report):
    root = ET.parse(report).getroot()
    passed = failed = skipped = 0
    for case in root.iter("testcase"):
        status = case.get("status", "run")
        if case.find("failure") is not None or case.find("error") is not None \
                or status == "fail":
            failed += 1
        elif case.find("skipped") is not None or status in ("notrun", "disabled"):
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def main(argv):
    passed = skipped = 0
    failed = int(argv[1])
    for report in argv[2:]:
        try:
            p, f, s = count(report)
        except (OSError, ET.ParseError) as err:
            print(f"no test report {report}: {err}")
            failed += 1
            continue
        print(f"{report}: {p} passed, {f} failed, {s} skipped")
        passed, failed, skipped = passed + p, failed + f, skipped + s
    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
