"""linechannel.py -- one TCP connection read by a thread of its own and cut into lines: the base of the scripted server and of the world server's peers."""
import socket
import struct
import threading

RECEIVE_BLOCK = 65536
# How long a close waits for the reader to wake from its shutdown.
JOIN_TIMEOUT = 10


class LineChannel:
    """A reader thread keeps every byte the far end sends and cuts it into
    lines at CR LF, so the far end never meets a peer that does not read
    unless a test makes one. A subclass gives the connection (`_open`, on the
    reader thread) and reads the lines: `_lines` holds every line so far
    (without CR LF), `_ends` the offset in `_raw` just past each one, `_unread`
    the indexes of the lines not yet read. All of them change under `_changed`."""

    def __init__(self, name):
        self._connection = None
        self._raw = bytearray()
        self._lines = []
        self._ends = []
        self._unread = []
        self._closed_by_peer = False
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._run, name=name, daemon=True)

    def _open(self):
        """The connection to read, on the reader thread; None ends the reader."""
        return self._connection

    def _before_read(self):
        """Runs on the reader thread before each read (a subclass may hold it there)."""

    def _run(self):
        connection = self._open()
        if connection is None:
            return
        cut = 0
        while True:
            self._before_read()
            try:
                data = connection.recv(RECEIVE_BLOCK)
            except OSError:
                data = b""
            with self._changed:
                if data:
                    self._raw += data
                    cut = self._cut(cut)
                else:
                    self._closed_by_peer = True
                self._changed.notify_all()
            if not data:
                return

    def _cut(self, cut):
        """Cuts the complete lines from offset `cut` on; returns where the unfinished rest starts."""
        while True:
            end = self._raw.find(b"\r\n", cut)
            if end < 0:
                return cut
            self._unread.append(len(self._lines))
            self._lines.append(bytes(self._raw[cut:end]).decode("latin-1"))
            self._ends.append(end + 2)
            cut = end + 2

    def _wait(self, predicate, timeout):
        with self._changed:
            return self._changed.wait_for(predicate, timeout)

    def _wait_closed_by_peer(self, timeout):
        return self._wait(lambda: self._closed_by_peer, timeout)

    def send_raw(self, data):
        """Sends bytes as they are."""
        self._connection.sendall(data)

    def received(self):
        """Every byte received so far, read lines included."""
        with self._changed:
            return bytes(self._raw)

    def _close_connection(self, reset=False):
        """Closes the connection: with FIN, or with RST when `reset`."""
        with self._changed:
            connection = self._connection
        if connection is None:
            return
        try:
            connection.shutdown(socket.SHUT_RD if reset else socket.SHUT_RDWR)
        except OSError:
            pass
        # The reader wakes on the shutdown; closing under its recv would race.
        if self._thread is not threading.current_thread():
            self._thread.join(JOIN_TIMEOUT)
        if reset:
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        connection.close()
