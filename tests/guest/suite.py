#!/usr/bin/env python3
"""The driver tests in QEMU guests: Debian's own kernel, a busybox initramfs
with the test programs, and emulated serial devices whose host ends this
script drives: a 16550A on ISA, an FTDI adapter on USB, a 16550A on PCI. The
cdc-acm device is a USB gadget inside the guest (dummy_hcd and g_serial).

usage: suite.py BUILD_DIR   (exit 0 when every guest passed)
PORTGRAB_GUEST_LOGS=DIR keeps each guest's console there (it is printed only
for a guest that failed).
"""

import json
import lzma
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

CACHE = Path(os.environ.get("PORTGRAB_GUEST_CACHE", "/var/cache/portgrab-guest"))
HERE = Path(__file__).resolve().parent
# The drivers every guest loads at boot beyond those built in.
MODULES = ["virtio_pci", "virtio_console", "xhci_pci", "ftdi_sio"]
# Drivers only some guests load (at boot, by the guest's table entry) or that
# a test loads itself (g_serial). Dependencies come from each module's own list.
OPTIONAL_MODULES = ["usbmon", "dummy_hcd", "cdc_acm", "usb_f_acm", "g_serial"]
QT_PLUGIN = "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqoffscreen.so"
FONTS = ["/usr/share/fonts/truetype/dejavu"]
BOOT_LIMIT = 150  # seconds one guest may take, boot to power-off
RATE = 3840  # bytes a second at 38,400 baud, 8N1


@dataclass
class Device:
    """A serial device whose host end is a socket chardev of the device's name.
    options: its QEMU options, driver first; one with an id can be pulled out
    and plugged back in (device_del, device_add)."""
    options: dict
    needs: tuple = ()  # options the machine needs for it (its bus)
    node: str = ""  # the node that the guest awaits at boot


DEVICES = {
    "uart": Device({"driver": "isa-serial", "chardev": "uart", "index": 0}),
    "usb": Device({"driver": "usb-serial", "bus": "xhci.0", "chardev": "usb", "id": "usb"},
                  needs=("-device", "qemu-xhci,id=xhci"), node="/dev/ttyUSB0"),
    "pci": Device({"driver": "pci-serial", "chardev": "pci", "id": "pci"}),
}


@dataclass
class Guest:
    name: str
    devices: list  # plugged in at boot
    runs: list  # the test filters, run one after another
    later: list = field(default_factory=list)  # plugged in when a test asks ("plug NAME")
    modules: list = field(default_factory=list)  # of OPTIONAL_MODULES, loaded at boot


GUESTS = [
    Guest("uart", ["uart", "usb"],
          runs=["UartAndAdapter.*:UartAndAdapter/*:GuestProgramTest.Uart*:UartRealProgram.*:UartAndAdapterLines/*",
                "UartAndAdapterRemoval/*"]),
    Guest("adapter", ["usb"], modules=["usbmon"],
          runs=["AdapterOnly.*:GuestProgramTest.AdapterOnly*", "AdapterOnlyLines/*", "AdapterRealProgram/*"]),
    # No port at first; then a USB gadget that cdc_acm binds; then a PCI UART beside it.
    Guest("gadget", [], later=["pci"], modules=["usbmon", "dummy_hcd", "cdc_acm", "usb_f_acm"],
          runs=["NoPort.*", "AcmOnly.*:AcmOnly/*:AcmOnlyProgram.*:AcmOnlyLines/*", "AcmOnlyRemoval/*",
                "AcmRealProgram/*", "PciAndAcm.*:PciAndAcm/*", "PciAndAcmRemoval/*", "PciRealProgram/*"]),
]


def log(text):
    print(f"guest: {text}", flush=True)


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def kernel_package():
    """The package behind linux-image-amd64 and its version."""
    for attempt in range(2):
        depends = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True).stdout
        found = re.search(r"Depends: (linux-image-\S+)", depends)
        if found:
            package = found.group(1)
            version = re.search(r"^Version: (\S+)", run(["apt-cache", "show", "--no-all-versions", package]), re.M)
            return package, version.group(1)
        if attempt == 0:
            subprocess.run(["apt-get", "update", "-qq"], check=True)
    raise SystemExit("guest: apt knows no linux-image-amd64")


def cache_dir(work, package, version):
    """A folder kept between runs where it can be had, else a temporary one."""
    folder = CACHE / f"{package}_{version}"
    try:
        folder.mkdir(parents=True, exist_ok=True)
        probe = folder / ".writable"
        probe.touch()
        probe.unlink()
        return folder
    except OSError:
        return Path(tempfile.mkdtemp(prefix="kernel-cache-", dir=work))


