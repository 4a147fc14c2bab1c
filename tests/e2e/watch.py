"""watch.py -- a running client watched from outside: every line crossing its connection (WireTap) and its stderr read as it grows (StderrFollower); the end-to-end tests and tools/soak.py share them."""
import socket
import threading

from harness import LINE_TIMEOUT
from waiting import wait_until


class WireTap:
    """A proxy on 127.0.0.1 between one client and the server that keeps every
    line crossing it, each direction read in order by its own cursor."""

    UP, DOWN = "client to server", "server to client"

    def __init__(self, server_port):
        self._server_port = server_port
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._data = {self.UP: bytearray(), self.DOWN: bytearray()}
        self._read = {self.UP: 0, self.DOWN: 0}
        self._changed = threading.Condition()
        self._sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        try:
            client, _ = self._listener.accept()
        except OSError:
            return
        server = socket.create_connection(("127.0.0.1", self._server_port))
        self._sockets += [client, server]
        for source, target, direction in ((client, server, self.UP), (server, client, self.DOWN)):
            threading.Thread(target=self._pump, args=(source, target, direction), daemon=True).start()

    def _pump(self, source, target, direction):
        while True:
            try:
                data = source.recv(65536)
                if data:
                    target.sendall(data)
            except OSError:
                data = b""
            if not data:
                try:
                    target.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            with self._changed:
                self._data[direction] += data
                self._changed.notify_all()

    def _next(self, direction):
        data, start = self._data[direction], self._read[direction]
        end = data.find(b"\r\n", start)
        if end < 0:
            return None
        self._read[direction] = end + 2
        return bytes(data[start:end]).decode("latin-1")

    def wait_line(self, direction, wanted, timeout=LINE_TIMEOUT):
        """The next line in that direction for which wanted(line) holds; the
        lines before it are passed over."""
        found = []

        def search():
            while True:
                line = self._next(direction)
                if line is None:
                    return False
                if wanted(line):
                    found.append(line)
                    return True

        with self._changed:
            if not self._changed.wait_for(search, timeout):
                raise AssertionError("no wanted line %s within %ss; the last: %r" % (
                    direction, timeout, bytes(self._data[direction][-300:])))
        return found[0]

    def lines_until(self, direction, last):
        """The lines in that direction up to and including the line `last`."""
        lines = []
        self.wait_line(direction, lambda line: lines.append(line) or line == last)
        return lines

    def stop(self):
        self._listener.close()
        for one in self._sockets:
            one.close()


class StderrFollower:
    """The client's stderr read as it grows, each complete line once; keeps the warnings."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""
        self.warnings = []

    def new_lines(self):
        with open(self.path, "rb") as stream:
            stream.seek(self.offset)
            data = stream.read()
        self.offset += len(data)
        *complete, self.partial = (self.partial + data).split(b"\n")
        lines = [line.decode("utf-8", "replace") for line in complete]
        self.warnings += [line for line in lines if "WARNING" in line]
        return lines

    def wait_for(self, text, timeout, alive):
        if wait_until(lambda: text in self.new_lines(), timeout, alive):
            return
        if not alive():
            raise AssertionError("the client ended before %r came on its stderr" % text)
        raise AssertionError("%r did not come on the client's stderr within %ss" % (text, timeout))
