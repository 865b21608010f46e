#!/usr/bin/env python3
"""Checks a PST made from mail sources against the sources, through independent readers.

Usage: readpst_oracle.py PST SOURCE...

libpst's `readpst -e` turns the PST back into .eml files; each source message (found by its
Message-ID) must agree with its copy on subject, From, To, Cc, Date, the decoded text and HTML
bodies and each named attachment's bytes. pypff must list the same subjects. Differences are
printed, one a line; the exit status is 1 when there are any.
"""
import email
import email.policy
import email.utils
import mailbox
import os
import re
import subprocess
import sys
import tempfile

import pypff

POLICY = email.policy.default


def source_messages(path):
    """Yields the messages of a source (mbox file, .eml file, Maildir or folder tree)."""
    if os.path.isfile(path):
        with open(path, 'rb') as f:
            head = f.read(5)
        if head == b'From ':
            # Each message as its writer gave it: the mbox's ">From " escapes undone on the
            # raw bytes (the mboxrd form), before any transfer encoding is decoded.
            # The bytes as they stand in the file (not as Python would write the message again,
            # which folds its headers its own way).
            box = mailbox.mbox(path, factory=None, create=False)
            for key in box.iterkeys():
                raw = re.sub(rb'(?m)^>(>*From )', rb'\1', box.get_bytes(key))
                yield email.message_from_bytes(raw, policy=POLICY)
        else:
            with open(path, 'rb') as f:
                yield email.message_from_binary_file(f, policy=POLICY)
        return
    for root, dirs, files in os.walk(path):
        dirs.sort()
        for name in sorted(files):
            if name.startswith('.'):
                continue
            yield from source_messages(os.path.join(root, name))


def addresses(message, header):
    return sorted(a.lower() for _, a in email.utils.getaddresses(message.get_all(header, [])))


def unescape_from(text):
    return re.sub(r'(?m)^>(>*From )', r'\1', text)


def body(message, kind):
    part = message.get_body(preferencelist=(kind,))
    if part is None or part.get_content_type() != 'text/' + kind:
        return None
    text = part.get_content()
    text = unescape_from(text.replace('\r\n', '\n'))
    if kind == 'html':
        text = re.sub(r'\s+', ' ', text)
    return text.strip()


def attachments(message):
    named = {}
    for part in message.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        data = part.get_payload(decode=True) or b''
        # readpst -e leaves attachments of no bytes out of the messages it writes.
        if name and name != 'original.eml' and data:
            named[name] = data
    return named


def date(message):
    value = message.get('Date')
    return email.utils.parsedate_to_datetime(str(value)).timestamp() if value else None


def summary(message):
    return {
        'subject': str(message.get('Subject', '')),
        'from': addresses(message, 'From'),
        'to': addresses(message, 'To'),
        'cc': addresses(message, 'Cc'),
        'date': date(message),
        'text': body(message, 'plain'),
        'html': body(message, 'html'),
        'attachments': attachments(message),
    }


def readpst_messages(pst, scratch):
    out = os.path.join(scratch, 'readpst')
    os.makedirs(out)
    # One process (-j 0): readpst's parallel jobs race for the numbered file names of a folder
    # and can leave a message out, or one message's file holding another's, now and then.
    subprocess.run(['readpst', '-e', '-q', '-j', '0', '-o', out, pst], check=True)
    found = {}
    for root, _, files in os.walk(out):
        for name in files:
            with open(os.path.join(root, name), 'rb') as f:
                message = email.message_from_binary_file(f, policy=POLICY)
            found[str(message.get('Message-ID', '')).strip()] = message
    return found


def bmp(text):
    """The text with characters beyond the Basic Multilingual Plane masked: pypff (libuna)
    turns a UTF-16 surrogate pair into another character than the one it encodes."""
    return ''.join(c if ord(c) <= 0xFFFF else '\ufffd' for c in text)


def pypff_subjects(pst):
    subjects = []
    f = pypff.file()
    f.open(pst)

    def walk(folder):
        for i in range(folder.number_of_sub_messages):
            subjects.append(bmp(folder.get_sub_message(i).subject or ''))
        for i in range(folder.number_of_sub_folders):
            walk(folder.get_sub_folder(i))

    walk(f.get_root_folder())
    f.close()
    return sorted(subjects)


def main():
    pst, sources = sys.argv[1], sys.argv[2:]
    originals = [m for s in sources for m in source_messages(s)]
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        copies = readpst_messages(pst, scratch)
    for original in originals:
        key = str(original.get('Message-ID', '')).strip()
        copy = copies.get(key)
        if copy is None:
            problems.append('%s: not found in readpst output' % key)
            continue
        want, got = summary(original), summary(copy)
        for field in want:
            if field == 'attachments':
                for name, data in want[field].items():
                    if name not in got[field]:
                        problems.append('%s: attachment %r missing (have %r)'
                                        % (key, name, sorted(got[field])))
                    elif got[field][name] != data:
                        problems.append('%s: attachment %r differs' % (key, name))
            elif want[field] != got[field]:
                problems.append('%s: %s %r != %r' % (key, field, want[field], got[field]))
    # Python keeps the space of a subject folded right after "Subject:"; a store does not.
    want_subjects = sorted(bmp(str(m.get('Subject', '')).strip()) for m in originals)
    got_subjects = pypff_subjects(pst)
    if want_subjects != got_subjects:
        problems.append('pypff subjects %r != %r' % (got_subjects, want_subjects))
    for p in problems:
        print(p)
    print('%d messages compared, %d problems' % (len(originals), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