def fetch_kernel(work):
    """The kernel image (uncompressed, for its PVH entry) and the unpacked package."""
    package, version = kernel_package()
    folder = cache_dir(work, package, version)
    debs = list(folder.glob(f"{package}_*.deb"))
    if not debs:
        download = Path(tempfile.mkdtemp(prefix="download-", dir=work))
        subprocess.run(["apt-get", "download", "-qq", "-o", "APT::Sandbox::User=root", package],
                       cwd=download, check=True, timeout=600)
        for deb in download.glob("*.deb"):
            shutil.move(str(deb), folder / deb.name)  # whole or not at all
        debs = list(folder.glob(f"{package}_*.deb"))
    unpacked = work / "kernel"
    subprocess.run(["dpkg-deb", "-x", str(debs[0]), str(unpacked)], check=True)
    vmlinux = folder / "vmlinux"
    if not vmlinux.exists():
        bzimage = next((unpacked / "boot").glob("vmlinuz-*")).read_bytes()
        start = bzimage.find(b"\xfd7zXZ\x00")
        image = lzma.LZMADecompressor(lzma.FORMAT_XZ).decompress(bzimage[start:])
        if image[:4] != b"\x7fELF":
            raise SystemExit("guest: no ELF kernel inside the bzImage")
        partial = folder / "vmlinux.partial"
        partial.write_bytes(image)
        partial.rename(vmlinux)
    return package, version, vmlinux, unpacked


def module_lists(unpacked):
    """Each module of MODULES and OPTIONAL_MODULES with the modules it needs,
    dependencies first, as paths under lib/modules/VERSION. The package ships
    no modules.dep: each module names its own in .modinfo."""
    root = next((unpacked / "lib" / "modules").iterdir())
    by_name = {ko.name[:-3].replace("-", "_"): ko for ko in root.rglob("*.ko")}

    def add(name, order):
        module = by_name[name]
        found = re.search(rb"\0depends=([^\0]*)\0", module.read_bytes())
        for dependency in filter(None, found.group(1).decode().split(",") if found else []):
            add(dependency.replace("-", "_"), order)
        path = str(module.relative_to(root))
        if path not in order:
            order.append(path)
        return order

    return root, {name: add(name, []) for name in MODULES + OPTIONAL_MODULES}


def copy_into(root, path):
    """Copies a file to the same path under root, following links."""
    target = root / path.lstrip("/")
    if not target.exists():
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(os.path.realpath(path), target)


def libraries(program):
    found = []
    for line in run(["ldd", program]).splitlines():
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            found.append(match.group(1))
    return found


def make_initramfs(work, build, unpacked):
    root = work / "initramfs"
    for folder in ["bin", "proc", "sys", "dev", "tmp", "etc", "portgrab"]:
        (root / folder).mkdir(parents=True, exist_ok=True)
    shutil.copy("/bin/busybox", root / "bin" / "busybox")
    shutil.copy(HERE / "init.sh", root / "init")
    # /modules/NAME: the paths to load for a module, in order (init.sh, kernel_modules.cpp).
    modules_root, lists = module_lists(unpacked)
    (root / "modules").mkdir()
    for name, paths in lists.items():
        for module in paths:
            target = root / "lib" / "modules" / module
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(modules_root / module, target)
        (root / "modules" / name).write_text("".join(f"/lib/modules/{path}\n" for path in paths))
    programs = [build / "tests" / "guest" / "portgrab_guest_test", build / "portgrab"]
    for program in programs:
        shutil.copy(program, root / "portgrab" / program.name)
    for program in [*map(str, programs), QT_PLUGIN]:
        for library in libraries(program):
            copy_into(root, library)
    copy_into(root, QT_PLUGIN)
    shutil.copytree("/etc/fonts", root / "etc" / "fonts", dirs_exist_ok=True)
    for folder in FONTS:
        shutil.copytree(folder, root / folder.lstrip("/"), dirs_exist_ok=True)
    image = work / "initramfs.cpio"
    names = subprocess.run(["find", "."], cwd=root, check=True, capture_output=True).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=root, input=names, stdout=out, check=True)
    return image


def accelerator():
    # Only a host hypervisor module runs this kernel; a paravirtual nested
    # KVM (kvm_pvm) does not, and TCG always does.
    loaded = any(Path("/sys/module", m).exists() for m in ("kvm_intel", "kvm_amd"))
    return "kvm" if loaded and os.access("/dev/kvm", os.R_OK | os.W_OK) else "tcg"


def pattern(seed, count):
    return bytes((i * 131 + (i >> 8) * 7 + seed) & 0xFF for i in range(count))


