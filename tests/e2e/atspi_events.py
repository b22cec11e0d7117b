"""Listens to accessibility events as a screen reader does.

A screen reader tells the registry which events it wants (RegisterEvent) and
receives them as D-Bus signals on the same connection; toolkits send events
only while someone has registered for them, and the registry forgets a
listener whose connection closes. So the listener has to keep its connection
open for the whole test, which the one-shot `gdbus call` cannot do: this is a
small D-Bus client of its own (Python's standard library only).

    with EventListener(bus_address, ["object:property-change:accessible-name"]) as events:
        ...
        event = events.wait(lambda e: e.path == label.path, after=mark, timeout=10)
"""

import os
import socket
import struct
import threading
import time

from processes import Timeout, wait_for_arrival

_REGISTRY = "org.a11y.atspi.Registry"
_REGISTRY_PATH = "/org/a11y/atspi/registry"
_EVENT_OBJECT = "org.a11y.atspi.Event.Object"

_METHOD_CALL, _METHOD_RETURN, _ERROR, _SIGNAL = 1, 2, 3, 4
_PATH, _INTERFACE, _MEMBER, _ERROR_NAME, _REPLY_SERIAL, _DESTINATION, _SENDER, _SIGNATURE = range(1, 9)
_FIELD_TYPES = {_PATH: "o", _INTERFACE: "s", _MEMBER: "s", _ERROR_NAME: "s",
                _REPLY_SERIAL: "u", _DESTINATION: "s", _SENDER: "s", _SIGNATURE: "g"}

_FIXED = {"y": ("B", 1), "b": ("I", 4), "n": ("h", 2), "q": ("H", 2), "i": ("i", 4),
          "u": ("I", 4), "x": ("q", 8), "t": ("Q", 8), "d": ("d", 8), "h": ("I", 4)}


class Event:
    """One event signal: who sent it, from which object, and its arguments."""

    def __init__(self, number, sender, path, interface, member, args):
        self.number = number  # order of arrival
        self.sender = sender
        self.path = path
        self.interface = interface
        self.member = member
        self.args = args

    @property
    def kind(self):
        """The event's detail, e.g. "accessible-name" for a PropertyChange."""
        return self.args[0] if self.args else None

    def __repr__(self):
        return f"Event({self.sender}{self.path} {self.member} {self.args!r})"


