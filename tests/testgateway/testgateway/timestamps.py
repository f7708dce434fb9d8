"""Time stamps in the forms the client reads them, from milliseconds since 1970.

The device list carries its dates as ISO 8601 texts in UTC with milliseconds
("2020-10-21T22:20:46.123Z"); the notification history as "year-month-day
hour:minute:second" followed by a zone name ("2020-10-21 22:20:46 UTC"), which the client
converts to local time by that name. A text a scenario wrote goes out as written, so a test can
still hand the client any other form; a number is taken as milliseconds.
"""

import re
import time

_ISO_NO_ZONE = re.compile(r"^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})(?:\.\d+)?Z?$")


def _utc(ms):
    return time.gmtime(int(ms) // 1000)


def device(value):
    """A device list date: milliseconds become "2020-10-21T22:20:46.123Z"."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return value
    ms = int(value)
    return time.strftime("%Y-%m-%dT%H:%M:%S", _utc(ms)) + ".%03dZ" % (ms % 1000)


def history(value, from_iso=False):
    """A notification history time stamp: milliseconds become "2020-10-21 22:20:46 UTC";
    with from_iso an ISO 8601 text without a zone name (how a pending notification gives its
    expiry) becomes that form too."""
    if isinstance(value, bool):
        return value
    if isinstance(value, (int, float)):
        return time.strftime("%Y-%m-%d %H:%M:%S UTC", _utc(value))
    if from_iso and isinstance(value, str):
        m = _ISO_NO_ZONE.match(value)
        if m:
            return "%s %s UTC" % (m.group(1), m.group(2))
    return value


def now_ms():
    return int(time.time() * 1000)
