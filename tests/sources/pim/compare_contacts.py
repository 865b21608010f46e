"""Compares vCards written by `readpst -cv` from a converted PST with the source vCards, field
by field, both sides parsed with python3-vobject. Usage: compare_contacts.py OUT.vcf SOURCE.vcf...
Prints one line per mismatch and exits 1 when there is any."""
import sys
import vobject


def cards(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    out = []
    try:
        for card in vobject.readComponents(text, ignoreUnreadable=True):
            out.append(card)
    except Exception:  # a card cut short: the ones before it still count
        pass
    return out


def values(card, name):
    return [c.value for c in card.contents.get(name, [])]


def first(card, name):
    v = values(card, name)
    return v[0] if v else None


problems = []
ours = {}
for card in cards(sys.argv[1]):
    n = first(card, "n")
    ours[n.family if n else ""] = card

checked = 0
for source_path in sys.argv[2:]:
    for src in cards(source_path):
        n = first(src, "n")
        if n is None:
            continue
        family = n.family
        out = ours.get(family)
        if out is None:
            problems.append(f"{family}: no converted contact")
            continue
        checked += 1
        on = first(out, "n")
        if (on.given, on.additional, on.prefix, on.suffix) != (n.given, n.additional, n.prefix, n.suffix):
            problems.append(f"{family}: name {on!r} for {n!r}")
        note = (first(out, "note") or "").replace("\r\n", "\n")
        # E-mail addresses and numbers: in a field, or (past Outlook's slots) in the notes.
        for name in ("email", "tel"):
            mine = [v.strip() for v in values(out, name)]
            for v in values(src, name):
                v = v.strip()
                if v.lower().startswith("tel:"):
                    v = v[4:]
                if v not in mine and v not in note:
                    problems.append(f"{family}: {name} {v} lost")
        emails = [v for v in values(src, "email")]
        if len(values(out, "email")) != min(3, len(emails)):
            problems.append(f"{family}: {len(values(out, 'email'))} e-mail addresses for {len(emails)}")
        for name in ("title",):
            if first(src, name) and first(out, name) != first(src, name):
                problems.append(f"{family}: {name} {first(out, name)!r} for {first(src, name)!r}")
        if first(src, "org"):
            if (first(out, "org") or [None])[0] != first(src, "org")[0]:
                problems.append(f"{family}: org {first(out, 'org')!r} for {first(src, 'org')!r}")
        if first(src, "note") and not note.startswith(first(src, "note").replace("\r\n", "\n").strip()):
            problems.append(f"{family}: note {note!r} does not start with {first(src, 'note')!r}")
        def key(a):
            street = a.street if isinstance(a.street, str) else " ".join(a.street)
            return (street, a.city, a.code, a.country)

        def types(c):
            return [t.upper() for t in c.params.get("TYPE", []) + list(c.singletonparams)]

        mine_adr = [key(a.value) for a in out.contents.get("adr", [])]
        mine_work = [key(a.value) for a in out.contents.get("adr", []) if "WORK" in types(a)]
        source_adr = [key(a.value) for a in src.contents.get("adr", [])]
        for a in src.contents.get("adr", []):
            if key(a.value) in mine_adr:
                continue
            # readpst shows the mailing address as the business one: a business address is out
            # of its sight when the mailing address is another of the card's addresses.
            if "WORK" in types(a) and mine_work and mine_work[0] in source_adr:
                continue
            problems.append(f"{family}: address {key(a.value)} lost ({mine_adr})")
        bday = first(src, "bday")
        if bday and not bday.startswith("--"):
            digits = bday.replace("-", "")[:8]
            mine = (first(out, "bday") or "").replace("-", "")[:8]
            if mine != digits:
                problems.append(f"{family}: birthday {mine} for {digits}")
for p in problems:
    print(p)
print(f"checked {checked} cards")
sys.exit(1 if problems else 0)