class EventListener:
    """A connection to the accessibility bus registered for `events`."""

    def __init__(self, address, events):
        self.address = address
        self.events = list(events)
        self.received = []
        self._sock = None
        self._serial = 0
        self._replies = {}
        self._changed = threading.Condition()
        self._reader = None
        self._closed = False

    def __enter__(self):
        self._sock = _connect(self.address)
        try:
            self._reader = threading.Thread(target=self._read_all, daemon=True)
            self._reader.start()
            self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "Hello")
            # Every event object signal; which ones arrive is up to the toolkit.
            self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "AddMatch", "s", [f"type='signal',interface='{_EVENT_OBJECT}'"])
            for name in self.events:
                self.call(_REGISTRY, _REGISTRY_PATH, _REGISTRY, "RegisterEvent", "sass",
                          [name, [], ""])
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self._closed = True
        if self._sock:
            try:
                self._sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            if self._reader:
                self._reader.join(10)
            self._sock.close()
            self._sock = None

    def registered(self):
        """The registry's list of listeners: [(bus name, event)]."""
        return self.call(_REGISTRY, _REGISTRY_PATH, _REGISTRY, "GetRegisteredEvents")[0]

    def call(self, destination, path, interface, member, signature="", args=(), timeout=30):
        with self._changed:
            self._serial += 1
            serial = self._serial
        fields = [(_PATH, ("o", path)), (_INTERFACE, ("s", interface)), (_MEMBER, ("s", member)),
                  (_DESTINATION, ("s", destination))]
        if signature:
            fields.append((_SIGNATURE, ("g", signature)))
        self._sock.sendall(_message(_METHOD_CALL, serial, fields, signature, args))
        deadline = time.monotonic() + timeout
        with self._changed:
            while serial not in self._replies:
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    raise Timeout(f"no reply to {member} within {timeout} s")
                self._changed.wait(left)
            kind, body = self._replies.pop(serial)
        if kind == _ERROR:
            raise RuntimeError(f"{member}: {body}")
        return body

    def mark(self):
        """A point in the stream of events; wait(after=mark) sees only later ones."""
        with self._changed:
            return len(self.received)

    def since(self, mark, condition=lambda event: True):
        with self._changed:
            return [event for event in self.received[mark:] if condition(event)]

    def wait(self, condition, after, timeout, what="an event"):
        """The first event after `after` that satisfies condition."""
        return wait_for_arrival(self._changed, self.received, after, condition, timeout, what)

    def _read_all(self):
        try:
            read_messages(self._sock, self._take)
        finally:
            with self._changed:
                self._closed = True
                self._changed.notify_all()

    def _take(self, data):
        kind, fields, body = _parse_message(data)
        with self._changed:
            if kind in (_METHOD_RETURN, _ERROR):
                if kind == _ERROR:
                    body = f"{fields.get(_ERROR_NAME)} {body!r}"
                self._replies[fields.get(_REPLY_SERIAL)] = (kind, body)
            elif kind == _SIGNAL and fields.get(_INTERFACE) == _EVENT_OBJECT:
                self.received.append(Event(len(self.received), fields.get(_SENDER),
                                           fields.get(_PATH), fields.get(_INTERFACE),
                                           fields.get(_MEMBER), body))
            self._changed.notify_all()


# The connection ---------------------------------------------------------------

def _connect(address):
    """Connects to a unix: bus address and authenticates as this uid."""
    for entry in address.split(";"):
        transport, _, options = entry.partition(":")
        if transport != "unix":
            continue
        keys = dict(option.split("=", 1) for option in options.split(",") if "=" in option)
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(30)
        if "path" in keys:
            sock.connect(_unescape(keys["path"]))
        elif "abstract" in keys:
            sock.connect("\0" + _unescape(keys["abstract"]))
        else:
            continue
        uid = str(os.getuid()).encode().hex()
        sock.sendall(b"\0AUTH EXTERNAL " + uid.encode() + b"\r\n")
        line = b""
        while not line.endswith(b"\r\n"):
            chunk = sock.recv(1)
            if not chunk:
                raise RuntimeError("the bus closed the connection while authenticating")
            line += chunk
        if not line.startswith(b"OK "):
            raise RuntimeError(f"the bus refused authentication: {line!r}")
        sock.sendall(b"BEGIN\r\n")
        sock.settimeout(None)
        return sock
    raise RuntimeError(f"no unix transport in {address!r}")


def _unescape(value):
    out, i = bytearray(), 0
    while i < len(value):
        if value[i] == "%":
            out.append(int(value[i + 1:i + 3], 16))
            i += 3
        else:
            out += value[i].encode()
            i += 1
    return out.decode()


# Marshalling (little-endian only; the bus passes our byte order through) -----

def _message(kind, serial, fields, signature, args):
    body = bytearray()
    _write_all(body, signature, args)
    header = bytearray(struct.pack("<cBBBII", b"l", kind, 0, 1, len(body), serial))
    _write(header, "a(yv)", fields)
    _pad(header, 8)
    return bytes(header + body)


def _pad(buf, alignment):
    buf += b"\0" * (-len(buf) % alignment)


def _alignment(code):
    if code in _FIXED:
        return _FIXED[code][1]
    return {"s": 4, "o": 4, "g": 1, "a": 4, "(": 8, "{": 8, "v": 1}[code]


def _split(signature):
    """The complete types of a signature."""
    types, i = [], 0
    while i < len(signature):
        end = _type_end(signature, i)
        types.append(signature[i:end])
        i = end
    return types


