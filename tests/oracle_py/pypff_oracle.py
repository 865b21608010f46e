"""What the oracle scripts share: reading a PST with the independent reader pypff and printing
what it sees. Each script lists one view of a file for a test to compare with our own reader;
they import this module by its folder (tests/oracle_py)."""
import hashlib
import sys

import pypff


def open_pst(path):
    pst = pypff.file()
    pst.open(path)
    return pst


def top_folder(pst, name):
    """The folder of that name directly below the root folder, or None."""
    root = pst.get_root_folder()
    for i in range(root.number_of_sub_folders):
        top = root.get_sub_folder(i)
        if top.name == name:
            return top
    return None


def subfolders(folder, path):
    """Every folder below `folder`, depth first, each with its path: `path` (a list of names)
    and the folder names down to it."""
    for i in range(folder.number_of_sub_folders):
        sub = folder.get_sub_folder(i)
        sub_path = path + [sub.name or ""]
        yield sub, sub_path
        yield from subfolders(sub, sub_path)


def messages(folder):
    for j in range(folder.number_of_sub_messages):
        yield folder.get_sub_message(j)


def properties(item):
    """(id, type, value as hex or '-') of each property of a message, attachment or folder."""
    for s in range(item.number_of_record_sets):
        for e in item.get_record_set(s).entries:
            data = e.data
            yield e.entry_type, e.value_type, data.hex() if data is not None else "-"


def attachment_digest(attachment):
    """(size, sha1 hex) of an attachment's data."""
    size = attachment.size or 0
    return size, hashlib.sha1(attachment.read_buffer(size) if size else b"").hexdigest()


def print_lines(lines):
    """Lines as UTF-8; names pypff could not decode pass through as their bytes."""
    for line in lines:
        sys.stdout.buffer.write((line + "\n").encode("utf-8", "surrogateescape"))
