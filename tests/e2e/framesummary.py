"""framesummary.py -- the client's own account of its frames: the debug line that debug=2 adds once a second (frames shown, the longest gap between two, lines carried out)."""
import collections
import re

from waiting import wait_until

# The debug level from which the client writes the summaries.
FRAMES_DEBUG = 2
_SUMMARY = re.compile(r"^DEBUG: (\d+) frames in ([0-9.]+) s, longest gap ([0-9.]+) ms, (\d+) lines carried out$")
# A summary comes a second after the one before, from a frame or from the
# timer of a window that is not drawn: on a loaded machine somewhat later.
SUMMARY_TIMEOUT = 30

Summary = collections.namedtuple("Summary", "frames seconds longest_gap_ms lines")


def summaries(client):
    """Every summary the client has written so far, in order."""
    text = client.stderr()
    complete = text[:text.rfind("\n") + 1]
    return [Summary(int(m.group(1)), float(m.group(2)), float(m.group(3)), int(m.group(4)))
            for m in map(_SUMMARY.match, complete.splitlines()) if m]


def wait_summary(client, condition, since=0, timeout=SUMMARY_TIMEOUT):
    """The index of the first summary after the first `since` for which
    condition(summary) holds; an AssertionError saying what came instead at
    the deadline or once the client has ended."""
    def found():
        for index, summary in enumerate(summaries(client)[since:], since):
            if condition(summary):
                return index + 1
        return None
    index = wait_until(found, timeout, client.running)
    if index is None:
        raise AssertionError("no such frame summary came; the summaries since: %s\n%s"
                             % (summaries(client)[since:], client.describe()))
    return index - 1
