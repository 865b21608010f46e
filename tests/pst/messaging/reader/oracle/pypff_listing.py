"""Lists what the independent reader pypff sees in a PST, one fact per line, for comparison
with our reader: folders with their item counts, and each message's subject and attachment
sizes. Paths are folder names from below the root folder joined by '/'."""
import os
import sys

sys.path.insert(0, os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "oracle_py"))
import pypff_oracle as oracle  # noqa: E402


def attachment_size(message, index):
    try:
        return str(message.get_attachment(index).get_size())
    except Exception:  # an attachment pypff cannot read
        return "?"


def main():
    out = []
    pst = oracle.open_pst(sys.argv[1])
    for folder, path in oracle.subfolders(pst.get_root_folder(), []):
        joined = "/".join(path)
        out.append("F %s\t%d" % (joined, folder.number_of_sub_messages))
        for message in oracle.messages(folder):
            sizes = ",".join(attachment_size(message, k)
                             for k in range(message.number_of_attachments))
            out.append("M %s\t%s\t%s" % (joined, message.subject or "", sizes))
    oracle.print_lines(sorted(out))


main()
