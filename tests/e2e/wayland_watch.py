"""Sits between a Wayland client and the compositor, and tells what the client
asked of its windows: the app id, the title, the window geometry (the size
the compositor is to treat as the window's, its decorations included). It
can also send a window the close request that a compositor sends when the
user closes it; headless weston has no input devices to do that with.

Messages pass through unchanged, file descriptors with them. Only the few
requests of interest are decoded; object ids are forgotten when the
compositor confirms their deletion, so a reused id is never misread.
"""

import os
import select
import socket
import struct
import threading

from processes import Timeout

_DISPLAY_ID = 1
# Request and event opcodes, by interface.
_GET_REGISTRY = 1           # wl_display
_DELETE_ID = 1              # wl_display event
_BIND = 0                   # wl_registry
_GET_XDG_SURFACE = 2        # xdg_wm_base
_GET_TOPLEVEL = 1           # xdg_surface
_SET_WINDOW_GEOMETRY = 3    # xdg_surface
_TOPLEVEL_DESTROY = 0       # xdg_toplevel
_SET_TITLE = 2              # xdg_toplevel
_SET_APP_ID = 3             # xdg_toplevel
_CLOSE = 1                  # xdg_toplevel event
_MAX_FDS = 28               # as many as libwayland sends with one message


class Toplevel:
    """What one client asked for one of its windows (an xdg_toplevel)."""

    def __init__(self, connection, object_id, surface):
        self.connection = connection
        self.object_id = object_id
        self.surface = surface  # its xdg_surface
        self.title = None
        self.app_id = None
        self.geometry = None  # (x, y, width, height) of the window in its surface
        self.destroyed = False

    def __repr__(self):
        return (f"Toplevel({self.title!r}, app_id={self.app_id!r}, geometry={self.geometry}, "
                f"destroyed={self.destroyed})")


def _string(payload, offset=0):
    """A Wayland string argument at offset: (text or None, offset after it)."""
    (length,) = struct.unpack_from("=I", payload, offset)
    offset += 4
    text = payload[offset:offset + length - 1].decode() if length else None
    return text, offset + (length + 3) // 4 * 4


def _send(destination, data, fds):
    """Sends all of data, the descriptors with its first part; closes our copies."""
    try:
        sent = socket.send_fds(destination, [data], fds) if fds else 0
        destination.sendall(data[sent:])
    finally:
        for fd in fds:
            os.close(fd)


def _messages(buffer):
    """Splits whole messages off the front: ([(object, opcode, payload)], rest)."""
    found, offset = [], 0
    while len(buffer) - offset >= 8:
        object_id, word = struct.unpack_from("=II", buffer, offset)
        size = word >> 16
        if size < 8 or len(buffer) - offset < size:
            break
        found.append((object_id, word & 0xFFFF, buffer[offset + 8:offset + size]))
        offset += size
    return found, buffer[offset:]


