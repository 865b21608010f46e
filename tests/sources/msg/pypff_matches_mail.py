#!/usr/bin/env python3
"""Checks that pypff reads the only message of a PST with the subject and attachment bytes a
mail file gives. Usage: pypff_matches_mail.py PST MAIL. Prints differences; exits 1 on one."""
import email
import email.header
import email.policy
import hashlib
import sys

import pypff


def messages(folder):
    for i in range(folder.number_of_sub_messages):
        yield folder.get_sub_message(i)
    for i in range(folder.number_of_sub_folders):
        yield from messages(folder.get_sub_folder(i))


def main():
    pst = pypff.file()
    pst.open(sys.argv[1])
    found = list(messages(pst.get_root_folder()))
    with open(sys.argv[2], "rb") as f:
        mail = email.message_from_binary_file(f, policy=email.policy.compat32)
    problems = []
    if len(found) != 1:
        problems.append("pypff sees %d messages" % len(found))
    else:
        m = found[0]
        subject = str(email.header.make_header(email.header.decode_header(mail.get("Subject", ""))))
        if (m.subject or "") != subject:
            problems.append("subject %r != %r" % (m.subject, subject))
        ours = sorted(hashlib.sha1(a.read_buffer(a.size) if a.size else b"").hexdigest()
                      for a in m.attachments)
        theirs = sorted(hashlib.sha1(p.get_payload(decode=True) or b"").hexdigest()
                        for p in mail.walk() if not p.is_multipart() and p.get_filename())
        if ours != theirs:
            problems.append("attachment bytes differ: %r != %r" % (ours, theirs))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
