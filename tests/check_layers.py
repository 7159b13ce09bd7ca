"""The layers of common/: no two files use each other, directly or round a
loop; each folder uses only itself and the folders before it; and no
object of the library but the frame's needs the frame.

    check_layers.py SOURCE_DIR LIBRARY

SOURCE_DIR is common/; LIBRARY the static library built from it. A file's
header and source count as one module; a module uses another when either
includes the other's header. An object needs another when it leaves a
symbol undefined that the other defines, and so on down.
"""
import os
import re
import subprocess
import sys

TOP = "frame"  # the one module allowed to need every other
# The folders, each a layer over those before it.
FOLDERS = ["text", "output", "session", "engine", "tree"]


def includes(source_dir, folder_of=None):
    """Each module's uses; FOLDER_OF, if given, gets each module's folder."""
    uses = {}
    for folder in sorted(os.listdir(source_dir)):
        path = os.path.join(source_dir, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            stem, ext = os.path.splitext(name)
            if ext not in (".h", ".cpp"):
                continue
            with open(os.path.join(path, name)) as f:
                found = re.findall(r'^#include "([^"]+)\.h"', f.read(), re.M)
            uses.setdefault(stem, set()).update(u for u in found if u != stem)
            if folder_of is not None:
                folder_of[stem] = folder
    return uses


def folder_faults(uses, folder_of):
    """A use of a module in a later folder, or of a folder not in FOLDERS."""
    faults = []
    for module in sorted(uses):
        folder = folder_of[module]
        if folder not in FOLDERS:
            faults.append(f"{folder}/{module}: a folder that is no layer")
            continue
        for used in sorted(uses[module]):
            if used in folder_of and folder_of[used] in FOLDERS and \
                    FOLDERS.index(folder_of[used]) > FOLDERS.index(folder):
                faults.append(f"{folder}/{module} uses {folder_of[used]}/{used}, a later folder")
    return faults


def cycle(uses):
    """A loop of modules as a list, or None."""
    state = {}

    def visit(module, path):
        state[module] = "open"
        for used in sorted(uses.get(module, ())):
            if state.get(used) == "open":
                return path[path.index(used):] + [used] if used in path else [module, used]
            if used not in state:
                found = visit(used, path + [used])
                if found:
                    return found
        state[module] = "done"
        return None

    for module in sorted(uses):
        if module not in state:
            found = visit(module, [module])
            if found:
                return found
    return None


def symbols(library):
    """Per object: the symbols it defines and those it leaves undefined."""
    out = subprocess.run(["nm", "-A", library], capture_output=True, text=True, check=True).stdout
    defined, undefined = {}, {}
    for line in out.splitlines():
        # "lib.a:object.o:<address> T name" or "lib.a:object.o:  U name"
        where, _, rest = line.rpartition(":")
        obj = os.path.basename(where.split(":")[-1])
        fields = rest.split()
        if len(fields) < 2:
            continue
        kind, name = fields[-2], fields[-1]
        defined.setdefault(obj, set())
        undefined.setdefault(obj, set())
        if kind == "U":
            undefined[obj].add(name)
        elif kind.isupper() or kind in "uvw":
            defined[obj].add(name)
    return defined, undefined


def needed(obj, defined, undefined):
    """Every object a program that uses OBJ alone pulls from the library."""
    pulled, todo = {obj}, [obj]
    while todo:
        for name in undefined[todo.pop()]:
            for other, names in defined.items():
                if name in names and other not in pulled:
                    pulled.add(other)
                    todo.append(other)
    return pulled


def main():
    source_dir, library = sys.argv[1], sys.argv[2]
    faults = []
    folder_of = {}
    uses = includes(source_dir, folder_of)
    faults += folder_faults(uses, folder_of)
    loop = cycle(uses)
    if loop:
        faults.append("modules that use each other: " + " -> ".join(loop))
    defined, undefined = symbols(library)
    top = next((o for o in defined if o.startswith(TOP + ".")), None)
    if top is None:
        faults.append(f"no object of {TOP} in {library}")
    for obj in sorted(defined):
        if obj != top and top in needed(obj, defined, undefined):
            faults.append(f"{obj} needs {top}")
    for fault in faults:
        print(fault)
    print(f"{len(uses)} modules, {len(defined)} objects: " + ("faults above" if faults else "in layers"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