def _type_end(signature, i):
    code = signature[i]
    if code == "a":
        return _type_end(signature, i + 1)
    if code in "({":
        close = ")" if code == "(" else "}"
        i += 1
        while signature[i] != close:
            i = _type_end(signature, i)
        return i + 1
    return i + 1


def _write_all(buf, signature, values):
    for code, value in zip(_split(signature), values):
        _write(buf, code, value)


def _write(buf, code, value):
    _pad(buf, _alignment(code[0]))
    if code[0] in _FIXED:
        buf += struct.pack("<" + _FIXED[code[0]][0], value)
    elif code[0] in "so":
        data = value.encode()
        buf += struct.pack("<I", len(data)) + data + b"\0"
    elif code[0] == "g":
        data = value.encode()
        buf += struct.pack("<B", len(data)) + data + b"\0"
    elif code[0] == "v":
        inner, content = value
        _write(buf, "g", inner)
        _write(buf, inner, content)
    elif code[0] == "a":
        length_at = len(buf)
        buf += b"\0\0\0\0"
        _pad(buf, _alignment(code[1]))
        start = len(buf)
        items = value.items() if code[1] == "{" else value
        for item in items:
            _write(buf, code[1:], item)
        struct.pack_into("<I", buf, length_at, len(buf) - start)
    elif code[0] in "({":
        _write_all(buf, code[1:-1], value)
    else:
        raise ValueError(f"cannot write type {code!r}")


def read_messages(sock, take):
    """Hands each whole message read from sock to take, until the peer
    closes the connection or it fails."""
    buffer = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            buffer += chunk
            while True:
                size = _message_size(buffer)
                if size is None or len(buffer) < size:
                    break
                take(buffer[:size])
                buffer = buffer[size:]
    except OSError:
        pass


def _message_size(data):
    if len(data) < 16:
        return None
    order = "<" if data[0:1] == b"l" else ">"
    body_length, = struct.unpack_from(order + "I", data, 4)
    fields_length, = struct.unpack_from(order + "I", data, 12)
    header = 16 + fields_length
    return header + (-header % 8) + body_length


def _parse_message(data):
    order = "<" if data[0:1] == b"l" else ">"
    kind = data[1]
    reader = _Reader(data, order, 12)
    fields = dict(reader.read("a(yv)"))
    reader.align(8)
    body = reader.read_all(fields.get(_SIGNATURE, ""))
    return kind, fields, body


class _Reader:
    def __init__(self, data, order, pos):
        self.data, self.order, self.pos = data, order, pos

    def align(self, alignment):
        self.pos += -self.pos % alignment

    def read_all(self, signature):
        return [self.read(code) for code in _split(signature)]

    def read(self, code):
        self.align(_alignment(code[0]))
        if code[0] in _FIXED:
            form, size = _FIXED[code[0]]
            value, = struct.unpack_from(self.order + form, self.data, self.pos)
            self.pos += size
            return bool(value) if code[0] == "b" else value
        if code[0] in "so":
            length, = struct.unpack_from(self.order + "I", self.data, self.pos)
            start = self.pos + 4
            self.pos = start + length + 1
            return self.data[start:start + length].decode("utf-8", "replace")
        if code[0] == "g":
            length = self.data[self.pos]
            start = self.pos + 1
            self.pos = start + length + 1
            return self.data[start:start + length].decode()
        if code[0] == "v":
            inner = self.read("g")
            return self.read(inner)
        if code[0] == "a":
            length, = struct.unpack_from(self.order + "I", self.data, self.pos)
            self.pos += 4
            self.align(_alignment(code[1]))
            end = self.pos + length
            items = []
            while self.pos < end:
                items.append(self.read(code[1:]))
            return dict(items) if code[1] == "{" else items
        if code[0] in "({":
            return tuple(self.read_all(code[1:-1]))
        raise ValueError(f"cannot read type {code!r}")
