"""Lists what the independent reader pypff sees in a PST, one fact per line, for comparison
with our reader: folders with their item counts, and each message's subject and attachment
sizes. Paths are folder names from below the root folder joined by '/'."""
import sys

import pypff


def attachment_size(message, index):
    try:
        return str(message.get_attachment(index).get_size())
    except Exception:  # an attachment pypff cannot read
        return "?"


def walk(folder, path, out):
    for i in range(folder.number_of_sub_folders):
        sub = folder.get_sub_folder(i)
        sub_path = path + [sub.name or ""]
        joined = "/".join(sub_path)
        out.append("F %s\t%d" % (joined, sub.number_of_sub_messages))
        for j in range(sub.number_of_sub_messages):
            message = sub.get_sub_message(j)
            sizes = ",".join(attachment_size(message, k) for k in range(message.number_of_attachments))
            out.append("M %s\t%s\t%s" % (joined, message.subject or "", sizes))
        walk(sub, sub_path, out)


def main():
    pst = pypff.file()
    pst.open(sys.argv[1])
    out = []
    walk(pst.get_root_folder(), [], out)
    for line in sorted(out):
        sys.stdout.buffer.write((line + "\n").encode("utf-8", "surrogateescape"))


main()
