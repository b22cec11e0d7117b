"""Buses that lie: whatever the accessibility registry answers, the program
opens its port and takes its bytes, and it ends normally."""

from e2e_case import ProgramTest, main
from harness import wait_until
from standin_registry import StandInRegistry

NAME_CHANGES = "object:property-change:accessible-name"


def assert_capturing(session):
    """The program holds the port, and takes what the device sends."""
    port = session.port
    wait_until(lambda: port.descriptors_in(session.app.pid), 30, "the program to open the port")
    assert not port.lockable(), "the port is open but not locked"
    port.send(b"abc")
    wait_until(lambda: port.waiting() == 0, 30, "the program to take the bytes")


class RegistryReplies(ProgramTest):
    # A reply of signature "ai" or "ao" crashed the program before its window
    # appeared: the listeners were read as structures whatever their shape.
    REPLIES = [
        ("nobody", "a(ss)", []),
        ("a listener", "a(ss)", [(":1.9", NAME_CHANGES)]),
        ("ai", "ai", [1, 2, 3]),
        ("ao", "ao", ["/org/a11y/atspi/registry", "/"]),
        ("as", "as", [NAME_CHANGES]),
        ("a(s)", "a(s)", [(NAME_CHANGES,)]),
        ("a(ii)", "a(ii)", [(1, 2)]),
        ("s", "s", NAME_CHANGES),
        ("an error", None, None),
        ("400,000 listeners", "a(ss)", [(f":1.{i}", NAME_CHANGES) for i in range(400_000)]),
        ("an 8 MB name", "a(ss)", [(":1." + "9" * (8 << 20), NAME_CHANGES)]),
    ]

    def test_whatever_the_registry_answers_the_port_captures(self):
        with self.session() as session, StandInRegistry(session.bus, session.folder) as registry:
            for name, signature, value in self.REPLIES:
                with self.subTest(reply=name):
                    if signature is None:
                        registry.answer_error()
                    else:
                        registry.answer(signature, value)
                    registered = len(registry.embedded)
                    session.next_program()
                    session.start()
                    window = session.main_window()
                    session.accessible_on(registry.address, registry.wait_embedded(registered))
                    assert_capturing(session)
                    session.wait_address("0003")
                    session.send_and_wait(b"xyz")
                    session.close(window)


if __name__ == "__main__":
    main()
