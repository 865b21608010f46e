#!/usr/bin/env python3
"""Compares two mail files semantically: what a reader sees, not how it is encoded.

Usage: compare_mail.py [--unsent] EXPECTED ACTUAL. Prints each difference and exits 1 when
there is one. Compared: Subject; From (when the expected mail names a sender); To and Cc (each
expected recipient by name or address, since a reader may render a recipient list from the
display names alone); Date as an instant (--unsent: a message never sent has no submit time, so
a reader that dates mail by it gives none); Message-ID when the expected mail has one; the decoded
text, HTML and RTF bodies (line endings and trailing white space aside); each attachment's name
and bytes. An RTF body is a body, however a reader renders it (an unnamed part, "rtf-body.rtf").
"""
import email
import email.policy
import email.utils
import sys


def load(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.compat32)


def header(msg, name):
    value = msg.get(name)
    if value is None:
        return None
    parts = email.header.decode_header(str(value))
    text = "".join(p.decode(c or "utf-8", "replace") if isinstance(p, bytes) else p for p, c in parts)
    return " ".join(text.split())


def addresses(msg, name):
    out = []
    for display, addr in email.utils.getaddresses([header(msg, name) or ""]):
        if addr or display:
            out.append((display.strip().strip("'\""), addr.lower()))
    return sorted(out, key=lambda a: a[1])


def same_addresses(a, b):
    if len(a) != len(b):
        return False
    for (na, aa), (nb, ab) in zip(a, b):
        if aa != ab:
            return False
        if na and nb and na != nb:
            return False
    return True


def recipients_present(expected, actual_text):
    """Whether every expected recipient shows in the actual header by name or address."""
    text = (actual_text or "").lower()
    if bool(expected) != bool(text):
        return False
    return all((name and name.lower() in text) or (addr and addr in text) for name, addr in expected)


def bodies_and_attachments(msg):
    text, html, rtf, attachments = [], [], [], {}
    for part in msg.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        payload = part.get_payload(decode=True) or b""
        disposition = (part.get("Content-Disposition") or "").split(";")[0].strip().lower()
        ctype = part.get_content_type()
        if ctype in ("application/rtf", "text/rtf") and name in (None, "rtf-body.rtf"):
            rtf.append(payload.replace(b"\r", b"").replace(b"\n", b""))
        elif name or disposition == "attachment" or not ctype.startswith("text/"):
            if name:
                name = " ".join(str(email.header.make_header(email.header.decode_header(name))).split())
            attachments[name or "(unnamed)"] = payload
        elif ctype == "text/html":
            html.append(decode_text(part, payload))
        else:
            text.append(decode_text(part, payload))
    return normal("\n".join(text)), normal("\n".join(html)), b"".join(rtf), attachments


def decode_text(part, payload):
    charset = part.get_content_charset() or "us-ascii"
    try:
        return payload.decode(charset, "replace")
    except LookupError:
        return payload.decode("latin-1")


def normal(text):
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    return "\n".join(l.rstrip() for l in lines).strip("\n")


def main():
    args = sys.argv[1:]
    unsent = "--unsent" in args
    args = [a for a in args if a != "--unsent"]
    expected, actual = load(args[0]), load(args[1])
    problems = []
    if header(expected, "Subject") != header(actual, "Subject"):
        problems.append("Subject: %r != %r" % (header(expected, "Subject"), header(actual, "Subject")))
    if expected.get("From"):
        a, b = addresses(expected, "From"), addresses(actual, "From")
        if not same_addresses(a, b):
            problems.append("From: %r != %r" % (a, b))
    for name in ("To", "Cc"):
        if not recipients_present(addresses(expected, name), header(actual, name)):
            problems.append("%s: %r not in %r" % (name, addresses(expected, name), header(actual, name)))
    da, db = expected.get("Date"), actual.get("Date")
    ta = email.utils.parsedate_to_datetime(da) if da else None
    tb = email.utils.parsedate_to_datetime(db) if db else None
    if ta != tb and not (unsent and tb is None):
        problems.append("Date: %r != %r" % (da, db))
    if expected.get("Message-ID") and header(expected, "Message-ID") != header(actual, "Message-ID"):
        problems.append("Message-ID: %r != %r" % (expected.get("Message-ID"), actual.get("Message-ID")))
    text_a, html_a, rtf_a, att_a = bodies_and_attachments(expected)
    text_b, html_b, rtf_b, att_b = bodies_and_attachments(actual)
    if rtf_a != rtf_b:
        problems.append("RTF body differs: %d bytes != %d bytes" % (len(rtf_a), len(rtf_b)))
    if text_a != text_b:
        problems.append("text body differs:\n--- expected\n%s\n--- actual\n%s" % (text_a[:500], text_b[:500]))
    if html_a != html_b:
        problems.append("HTML body differs:\n--- expected\n%s\n--- actual\n%s" % (html_a[:500], html_b[:500]))
    if sorted(att_a) != sorted(att_b):
        problems.append("attachments: %r != %r" % (sorted(att_a), sorted(att_b)))
    else:
        for name in att_a:
            if att_a[name] != att_b[name]:
                problems.append("attachment %r: %d bytes != %d bytes or other bytes" % (name, len(att_a[name]), len(att_b[name])))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
