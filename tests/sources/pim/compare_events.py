"""Compares the events `readpst` writes from a converted PST with the source iCalendar files,
both parsed with python3-icalendar. A series written as single appointments is compared by its
occurrences (python3-dateutil). Usage: compare_events.py OUT.calendar SOURCE.ics...
Prints one line per mismatch and exits 1 when there is any."""
import datetime as dt
import re
import sys

import icalendar
from zoneinfo import ZoneInfo
from dateutil import rrule

UTC = dt.timezone.utc


def utc(value, zone=None):
    """A time as UTC; dates and floating times are in `zone` (the calendar's own), else UTC."""
    if isinstance(value, dt.datetime) and value.tzinfo:
        return value.astimezone(UTC)
    if not isinstance(value, dt.datetime):
        value = dt.datetime(value.year, value.month, value.day)
    return value.replace(tzinfo=zone or UTC).astimezone(UTC)


def events(text):
    """(event, the calendar's own zone) pairs."""
    out = []
    for block in re.findall(r"BEGIN:VCALENDAR.*?END:VCALENDAR", text, re.S):
        try:
            cal = icalendar.Calendar.from_ical(block)
        except Exception:
            continue
        zone = cal.get("X-WR-TIMEZONE")
        zone = ZoneInfo(str(zone)) if zone else None
        out.extend((c, zone) for c in cal.walk("VEVENT"))
    return out


def alarm_minutes(event):
    for alarm in event.walk("VALARM"):
        trigger = alarm.get("TRIGGER")
        if trigger is not None and isinstance(trigger.dt, dt.timedelta):
            return int(-trigger.dt.total_seconds() // 60)
    return None


ours = {}
for e, _ in events(open(sys.argv[1], encoding="utf-8").read()):
    ours.setdefault(str(e.get("SUMMARY")), []).append(e)

problems = []
checked = 0
for path in sys.argv[2:]:
    for src, zone in events(open(path, encoding="utf-8").read()):
        if src.get("RECURRENCE-ID") is not None:
            continue
        summary = str(src.get("SUMMARY"))
        try:
            start = src.decoded("DTSTART")
        except Exception:
            continue  # a start no reader can use: checked on the item itself
        mine = ours.get(summary, [])
        if not mine:
            problems.append(f"{summary}: not converted")
            continue
        checked += 1
        end = src.decoded("DTEND") if src.get("DTEND") is not None else start
        if len(mine) > 1:
            # Written as single appointments: one per occurrence.
            # Expanded on the wall clock, then placed in the zone (whose offset may differ
            # from the first occurrence's).
            zone = start.tzinfo if isinstance(start, dt.datetime) else None
            naive = start.replace(tzinfo=None) if zone else start
            rule = rrule.rrulestr(src.get("RRULE").to_ical().decode(), dtstart=naive)
            place = getattr(zone, "localize", None) or (lambda t: t.replace(tzinfo=zone))
            expected = sorted(utc(place(t) if zone else t) for t in rule)
            got = sorted(utc(e.decoded("DTSTART")) for e in mine)
            if expected != got:
                problems.append(f"{summary}: occurrences {got} for {expected}")
            continue
        e = mine[0]
        if utc(e.decoded("DTSTART")) != utc(start, zone):
            problems.append(f"{summary}: start {utc(e.decoded('DTSTART'))} for {utc(start, zone)}")
        if utc(e.decoded("DTEND")) != utc(end, zone):
            problems.append(f"{summary}: end {utc(e.decoded('DTEND'))} for {utc(end, zone)}")
        for name in ("LOCATION",):
            if src.get(name) is not None and str(e.get(name)) != str(src.get(name)):
                problems.append(f"{summary}: {name} {e.get(name)!r} for {src.get(name)!r}")
        if src.get("DESCRIPTION") is not None:
            mine_text = str(e.get("DESCRIPTION", "")).replace("\r\n", "\n")
            if not mine_text.startswith(str(src.get("DESCRIPTION")).replace("\r\n", "\n")):
                problems.append(f"{summary}: description {mine_text!r}")
        if alarm_minutes(src) != alarm_minutes(e):
            problems.append(f"{summary}: reminder {alarm_minutes(e)} for {alarm_minutes(src)}")
        if (src.get("RRULE") is None) != (e.get("RRULE") is None):
            problems.append(f"{summary}: recurrence {e.get('RRULE')} for {src.get('RRULE')}")
for p in problems:
    print(p)
print(f"checked {checked} events")
sys.exit(1 if problems else 0)
