"""Prints how many messages pypff finds in a PST, in all folders at any depth (associated
contents not counted). Usage: pypff_count.py FILE"""
import sys

import pypff


def count(folder):
    total = folder.number_of_sub_messages
    for i in range(folder.number_of_sub_folders):
        total += count(folder.get_sub_folder(i))
    return total


pst = pypff.file()
pst.open(sys.argv[1])
print(count(pst.get_root_folder()))
pst.close()
