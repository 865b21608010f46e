"""Lists every message of a PST as pypff reads it, one line each:
  folder path <tab> message class <tab> filter time
The folder path is the names below the store's top folders joined by '/'; the filter time is the
delivery time, else the submit time, as a FILETIME number (empty when it has neither).
Usage: pypff_items.py FILE"""
import struct
import sys

import pypff

MESSAGE_CLASS = 0x001A
SUBMIT_TIME = 0x0039
DELIVERY_TIME = 0x0E06


def entries(item):
    found = {}
    for s in range(item.number_of_record_sets):
        for e in item.get_record_set(s).entries:
            found.setdefault(e.entry_type, e)
    return found


def text(entry):
    if entry is None or entry.data is None:
        return ""
    codec = "utf-16-le" if entry.value_type == 0x1F else "latin-1"
    return entry.data.decode(codec, "replace").rstrip("\0")


def filetime(entry):
    if entry is None or entry.data is None or len(entry.data) != 8:
        return None
    value = struct.unpack("<q", entry.data)[0]
    return value if value > 0 else None


def walk(folder, path, depth, out):
    for i in range(folder.number_of_sub_folders):
        sub = folder.get_sub_folder(i)
        # The first level is the store's own top folders, left out of the path.
        sub_path = "" if depth == 0 else (path + "/" if path else "") + (sub.name or "")
        for j in range(sub.number_of_sub_messages):
            found = entries(sub.get_sub_message(j))
            when = filetime(found.get(DELIVERY_TIME))
            if when is None:
                when = filetime(found.get(SUBMIT_TIME))
            out.append("%s\t%s\t%s" % (sub_path, text(found.get(MESSAGE_CLASS)),
                                       "" if when is None else when))
        walk(sub, sub_path, depth + 1, out)


pst = pypff.file()
pst.open(sys.argv[1])
lines = []
walk(pst.get_root_folder(), "", 0, lines)
pst.close()
for line in lines:
    sys.stdout.buffer.write((line + "\n").encode("utf-8", "surrogateescape"))