def connect(path, deadline):
    while True:
        try:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.connect(str(path))
            sock.settimeout(30)
            return sock
        except OSError:
            sock.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.02)


class Qmp:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.message()  # greeting
        self.command("qmp_capabilities")

    def message(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("QMP closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, /, **arguments):
        self.sock.sendall(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        while True:
            reply = self.message()
            if "return" in reply or "error" in reply:
                return reply

    def await_event(self, name, device):
        while True:
            event = self.message()
            if event.get("event") == name and event.get("data", {}).get("device") == device:
                return


def send(sock, data, rate):
    """Writes data, at rate bytes a second or as fast as the guest takes it."""
    start = time.monotonic()
    sent = 0
    while sent < len(data):
        end = min(len(data), int((time.monotonic() - start) * rate) + 1) if rate else len(data)
        if end <= sent:
            time.sleep(0.002)
            continue
        sock.sendall(data[sent:end])
        sent = end
    return sent


class ModemControlTrace:
    """The writes of the guest's 8250 drivers to their UARTs' modem control
    register (MCR), from QEMU's serial_write trace event, which QEMU writes
    with the host's time while it is on (-D, -msg timestamp=on)."""

    def __init__(self, qmp, path):
        self.qmp, self.path, self.start = qmp, path, 0

    def switch(self, on):
        self.qmp.command("trace-event-set-state", name="serial_write", enable=on)

    def begin(self):
        self.start = self.path.stat().st_size if self.path.exists() else 0
        self.switch(True)

    def end(self):
        """Each MCR write since begin() as MICROSECONDS:VALUE, the first at 0."""
        self.switch(False)
        with open(self.path, "rb") as trace:
            trace.seek(self.start)
            text = trace.read().decode(errors="replace")
        writes = [(int(sec) * 1_000_000 + int(usec), value) for sec, usec, value in
                  re.findall(r"@(\d+)\.(\d+):serial_write write addr 0x04 val 0x([0-9a-f]+)", text)]
        return " ".join(f"{at - writes[0][0]}:{value}" for at, value in writes)


def serve(control, sockets, qmp, trace, qemu, deadline):
    """Answers the guest's requests until it powers off:
    send DEVICE paced|flood COUNT SEED     -> sent COUNT
    unplug DEVICE AFTER COUNT SEED         -> unplugged SENT (paced; pulled after AFTER bytes)
    plug DEVICE                            -> plugged DEVICE (back in, as it was)
    mcr begin, mcr end                     -> mcr begun, mcr [MICROSECONDS:VALUE ...]"""
    buffer = b""
    control.settimeout(0.2)
    while qemu.poll() is None:
        if time.monotonic() > deadline:
            raise TimeoutError("the guest ran out of time")
        try:
            chunk = control.recv(4096)
        except socket.timeout:
            continue
        except OSError:
            break
        if not chunk:
            break
        buffer += chunk
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            try:
                reply = answer(line.decode(errors="replace").split() or [""], sockets, qmp, trace)
            except OSError as error:
                raise RuntimeError(f"while answering {line.decode(errors='replace')!r}: {error!r}") from error
            control.sendall(reply.encode() + b"\n")


def answer(words, sockets, qmp, trace):
    """The reply to one request (serve lists them)."""
    if words[0] == "send":
        _, device, mode, count, seed = words
        sent = send(sockets[device], pattern(int(seed), int(count)), RATE if mode == "paced" else None)
        return f"sent {sent}"
    if words[0] == "unplug":
        _, device, after, count, seed = words
        sent = send(sockets[device], pattern(int(seed), int(count))[: int(after)], RATE)
        result = qmp.command("device_del", id=device)
        if "error" in result:
            return f"refused {result['error']['desc']}"
        qmp.await_event("DEVICE_DELETED", device)
        return f"unplugged {sent}"
    if words[0] == "plug":
        result = qmp.command("device_add", **DEVICES[words[1]].options)
        return f"refused {result['error']['desc']}" if "error" in result else f"plugged {words[1]}"
    if words[:2] == ["mcr", "begin"]:
        trace.begin()
        return "mcr begun"
    if words[:2] == ["mcr", "end"]:
        return f"mcr {trace.end()}"
    return f"unknown {words[0]}"


def device_option(options):
    return ",".join([options["driver"], *(f"{key}={value}" for key, value in options.items() if key != "driver")])


def boot(work, vmlinux, initramfs, guest):
    folder = work / guest.name
    folder.mkdir()
    console, result = folder / "console.log", folder / "result"
    awaited = [DEVICES[name].node for name in guest.devices if DEVICES[name].node]
    append = (f"console=hvc0 loglevel=4 panic=-1 portgrab.guest=1 portgrab.modules={','.join(MODULES + guest.modules)} "
              f"portgrab.await={','.join(awaited)} portgrab.run={','.join(guest.runs)}")
    command = [
        "qemu-system-x86_64", "-M", "pc", "-accel", accelerator(), "-cpu", "max", "-m", "1024", "-smp", "1",
        "-nodefaults", "-no-user-config", "-display", "none", "-vga", "none", "-no-reboot",
        "-kernel", str(vmlinux), "-initrd", str(initramfs), "-append", append,
        "-device", "virtio-serial-pci",
        "-chardev", f"file,id=console,path={console}", "-device", "virtconsole,chardev=console",
        "-chardev", f"socket,id=control,path={folder}/control.sock,server=on,wait=off",
        "-device", "virtserialport,chardev=control,name=portgrab.control",
        "-chardev", f"file,id=result,path={result}", "-device", "virtserialport,chardev=result,name=portgrab.result",
        "-qmp", f"unix:{folder}/qmp.sock,server=on,wait=off",
        "-msg", "timestamp=on", "-D", str(folder / "trace.log"),
    ]
    names = guest.devices + guest.later
    for name in names:
        device = DEVICES[name]
        command += ["-chardev", f"socket,id={name},path={folder}/{name}.sock,server=on,wait=off", *device.needs]
        if name in guest.devices:
            command += ["-device", device_option(device.options)]
    started = time.monotonic()
    deadline = started + BOOT_LIMIT
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=open(folder / "qemu.log", "wb"),
                            stderr=subprocess.STDOUT)
    sockets = {}
    qmp = None
    try:
        qmp = Qmp(connect(folder / "qmp.sock", started + 20))
        sockets = {name: connect(folder / f"{name}.sock", started + 20) for name in names}
        control = connect(folder / "control.sock", started + 20)
        sockets["control"] = control
        serve(control, sockets, qmp, ModemControlTrace(qmp, folder / "trace.log"), qemu, deadline)
        qemu.wait(timeout=max(1, deadline - time.monotonic()))
    except Exception as error:  # noqa: BLE001 - reported with the guest's console below
        log(f"{guest.name}: {type(error).__name__}: {error}")
    finally:
        if qemu.poll() is None:
            os.kill(qemu.pid, 9)
            qemu.wait()
        elif qemu.returncode != 0:
            log(f"{guest.name}: QEMU ended with status {qemu.returncode}")
        for sock in [*sockets.values(), *([qmp.sock] if qmp else [])]:
            sock.close()
    took = time.monotonic() - started
    text = console.read_text(errors="replace") if console.exists() else ""
    up = re.search(r"guest up after ([\d.]+) s", text)
    passed = result.exists() and result.read_text().strip() == "exit 0"
    return passed, took, float(up.group(1)) if up else None, text, (folder / "qemu.log").read_text(errors="replace")


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    build = Path(sys.argv[1]).resolve()
    if not (build / "tests" / "guest" / "portgrab_guest_test").exists():
        raise SystemExit(f"guest: no {build}/tests/guest/portgrab_guest_test: build with -DBUILD_TESTING=ON first")
    with tempfile.TemporaryDirectory(prefix="portgrab-guest-") as temp:
        work = Path(temp)
        package, version, vmlinux, unpacked = fetch_kernel(work)
        initramfs = make_initramfs(work, build, unpacked)
        log(f"{package} {version}, {accelerator()}, initramfs {initramfs.stat().st_size // 2**20} MiB")
        failed = []
        keep = Path(os.environ["PORTGRAB_GUEST_LOGS"]) if os.environ.get("PORTGRAB_GUEST_LOGS") else None
        if keep:
            keep.mkdir(parents=True, exist_ok=True)
        for guest in GUESTS:
            passed, took, up, console, qemu_log = boot(work, vmlinux, initramfs, guest)
            log(f"{guest.name}: {'passed' if passed else 'FAILED'} in {took:.1f} s (up after {up} s)")
            # What the tests measured and found of the kernel's drivers, for the record.
            for line in re.findall(r"^(?:figure|fact): .*$", console, re.M):
                log(f"{guest.name}: {line}")
            if not passed:
                failed.append(guest.name)
                sys.stdout.write(console + qemu_log)
            if keep:  # every guest's console, passed or not, for a closer look
                (keep / f"{guest.name}.console.log").write_text(console)
        print(f"guests: {len(GUESTS) - len(failed)} passed, {len(failed)} failed", flush=True)
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
