"""waiting.py -- the one polling loop of the end-to-end tests: wait for a condition, with a deadline, while a process lives."""
import time

POLL = 0.02


def wait_until(condition, timeout, alive=None, poll=POLL):
    """Polls condition until it gives a true value, which it returns; None at
    the deadline, or once alive() has turned false. The condition is tried
    once more after alive() turned false, so what a process did just before
    it ended still counts."""
    deadline = time.monotonic() + timeout
    while True:
        ended = alive is not None and not alive()
        value = condition()
        if value:
            return value
        if ended or time.monotonic() >= deadline:
            return None
        time.sleep(poll)
