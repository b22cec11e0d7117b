"""A stand-in accessibility registry on a private accessibility bus.

It owns org.a11y.atspi.Registry on a dbus-daemon of its own, and
org.a11y.Bus on the session bus, where it tells that private bus's address
to whoever asks, as the accessibility bus launcher does; so it must be made
before anything has started the real launcher. It takes the toolkit's
registration (Embed) as the real registry does, answers GetRegisteredEvents
with whatever reply the test sets (any signature, or an error), answers the
questions about keys (NotifyListenersSync) as the test sets (the key taken,
left alone, an error, or no answer at all, as a stuck screen reader), and
answers every other call with an error. It notes who registered, so the test can
read the program over this bus.

    with StandInRegistry(session.bus, session.folder) as registry:
        registry.answer("ai", [1, 2, 3])
        ... start the program ...
        registry.wait_embedded()
"""

import os
import socket
import struct
import subprocess
import tempfile
import threading

from atspi_events import (_DESTINATION, _ERROR, _ERROR_NAME, _INTERFACE, _MEMBER, _METHOD_CALL,
                          _METHOD_RETURN, _REPLY_SERIAL, _SENDER, _SIGNATURE, _connect, _message,
                          _parse_message, read_messages, _write, _write_all, _pad)
from processes import ManagedProcess, Timeout, wait_for_arrival

_REGISTRY = "org.a11y.atspi.Registry"
_LAUNCHER = "org.a11y.Bus"
_ROOT = "/org/a11y/atspi/accessible/root"
SILENT = "silent"  # a question left unanswered
_DBUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")


class _Service:
    """A connection to a bus that owns one name and answers calls with
    answer(service, call); a reader thread serves it."""

    def __init__(self, address, name, answer):
        self.name = None  # the connection's unique name
        self._sock = _connect(address)
        self._answer = answer
        self._serial = 0
        self._lock = threading.Lock()
        self._named = threading.Event()
        try:
            self._send_call(*_DBUS, "Hello")
            self._send_call(*_DBUS, "RequestName", "su", [name, 4])  # do not queue
            self._reader = threading.Thread(target=self._serve, daemon=True)
            self._reader.start()
            if not self._named.wait(30):
                raise Timeout(f"no hello from the bus of {name}")
        except BaseException:
            self.close()
            raise

    def close(self):
        if self._sock is None:
            return
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        if getattr(self, "_reader", None):
            self._reader.join(10)
        self._sock.close()
        self._sock = None

    def _next_serial(self):
        with self._lock:
            self._serial += 1
            return self._serial

    def _send_call(self, destination, path, interface, member, signature="", args=()):
        fields = [(1, ("o", path)), (_INTERFACE, ("s", interface)), (_MEMBER, ("s", member)),
                  (_DESTINATION, ("s", destination))]
        if signature:
            fields.append((_SIGNATURE, ("g", signature)))
        self._sock.sendall(_message(_METHOD_CALL, self._next_serial(), fields, signature, args))

    def reply(self, call, signature="", args=(), body=None):
        fields = [(_REPLY_SERIAL, ("u", call["serial"])), (_DESTINATION, ("s", call["sender"]))]
        if signature:
            fields.append((_SIGNATURE, ("g", signature)))
        if body is None:
            self._sock.sendall(_message(_METHOD_RETURN, self._next_serial(), fields, signature, args))
            return
        # A body marshalled once, however large.
        header = bytearray(struct.pack("<cBBBII", b"l", _METHOD_RETURN, 0, 1, len(body),
                                       self._next_serial()))
        _write(header, "a(yv)", fields)
        _pad(header, 8)
        self._sock.sendall(bytes(header) + body)

    def error(self, call, name="org.freedesktop.DBus.Error.UnknownMethod"):
        fields = [(_REPLY_SERIAL, ("u", call["serial"])), (_DESTINATION, ("s", call["sender"])),
                  (_ERROR_NAME, ("s", name)), (_SIGNATURE, ("g", "s"))]
        self._sock.sendall(_message(_ERROR, self._next_serial(), fields, "s", ["not here"]))

    def _serve(self):
        read_messages(self._sock, self._take)

    def _take(self, data):
        kind, fields, body = _parse_message(data)
        if kind == _METHOD_RETURN and self.name is None and body and isinstance(body[0], str):
            self.name = body[0]  # Hello's answer
            self._named.set()
        if kind != _METHOD_CALL:
            return
        serial, = struct.unpack_from("<I" if data[:1] == b"l" else ">I", data, 8)
        call = {"serial": serial, "sender": fields.get(_SENDER), "member": fields.get(_MEMBER)}
        if call["member"] == "Ping":
            self.reply(call)
        else:
            self._answer(self, call)


