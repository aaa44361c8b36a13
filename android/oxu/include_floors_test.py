# Floors of the dump daemon's folders, checked over their #include lines: a
# file may include its own folder's headers and those of the floors below.
#
#   loop/                      the spine: may use every folder
#   servers/                   the servers
#   crash/, package/, settings/  the work the servers and sessions do
#   base/                      uses no other folder of the daemon
#
# testing/ (test programs and clients) may use every folder, and tests and
# benchmarks (*_test.cc, *_benchmark.cc) may also include testing/'s headers.
# Prints every include that runs up and fails when there is one.
import os
import re
import sys

FLOORS = {"base": 0, "crash": 1, "package": 1, "settings": 1, "servers": 2, "loop": 3,
          "testing": 3}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main(root):
    where = {}
    for folder in FLOORS:
        for name in os.listdir(os.path.join(root, folder)):
            if name.endswith(".h"):
                where[name] = folder
    wrong = []
    for folder, floor in FLOORS.items():
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if not name.endswith((".h", ".cc", ".c")):
                continue
            is_test = name.endswith(("_test.cc", "_benchmark.cc"))
            with open(os.path.join(root, folder, name)) as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match or match.group(1) not in where:
                        continue
                    target = where[match.group(1)]
                    if target == "testing":
                        if folder == "testing" or is_test:
                            continue
                    elif FLOORS[target] <= floor:
                        continue
                    wrong.append("%s/%s:%d includes %s/%s" %
                                 (folder, name, number, target, match.group(1)))
    for line in wrong:
        print(line)
    return 1 if wrong else 0


sys.exit(main(sys.argv[1]))
