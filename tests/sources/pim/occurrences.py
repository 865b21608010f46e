"""Lists the occurrences of each recurring event of iCalendar files over the two years from its
start, as wall-clock times in the event's own time zone, using python3-icalendar and
python3-dateutil: moved instances at their new times, excluded and cancelled ones left out.
Usage: occurrences.py SOURCE.ics... Prints "summary<TAB>time,time,..." per series."""
import datetime as dt
import sys

import icalendar
from dateutil import rrule


def local(value, zone):
    if isinstance(value, dt.datetime):
        if value.tzinfo is not None and zone is not None:
            value = value.astimezone(zone)
        return value.replace(tzinfo=None)
    return dt.datetime(value.year, value.month, value.day)


for path in sys.argv[1:]:
    cal = icalendar.Calendar.from_ical(open(path, encoding="utf-8").read())
    events = list(cal.walk("VEVENT"))
    for master in events:
        if master.get("RRULE") is None or master.get("RECURRENCE-ID") is not None:
            continue
        start = master.decoded("DTSTART")
        zone = start.tzinfo if isinstance(start, dt.datetime) else None
        first = local(start, zone)
        until = first + dt.timedelta(days=730)
        rule = rrule.rrulestr(master.get("RRULE").to_ical().decode(), dtstart=first,
                              ignoretz=True)
        times = set(t for t in rule.between(first, until, inc=True))
        exdates = master.get("EXDATE")
        for group in (exdates if isinstance(exdates, list) else [exdates] if exdates else []):
            for d in group.dts:
                times.discard(local(d.dt, zone))
        for other in events:
            if other.get("UID") != master.get("UID") or other.get("RECURRENCE-ID") is None:
                continue
            times.discard(local(other.decoded("RECURRENCE-ID"), zone))
            if str(other.get("STATUS", "")).upper() != "CANCELLED":
                moved = local(other.decoded("DTSTART"), zone)
                if moved < until:
                    times.add(moved)
        listed = ",".join(t.strftime("%Y-%m-%dT%H:%M") for t in sorted(times))
        print(f"{master.get('SUMMARY')}\t{listed}")