class StandInRegistry:
    def __init__(self, session_bus, folder):
        self.session_bus = session_bus
        self.address = "unix:path=" + os.path.join(folder, "standin-a11y-bus")
        self.embedded = []  # the connections that registered, in order
        self._listeners = ("a(ss)", marshalled("a(ss)", []))  # the reply to GetRegisteredEvents
        self._keys = None  # the answer to a key's question: True, False, None (an error) or SILENT
        self.key_questions = 0
        self._daemon = None
        self._services = []
        self._changed = threading.Condition()

    def __enter__(self):
        with tempfile.TemporaryFile("w+") as err:
            self._daemon = ManagedProcess(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                 "--address=" + self.address, "--print-address=1"],
                env=self.session_bus.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=err)
            if not self._daemon.popen.stdout.readline():
                err.seek(0)
                self.__exit__(None, None, None)
                raise RuntimeError("dbus-daemon did not start: " + err.read())
        try:
            self._services.append(_Service(self.address, _REGISTRY, self._registry))
            self._services.append(_Service(self.session_bus.address, _LAUNCHER, self._launcher))
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        while self._services:
            self._services.pop().close()
        if self._daemon:
            self._daemon.__exit__(*exc)

    def answer(self, signature, value):
        """GetRegisteredEvents is answered with this one argument from now on."""
        self._listeners = (signature, marshalled(signature, value))

    def answer_error(self):
        self._listeners = None

    def answer_keys(self, taken):
        """Each key's question is answered from now on: True (a screen reader
        takes it as its command), False (it leaves it to the program), None
        (an error) or SILENT (never)."""
        self._keys = taken

    def wait_key_questions(self, count, timeout=30):
        """Until the program has asked about count keys in all."""
        with self._changed:
            if not self._changed.wait_for(lambda: self.key_questions >= count, timeout):
                raise Timeout(f"the program to ask about {count} keys ({self.key_questions} asked)")

    def wait_embedded(self, after=0, timeout=30):
        """The bus name of the next connection to register (after `after` of them)."""
        return wait_for_arrival(self._changed, self.embedded, after, bool, timeout,
                                "the program to register with the stand-in registry")

    def _launcher(self, service, call):
        if call["member"] == "GetAddress":
            service.reply(call, "s", [self.address])
        else:
            service.error(call)

    def _registry(self, service, call):
        member = call["member"]
        if member == "Embed":
            service.reply(call, "(so)", [(service.name, _ROOT)])
            with self._changed:
                self.embedded.append(call["sender"])
                self._changed.notify_all()
        elif member == "NotifyListenersSync":
            with self._changed:
                self.key_questions += 1
                self._changed.notify_all()
            if self._keys is None:
                service.error(call, "org.freedesktop.DBus.Error.Failed")
            elif self._keys is not SILENT:
                service.reply(call, "b", [self._keys])
        elif member == "GetRegisteredEvents":
            if self._listeners is None:
                service.error(call, "org.freedesktop.DBus.Error.Failed")
            else:
                signature, body = self._listeners
                service.reply(call, signature, body=body)
        else:
            service.error(call)


def marshalled(signature, value):
    """The body of a reply of one argument."""
    body = bytearray()
    _write_all(body, signature, [value])
    return bytes(body)
