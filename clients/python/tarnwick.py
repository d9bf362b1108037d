"""Drive a running Tarnwick panel through its control socket.

    from tarnwick import Panel
    panel = Panel()                      # the panel started in the current directory
    panel.set(PIDPiezoP=12, PIDPiezoI=3)  # typed into each edit and left, in this order
    panel.switch(Lock=True)              # a click on the Lock box, if it is not on yet
    for change in panel.watch():         # every change, whoever made it
        print(change)

Each request runs what the operator's own event runs, with the window's checks; a
request the panel refuses raises PanelError with its reason. A change the window took
but that did not all reach the board raises BoardUnreachable, a PanelError, with the
link's state. Standard library only.
"""

import json
import os
import socket
import stat

__all__ = ["Panel", "PanelError", "BoardUnreachable", "socket_path"]


class PanelError(Exception):
    """The panel refused a request, or no panel runs where one was looked for ("no
    panel runs in DIR"). `reply` is its whole answer; `busy` is true when the operator
    is in the middle of something (a window open, an edit not left)."""

    def __init__(self, reply):
        super().__init__(reply.get("error", "refused"))
        self.reply = reply
        self.busy = bool(reply.get("busy"))


class BoardUnreachable(PanelError):
    """The window took the change, but some access of it did not reach the board.
    `reply` is the whole answer (its values are the window's); `state` and `reason`
    are the link's, e.g. "no answer" or "held"."""

    def __init__(self, reply):
        link = reply.get("link") or {}
        self.state = link.get("state", "")
        self.reason = link.get("reason", "")
        super().__init__(dict(reply, error="the change did not all reach the board (%s)"
                              % (link.get("text") or self.state)))
        self.reply = reply


def _private_dir(path):
    try:
        st = os.lstat(path)
    except OSError:
        return False
    return (stat.S_ISDIR(st.st_mode) and st.st_uid == os.geteuid()
            and st.st_mode & 0o077 == 0)


def _socket_dir():
    """Where this user's panels keep their sockets, as the panel chooses it."""
    uid = os.geteuid()
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    for place in ([runtime] if runtime and runtime.startswith("/") else []) + [
            "/run/user/%d" % uid, "/tmp/tarnwick-%d" % uid]:
        if _private_dir(place):
            return place
    raise FileNotFoundError("no private directory holds Tarnwick panels' sockets")


def socket_path(dir=None):
    """The control socket of the panel started in `dir` (the current directory)."""
    st = os.stat(dir or ".")
    return os.path.join(_socket_dir(), "tarnwick-%x-%x.sock" % (st.st_dev, st.st_ino))


class Panel:
    """One connection to a running panel, held until close()."""

    def __init__(self, dir=None, socket_file=None, timeout=60.0):
        self.timeout = timeout
        self._buffer = b""
        try:
            self.path = socket_file or socket_path(dir)
            self._sock = self._connect()
        except OSError as e:
            where = ("no panel answers at %s" % socket_file if socket_file
                     else "no panel runs in %s" % os.path.abspath(dir or "."))
            raise PanelError({"ok": False, "error": where, "reason": str(e)}) from e

    def _connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(self.timeout)
        try:
            s.connect(self.path)
        except OSError:
            s.close()
            raise
        return s

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _line(self):
        while b"\n" not in self._buffer:
            chunk = self._sock.recv(65536)
            if not chunk:
                raise ConnectionError("the panel closed the connection")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return json.loads(line)

    def request(self, op, **arguments):
        """One request; its reply as a dict. PanelError when refused, BoardUnreachable
        when the window took it but not all of it reached the board."""
        message = dict(op=op, **arguments)
        self._sock.sendall(json.dumps(message).encode() + b"\n")
        reply = self._line()
        if not reply.get("ok"):
            raise PanelError(reply)
        if reply.get("reached") is False:
            raise BoardUnreachable(reply)
        return reply

    def ping(self):
        self.request("ping")

    def get(self, *names):
        """The settings named (all without names) as the panel holds them."""
        arguments = {"names": list(names)} if names else {}
        return self.request("get", **arguments)["values"]

    def set(self, **values):
        """Each value typed into its edit and left, in the order given."""
        reply = self.request("set", values=values)["values"]
        return {name: reply[name] for name in values}

    def switch(self, **states):
        """A click on each box whose state differs: switch(Lock=True), or by the
        settings record's name with 0 or 1: switch(Locked=1)."""
        reply = self.request("switch", values=states)
        return {name: reply["values"][name] for name in states}

    def step(self, name, direction, place):
        """The digit step of one decimal place ("up" or "down"); the new value."""
        return self.request("step", name=name, direction=direction, place=place)["value"]

    def reset(self):
        self.request("reset")

    def save(self, path):
        self.request("save", path=os.path.abspath(path))

    def load(self, path):
        return self.request("load", path=os.path.abspath(path))["values"]

    def state(self):
        reply = self.request("state")
        del reply["ok"]
        return reply

    def watch(self, timeout=None):
        """Every change from now on, as dicts, on a connection of its own: an iterator,
        watching from the moment this returns. `timeout` bounds the wait for each."""
        w = Panel(socket_file=self.path, timeout=timeout)
        try:
            w.request("watch")
        except BaseException:
            w.close()
            raise

        def changes():
            try:
                while True:
                    yield w._line()
            finally:
                w.close()
        return changes()
