"""Lists every property of every message (and of each of its attachments, with a digest of the
attachment's data) below one top-level folder of a PST, as pypff reads them, one per line:
  <item>\t<id>\t<type>\t<value as hex>
where <item> is the folder path below the top folder, '#', the message's position, and for an
attachment '/a' and its position. Usage: pypff_items.py FILE TOP_FOLDER_NAME"""
import os
import sys

sys.path.insert(0, os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "oracle_py"))
import pypff_oracle as oracle  # noqa: E402


def entries(item, key, out):
    for entry_type, value_type, value in oracle.properties(item):
        out.append("%s\t%04x\t%04x\t%s" % (key, entry_type, value_type, value))


def folder_lines(folder, path, out):
    for j, message in enumerate(oracle.messages(folder)):
        key = "%s#%d" % (path, j)
        entries(message, key, out)
        for k in range(message.number_of_attachments):
            attachment = message.get_attachment(k)
            akey = "%s/a%d" % (key, k)
            entries(attachment, akey, out)
            out.append("%s\tdata\t%d\t%s" % ((akey,) + oracle.attachment_digest(attachment)))


def main():
    top = oracle.top_folder(oracle.open_pst(sys.argv[1]), sys.argv[2])
    out = []
    if top is not None:
        folder_lines(top, "", out)
        for folder, path in oracle.subfolders(top, []):
            folder_lines(folder, "".join("/" + name for name in path), out)
    oracle.print_lines(out)


main()
