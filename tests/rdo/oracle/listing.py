"""Lists what the independent reader pypff sees in a PST, one line per folder and per message:
"F <path>\t<container class>\t<message count>" and "M <path>\t<message class>\t<subject>".
Paths are folder names from below the root folder joined by '/'; lines are sorted."""
import sys

import pypff

CONTAINER_CLASS = 0x3613
MESSAGE_CLASS = 0x001A


def string_property(item, entry_type):
    for i in range(item.number_of_record_sets):
        record_set = item.get_record_set(i)
        for j in range(record_set.number_of_entries):
            entry = record_set.get_entry(j)
            if entry.entry_type == entry_type:
                try:
                    return entry.data_as_string or ""
                except Exception:
                    return "?"
    return ""


def walk(folder, path, out):
    for i in range(folder.number_of_sub_folders):
        sub = folder.get_sub_folder(i)
        sub_path = path + [sub.name or ""]
        joined = "/".join(sub_path)
        out.append("F %s\t%s\t%d" % (joined, string_property(sub, CONTAINER_CLASS),
                                     sub.number_of_sub_messages))
        for j in range(sub.number_of_sub_messages):
            try:
                message = sub.get_sub_message(j)
                out.append("M %s\t%s\t%s" % (joined, string_property(message, MESSAGE_CLASS),
                                             message.subject or ""))
            except OSError:  # a value type pypff does not know
                out.append("M %s\t?\t?" % joined)
        walk(sub, sub_path, out)


def main():
    pst = pypff.file()
    pst.open(sys.argv[1])
    out = []
    walk(pst.get_root_folder(), [], out)
    for line in sorted(out):
        sys.stdout.buffer.write((line + "\n").encode("utf-8", "surrogateescape"))


main()
