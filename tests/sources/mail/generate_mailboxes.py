#!/usr/bin/env python3
"""Writes a large, varied mailbox for the round-trip oracle, the same bytes on every run.

Usage: generate_mailboxes.py FOLDER [MESSAGES]

FOLDER gets an mbox (Archive.mbox), a Maildir (maildir/, with a Maildir++ subfolder) and a
folder of .eml files, holding MESSAGES messages in all (10000 by default): plain and HTML
bodies in UTF-8 and legacy charsets, quoted-printable and base64, encoded-word subjects and
names, Cc lists, attachments with RFC 2231 names, attached messages, body lines starting with
"From " (escaped in the mbox in the mboxrd form), dates in many time zones.

Everything comes from one seeded generator and fixed names and times (no clock, no host name,
no process id), so a failure seen once is seen on every run.
"""
import datetime
import email.policy
import email.utils
import os
import random
import re
import sys
from email.message import EmailMessage

WORDS = ('meeting report budget project update review plan customer invoice draft schedule '
         'team quarter design release status offer contract travel lunch').split()
ACCENTED = ['café', 'Müller', 'naïve', 'Grüße', 'señor', 'Ångström', 'Žlutý kůň', 'Łódź',
            'Ελληνικά', 'Русский', '日本語', '한국어', 'emoji 🙂']
NAMES = ['Alice Martin', 'Bob Stone', 'Chloé Dubois', 'Jürgen Weiß', 'Zoë Ng', "O'Brien, Pat",
         'José Álvarez', 'Søren Kierkegaard', '山田太郎', 'Ivan Petrov']
# Legacy charsets and text each can hold.
LEGACY = [('iso-8859-1', 'Größe café naïve'), ('iso-8859-2', 'Žluťoučký kůň Łódź'),
          ('windows-1252', 'résumé – “quoted”'), ('koi8-r', 'Привет мир'),
          ('iso-2022-jp', 'こんにちは世界'), ('shift_jis', 'テスト文字列')]
POLICY = email.policy.default.clone(linesep='\n')


def words(rng, count):
    return ' '.join(rng.choice(WORDS) for _ in range(count))


def paragraph(rng, lines):
    out = []
    for _ in range(lines):
        line = words(rng, rng.randint(4, 12))
        if rng.random() < 0.1:
            line += ' ' + rng.choice(ACCENTED)
        out.append(line)
    return '\n'.join(out) + '\n'


def address(rng, index):
    name = rng.choice(NAMES)
    local = 'user%d' % rng.randint(0, 500)
    return email.utils.formataddr((name, '%s@example%d.org' % (local, index % 7)))


def subject(rng, number):
    text = words(rng, rng.randint(2, 8)).capitalize()
    if rng.random() < 0.3:
        text += ' ' + rng.choice(ACCENTED)
    if rng.random() < 0.2:
        text = 'Re: ' + text
    elif rng.random() < 0.05:
        text = 'Fwd: ' + text
    return '%s #%d' % (text, number)


def date(rng):
    start = datetime.datetime(2015, 1, 1, tzinfo=datetime.timezone.utc)
    moment = start + datetime.timedelta(seconds=rng.randint(0, 9 * 365 * 86400))
    zone = datetime.timezone(datetime.timedelta(minutes=15 * rng.randint(-44, 52)))
    return email.utils.format_datetime(moment.astimezone(zone))


def message(rng, number):
    m = EmailMessage(policy=POLICY)
    m['From'] = address(rng, number)
    m['To'] = ', '.join(address(rng, number + k) for k in range(rng.randint(1, 3)))
    if rng.random() < 0.4:
        m['Cc'] = ', '.join(address(rng, number + 9 + k) for k in range(rng.randint(1, 3)))
    m['Subject'] = subject(rng, number)
    m['Date'] = date(rng)
    m['Message-ID'] = '<gen-%06d.%d@zorvane.test>' % (number, rng.randint(0, 1 << 30))
    text = paragraph(rng, rng.randint(1, 30))
    if rng.random() < 0.08:
        # A line that an mbox must escape.
        text += 'From the desk of %s\n' % rng.choice(NAMES)
    kind = rng.random()
    if kind < 0.15:
        charset, sample = rng.choice(LEGACY)
        plain = text.encode('ascii', 'ignore').decode()
        m.set_content(plain + sample + '\n', charset=charset,
                      cte=rng.choice(['quoted-printable', 'base64']))
    else:
        m.set_content(text, cte=rng.choice(['quoted-printable', 'base64', '8bit']))
    if kind > 0.5:
        html = '<html><body>%s</body></html>' % ''.join(
            '<p>%s</p>' % line for line in text.splitlines())
        m.add_alternative(html, subtype='html')
    if rng.random() < 0.2:
        for a in range(rng.randint(1, 2)):
            data = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 6000)))
            name = 'file-%d-%d.bin' % (number, a)
            if rng.random() < 0.3:
                name = 'pièce jointe %d-%d.dat' % (number, a)
            m.add_attachment(data, maintype='application', subtype='octet-stream', filename=name)
    if rng.random() < 0.02:
        inner = EmailMessage(policy=POLICY)
        inner['From'] = address(rng, number + 3)
        inner['To'] = address(rng, number + 4)
        inner['Subject'] = 'Attached ' + subject(rng, number)
        inner['Date'] = date(rng)
        inner.set_content(paragraph(rng, 3))
        m.add_attachment(inner)
    return m


def main():
    folder = sys.argv[1]
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    rng = random.Random(20240611)
    os.makedirs(folder, exist_ok=True)
    counts = {'mbox': total * 6 // 10, 'maildir': total * 3 // 10}
    counts['eml'] = total - counts['mbox'] - counts['maildir']
    number = 0

    # The mbox in the "mboxrd" form: every line that starts with ">"s and "From " gets one ">"
    # more, so that a reader can take exactly one away again (the older form escapes only
    # "From " itself, and a line that begins ">From " in the message cannot be told from one
    # that was escaped).
    with open(os.path.join(folder, 'Archive.mbox'), 'wb') as archive:
        for _ in range(counts['mbox']):
            data = message(rng, number).as_bytes(policy=POLICY)
            archive.write(b'From MAILER-DAEMON Mon Mar  8 10:00:00 2021\n')
            archive.write(re.sub(rb'(?m)^(>*From )', rb'>\1', data))
            archive.write(b'\n' if data.endswith(b'\n') else b'\n\n')
            number += 1

    # Maildir files by hand, with names fixed by their number.
    maildir = os.path.join(folder, 'maildir')
    for sub in ('', '.Projects.Alpha'):
        for leaf in ('cur', 'new', 'tmp'):
            os.makedirs(os.path.join(maildir, sub, leaf), exist_ok=True)
    for i in range(counts['maildir']):
        sub = '.Projects.Alpha' if i % 4 == 0 else ''
        flags = rng.choice(['S', 'RS', 'FS', ''])
        leaf = 'new' if not flags and i % 2 else 'cur'
        name = '1600000000.%d.zorvane' % i + (':2,' + flags if leaf == 'cur' else '')
        with open(os.path.join(maildir, sub, leaf, name), 'wb') as f:
            f.write(message(rng, number).as_bytes(policy=POLICY))
        number += 1

    emls = os.path.join(folder, 'emls')
    os.makedirs(emls, exist_ok=True)
    for i in range(counts['eml']):
        with open(os.path.join(emls, '%05d.eml' % i), 'wb') as f:
            f.write(message(rng, number).as_bytes(policy=POLICY))
        number += 1
    print(number)


if __name__ == '__main__':
    main()
