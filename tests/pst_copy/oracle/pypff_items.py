"""Lists every property of every message (and of each of its attachments, with a digest of the
attachment's data) below one top-level folder of a PST, as pypff reads them, one per line:
  <item>\t<id>\t<type>\t<value as hex>
where <item> is the folder path below the top folder, '#', the message's position, and for an
attachment '/a' and its position. Usage: pypff_items.py FILE TOP_FOLDER_NAME"""
import hashlib
import sys

import pypff


def entries(item, key, out):
    for s in range(item.number_of_record_sets):
        for e in item.get_record_set(s).entries:
            data = e.data
            out.append("%s\t%04x\t%04x\t%s" % (key, e.entry_type, e.value_type,
                                                data.hex() if data is not None else "-"))


def walk(folder, path, out):
    for j in range(folder.number_of_sub_messages):
        message = folder.get_sub_message(j)
        key = "%s#%d" % (path, j)
        entries(message, key, out)
        for k in range(message.number_of_attachments):
            attachment = message.get_attachment(k)
            akey = "%s/a%d" % (key, k)
            entries(attachment, akey, out)
            size = attachment.size or 0
            digest = hashlib.sha1(attachment.read_buffer(size) if size else b"").hexdigest()
            out.append("%s\tdata\t%d\t%s" % (akey, size, digest))
    for i in range(folder.number_of_sub_folders):
        sub = folder.get_sub_folder(i)
        walk(sub, path + "/" + (sub.name or ""), out)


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
    for line in out:
        sys.stdout.buffer.write((line + "\n").encode("utf-8", "surrogateescape"))


main()