class _Connection:
    """One client's connection, relayed by a thread of its own."""

    def __init__(self, watch, client, upstream):
        self.watch = watch
        self.client = client
        self.upstream = upstream
        self.interfaces = {_DISPLAY_ID: "wl_display"}
        self.toplevels = {}  # by object id
        self.surfaces = {}   # xdg_surface id -> its toplevel, once it has one
        self.from_client = b""
        self.from_server = b""
        self.server_fds = []  # received with bytes not yet passed on
        self.send_lock = threading.Lock()

    def run(self):
        try:
            while True:
                ready, _, _ = select.select([self.client, self.upstream], [], [])
                for source in ready:
                    data, fds, _, _ = socket.recv_fds(source, 65536, _MAX_FDS)
                    if not data:
                        return
                    if source is self.client:
                        self.relay_requests(data, fds)
                    else:
                        self.relay_events(data, fds)
        except OSError:
            return
        finally:
            self.client.close()
            self.upstream.close()

    def relay_requests(self, data, fds):
        _send(self.upstream, data, fds)
        messages, self.from_client = _messages(self.from_client + data)
        with self.watch.condition:
            for message in messages:
                self.note_request(*message)
            self.watch.condition.notify_all()

    def relay_events(self, data, fds):
        # Whole messages only, so that a close request can go in between.
        received = self.from_server + data
        messages, self.from_server = _messages(received)
        whole = received[:len(received) - len(self.from_server)]
        self.server_fds += fds
        if whole:
            with self.send_lock:
                _send(self.client, whole, self.server_fds)
            self.server_fds = []
        with self.watch.condition:
            for object_id, opcode, payload in messages:
                if object_id == _DISPLAY_ID and opcode == _DELETE_ID:
                    self.forget(struct.unpack_from("=I", payload)[0])
            self.watch.condition.notify_all()

    def note_request(self, object_id, opcode, payload):
        interface = self.interfaces.get(object_id)
        if interface == "wl_display" and opcode == _GET_REGISTRY:
            self.interfaces[struct.unpack_from("=I", payload)[0]] = "wl_registry"
        elif interface == "wl_registry" and opcode == _BIND:
            name, offset = _string(payload, 4)
            _version, new_id = struct.unpack_from("=II", payload, offset)
            self.interfaces[new_id] = name
        elif interface == "xdg_wm_base" and opcode == _GET_XDG_SURFACE:
            self.interfaces[struct.unpack_from("=I", payload)[0]] = "xdg_surface"
        elif interface == "xdg_surface" and opcode == _GET_TOPLEVEL:
            new_id = struct.unpack_from("=I", payload)[0]
            self.interfaces[new_id] = "xdg_toplevel"
            toplevel = Toplevel(self, new_id, object_id)
            self.toplevels[new_id] = self.surfaces[object_id] = toplevel
            self.watch.toplevels.append(toplevel)
        elif interface == "xdg_surface" and opcode == _SET_WINDOW_GEOMETRY:
            if object_id in self.surfaces:
                self.surfaces[object_id].geometry = struct.unpack_from("=iiii", payload)
        elif interface == "xdg_toplevel" and opcode == _SET_TITLE:
            self.toplevels[object_id].title = _string(payload)[0]
        elif interface == "xdg_toplevel" and opcode == _SET_APP_ID:
            self.toplevels[object_id].app_id = _string(payload)[0]
        elif interface == "xdg_toplevel" and opcode == _TOPLEVEL_DESTROY:
            self.forget(object_id)

    def forget(self, object_id):
        self.interfaces.pop(object_id, None)
        self.surfaces.pop(object_id, None)
        toplevel = self.toplevels.pop(object_id, None)
        if toplevel:
            toplevel.destroyed = True

    def send_close(self, toplevel):
        with self.send_lock:
            self.client.sendall(struct.pack("=II", toplevel.object_id, 8 << 16 | _CLOSE))


class WaylandWatch:
    """A Wayland socket `name` in `runtime_dir` that leads to `upstream`."""

    def __init__(self, runtime_dir, name, upstream):
        self.path = os.path.join(runtime_dir, name)
        self.upstream = os.path.join(runtime_dir, upstream)
        self.condition = threading.Condition()
        self.toplevels = []  # every window of every client, in order of creation
        self._listener = None
        self._stop = None
        self._thread = None

    def __enter__(self):
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
        self._listener.bind(self.path)
        self._listener.listen()
        self._stop = os.pipe()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        os.write(self._stop[1], b"x")
        self._thread.join(10)
        for fd in self._stop:
            os.close(fd)
        self._listener.close()
        os.unlink(self.path)

    def _accept(self):
        while True:
            ready, _, _ = select.select([self._listener, self._stop[0]], [], [])
            if self._stop[0] in ready:
                return
            client, _ = self._listener.accept()
            upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
            upstream.connect(self.upstream)
            threading.Thread(target=_Connection(self, client, upstream).run, daemon=True).start()

    def wait(self, condition, timeout, what):
        """Waits until condition() is truthy, as the client's requests come in; returns it."""
        with self.condition:
            result = self.condition.wait_for(condition, timeout)
        if not result:
            raise Timeout(f"timed out after {timeout} s waiting for {what}; windows: {self.toplevels}")
        return result

    def close(self, toplevel):
        """The compositor's close request for the window, as its close button sends."""
        toplevel.connection.send_close(toplevel)
