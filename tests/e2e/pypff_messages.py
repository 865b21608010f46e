"""Lists, as pypff reads them, the folders and messages below one top-level folder of a PST:
  F <tab> path <tab> container class          one line per folder
  M <tab> path                                 starts a message of the folder at path
  P <tab> scope <tab> id <tab> type <tab> hex  one property of the message ('') or of its
                                               attachment ('/a' and its position)
  D <tab> scope <tab> size <tab> sha1          an attachment's data
Paths are the folder names below the top folder joined by '/'.
Usage: pypff_messages.py FILE TOP_FOLDER_NAME"""
import hashlib
import sys

import pypff

CONTAINER_CLASS = 0x3613


def properties(item, scope, out):
    for s in range(item.number_of_record_sets):
        for e in item.get_record_set(s).entries:
            data = e.data
            out.append("P\t%s\t%04x\t%04x\t%s" % (scope, e.entry_type, e.value_type,
                                                   data.hex() if data is not None else "-"))


def container_class(folder):
    for s in range(folder.number_of_record_sets):
        for e in folder.get_record_set(s).entries:
            if e.entry_type == CONTAINER_CLASS and e.data is not None:
                codec = "utf-16-le" if e.value_type == 0x1F else "latin-1"
                return e.data.decode(codec, "replace").rstrip("\0")
    return ""


def walk(folder, path, out):
    for i in range(folder.number_of_sub_folders):
        sub = folder.get_sub_folder(i)
        sub_path = (path + "/" if path else "") + (sub.name or "")
        out.append("F\t%s\t%s" % (sub_path, container_class(sub)))
        for j in range(sub.number_of_sub_messages):
            message = sub.get_sub_message(j)
            out.append("M\t%s" % sub_path)
            properties(message, "", out)
            for k in range(message.number_of_attachments):
                attachment = message.get_attachment(k)
                scope = "/a%d" % k
                properties(attachment, scope, out)
                size = attachment.size or 0
                digest = hashlib.sha1(attachment.read_buffer(size) if size else b"").hexdigest()
                out.append("D\t%s\t%d\t%s" % (scope, size, digest))
        walk(sub, sub_path, out)


def main():
    pst = pypff.file()
    pst.open(sys.argv[1])
    root = pst.get_root_folder()
    out = []
    for i in range(root.number_of_sub_folders):
        top = root.get_sub_folder(i)
        if top.name == sys.argv[2]:
            walk(top, "", out)
            break
    else:
        sys.exit("no top folder named %s" % sys.argv[2])
    for line in out:
        sys.stdout.buffer.write((line + "\n").encode("utf-8", "surrogateescape"))


main()
