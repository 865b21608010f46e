"""Lists, as pypff reads them, the folders and messages below one top-level folder of a PST:
  F <tab> path <tab> container class          one line per folder
  M <tab> path                                 starts a message of the folder at path
  P <tab> scope <tab> id <tab> type <tab> hex  one property of the message ('') or of its
                                               attachment ('/a' and its position)
  D <tab> scope <tab> size <tab> sha1          an attachment's data
Paths are the folder names below the top folder joined by '/'.
Usage: pypff_messages.py FILE TOP_FOLDER_NAME"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle_py"))
import pypff_oracle as oracle  # noqa: E402

CONTAINER_CLASS = 0x3613


def container_class(folder):
    for s in range(folder.number_of_record_sets):
        for e in folder.get_record_set(s).entries:
            if e.entry_type == CONTAINER_CLASS and e.data is not None:
                codec = "utf-16-le" if e.value_type == 0x1F else "latin-1"
                return e.data.decode(codec, "replace").rstrip("\0")
    return ""


def property_lines(item, scope, out):
    for entry_type, value_type, value in oracle.properties(item):
        out.append("P\t%s\t%04x\t%04x\t%s" % (scope, entry_type, value_type, value))


def main():
    top = oracle.top_folder(oracle.open_pst(sys.argv[1]), sys.argv[2])
    if top is None:
        sys.exit("no top folder named %s" % sys.argv[2])
    out = []
    for folder, path in oracle.subfolders(top, []):
        joined = "/".join(path)
        out.append("F\t%s\t%s" % (joined, container_class(folder)))
        for message in oracle.messages(folder):
            out.append("M\t%s" % joined)
            property_lines(message, "", out)
            for k in range(message.number_of_attachments):
                attachment = message.get_attachment(k)
                scope = "/a%d" % k
                property_lines(attachment, scope, out)
                out.append("D\t%s\t%d\t%s" % ((scope,) + oracle.attachment_digest(attachment)))
    oracle.print_lines(out)


main()
