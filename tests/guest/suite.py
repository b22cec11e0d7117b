#!/usr/bin/env python3
"""The driver tests in QEMU guests: Debian's own kernel, a busybox initramfs
with the test programs, and emulated serial devices whose host ends this
script drives. The x86 guests have a 16550A on ISA, an FTDI adapter on USB
and a 16550A on PCI; their cdc-acm device is a USB gadget inside the guest
(dummy_hcd and g_serial). The aarch64 guest has the virt board's PL011. The
build's machine picks the guests: a build for arm64
(tools/aarch64-linux-gnu.cmake, or a native build on an arm64 machine) runs in
the aarch64 guest.

usage: suite.py BUILD_DIR   (exit 0 when every guest passed)
PORTGRAB_GUEST_LOGS=DIR keeps each guest's console there (it is printed only
for a guest that failed).
"""

import json
import lzma
import os
import platform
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
QT_PLUGIN = "/usr/lib/{multiarch}/qt6/plugins/platforms/libqoffscreen.so"
FONTS = ["/usr/share/fonts/truetype/dejavu"]
LOCALE = "/usr/lib/locale/C.utf8"  # the UTF-8 locale that Qt wants (init.sh's LANG)
BOOT_LIMIT = 150  # seconds one guest may take, boot to power-off
RATE = 3840  # bytes a second at 38,400 baud, 8N1


def packed_image(unpacked):
    """The package's kernel image as a boot loader loads it: QEMU boots an x86
    bzImage through its boot protocol, where the kernel unpacks itself
    whatever it was compressed with (xz on Debian 12, zstd on 13), and an
    arm64 Image (or an Image.gz, which QEMU unpacks) as it is."""
    return next((unpacked / "boot").glob("vmlinuz-*"))


@dataclass(frozen=True)
class Machine:
    """A QEMU machine of one architecture, and Debian's kernel for it."""
    elf: str  # the ELF machine of the builds that it runs
    architecture: str  # Debian's name for it
    kernel: str  # the kernel's meta package (name:arch for another architecture's)
    qemu: list  # QEMU, the machine and its CPU
    modules: list  # the drivers every guest needs at boot, loaded where not built in
    kvm: bool  # whether it runs under KVM where the host has it; else TCG

    @property
    def multiarch(self):
        return f"{self.elf}-linux-gnu"


X86_64 = Machine(
    elf="x86_64", architecture="amd64", kernel="linux-image-amd64",
    qemu=["qemu-system-x86_64", "-M", "pc", "-cpu", "max", "-vga", "none"],
    modules=["virtio_pci", "virtio_console", "xhci_pci", "ftdi_sio"], kvm=True)
# pauth-impdef: TCG's own pointer authentication, many times cheaper to
# emulate than the architecture's QARMA.
AARCH64 = Machine(
    elf="aarch64", architecture="arm64", kernel="linux-image-arm64:arm64",
    qemu=["qemu-system-aarch64", "-M", "virt", "-cpu", "max,pauth-impdef=on"],
    modules=["virtio_pci", "virtio_console"], kvm=False)


@dataclass
class Device:
    """A serial device whose host end is a socket chardev of the device's name.
    options: its QEMU options, driver first; one with an id can be pulled out
    and plugged back in (device_del, device_add). None: the machine's own
    first UART (-serial), which stays."""
    options: dict | None
    needs: tuple = ()  # options the machine needs for it (its bus)
    node: str = ""  # the node that the guest awaits at boot


DEVICES = {
    # A 16550A on ISA on the pc, the PL011 on virt.
    "uart": Device(None),
    "usb": Device({"driver": "usb-serial", "bus": "xhci.0", "chardev": "usb", "id": "usb"},
                  needs=("-device", "qemu-xhci,id=xhci"), node="/dev/ttyUSB0"),
    "pci": Device({"driver": "pci-serial", "chardev": "pci", "id": "pci"}),
    # The pc's second ISA UART, ttyS1.
    "uart2": Device(None),
}


@dataclass
class Guest:
    name: str
    devices: list  # plugged in at boot
    runs: list  # the test filters, run one after another
    later: list = field(default_factory=list)  # plugged in when a test asks ("plug NAME")
    modules: list = field(default_factory=list)  # loaded at boot beyond the machine's
    loads: list = field(default_factory=list)  # modules that its tests load themselves (kernel_modules.h)
    tools: list = field(default_factory=list)  # the host's programs that its tests run
    machine: Machine = X86_64
    kernel_args: str = ""  # on the kernel's command line, before the guest's own console


GUESTS = [
    Guest("uart", ["uart", "usb"],
          runs=["UartAndAdapter.*:UartAndAdapter/*:GuestProgramTest.Uart*:UartRealProgram.*:UartAndAdapterLines/*",
                "UartAndAdapterRemoval/*"]),
    Guest("adapter", ["usb"], modules=["usbmon"],
          runs=["AdapterOnly.*:GuestProgramTest.AdapterOnly*", "AdapterOnlyLines/*", "AdapterRealProgram/*"]),
    # No port at first; then a USB gadget that cdc_acm binds; then a PCI UART beside it.
    Guest("gadget", [], later=["pci"], modules=["usbmon", "dummy_hcd", "cdc_acm", "usb_f_acm"], loads=["g_serial"],
          runs=["NoPort.*:HangUps/HoldOffHangUpTest.*", "AcmOnly.*:AcmOnly/*:AcmOnlyProgram.*:AcmOnlyLines/*",
                "AcmOnlyRemoval/*", "AcmRealProgram/*", "PciAndAcm.*:PciAndAcm/*", "PciAndAcmRemoval/*", "PciRealProgram/*"]),
    # Saving onto vfat and exFAT, made by the tests with these tools on loop devices.
    Guest("file-systems", [], modules=["loop", "vfat", "nls_cp437", "nls_ascii", "exfat"],
          tools=["/usr/sbin/mkfs.fat", "/usr/sbin/mkfs.exfat"], runs=["Guest/RealFileSystemTest.*"]),
    # The PL011 at ttyAMA0, with ttyS0..3 the 8250 driver's placeholders, as on
    # ARM boards; SLIP is the line discipline that the tests attach to it.
    Guest("pl011", ["uart"], machine=AARCH64, modules=["slip"], runs=["Pl011*:GuestProgramTest.Uart*"]),
    # A server's kernel console on ttyS0, the device on ttyS1. The guest's own
    # console stays hvc0, named last.
    Guest("console", ["uart", "uart2"], kernel_args="console=ttyS0,38400", runs=["ConsoleAndUart.*"]),
]


def log(text):
    print(f"guest: {text}", flush=True)


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def kernel_package(meta):
    """The package behind the kernel's meta package (name:arch for another
    architecture's) and its version."""
    for attempt in range(2):
        depends = subprocess.run(["apt-cache", "depends", meta], capture_output=True, text=True).stdout
        found = re.search(r"Depends: (linux-image-\S+)", depends)
        if found:
            package = found.group(1)
            return package, package_version(package)
        if attempt == 0:
            subprocess.run(["apt-get", "update", "-qq"], check=True)
    raise SystemExit(f"guest: apt knows no {meta}")


def package_version(package):
    return re.search(r"^Version: (\S+)", run(["apt-cache", "show", "--no-all-versions", package]), re.M).group(1)


def cache_dir(work, name, version, architecture):
    """A folder kept between runs where it can be had, else a temporary one.
    Debian's archive holds one package for a name, version and architecture
    in every release, so that each release's kernel has a folder of its own."""
    folder = CACHE / f"{name}_{version}_{architecture}"
    try:
        folder.mkdir(parents=True, exist_ok=True)
        tempfile.TemporaryFile(dir=folder).close()
        return folder
    except OSError:
        return Path(tempfile.mkdtemp(prefix="kernel-cache-", dir=work))


def fetch_package(work, package, version, unpacked):
    """Unpacks a Debian package (name or name:arch) at unpacked; the package
    is downloaded once into the cache. Returns its cache folder."""
    name, _, architecture = package.partition(":")
    architecture = architecture or run(["dpkg", "--print-architecture"]).strip()
    folder = cache_dir(work, name, version, architecture)
    debs = list(folder.glob(f"{name}_*.deb"))
    if not debs:
        download = Path(tempfile.mkdtemp(prefix="download-", dir=work))
        subprocess.run(["apt-get", "download", "-qq", "-o", "APT::Sandbox::User=root", f"{package}={version}"],
                       cwd=download, check=True, timeout=600)
        for deb in download.glob("*.deb"):
            # Whole or not at all, for a suite that looks at the same time
            # (in another root too): copied beside its place, then renamed.
            handle, partial = tempfile.mkstemp(prefix=".partial-", dir=folder)
            os.close(handle)
            shutil.copyfile(deb, partial)
            os.chmod(partial, 0o644)
            os.rename(partial, folder / deb.name)
        debs = list(folder.glob(f"{name}_*.deb"))
    subprocess.run(["dpkg-deb", "-x", str(debs[0]), str(unpacked)], check=True)
    return folder


def fetch_kernel(work, machine):
    """The machine's kernel package and version, the image to boot, and the
    unpacked package."""
    package, version = kernel_package(machine.kernel)
    unpacked = work / "kernel"
    fetch_package(work, package, version, unpacked)
    return package, version, packed_image(unpacked), unpacked


def busybox(work, machine):
    """A busybox for the machine: the host's own on a host of that machine,
    else Debian's static one of its architecture (in /usr/bin since Debian 13)."""
    if platform.machine() == machine.elf:
        return "/bin/busybox"
    package = f"busybox-static:{machine.architecture}"
    unpacked = work / "busybox"
    fetch_package(work, package, package_version(package), unpacked)
    return next(path for path in (unpacked / "bin" / "busybox", unpacked / "usr" / "bin" / "busybox")
                if path.exists())


def module_name(path):
    """A module's name as the kernel spells it, from its file's name."""
    return path.name.partition(".ko")[0].replace("-", "_")


def module_bytes(path):
    """A module file's contents, uncompressed (Debian 13 ships them as .ko.xz)."""
    data = path.read_bytes()
    return lzma.decompress(data, lzma.FORMAT_XZ) if path.name.endswith(".ko.xz") else data


def module_lists(unpacked, names):
    """Each module named with the modules it needs, dependencies first, as
    paths under lib/modules/VERSION (in usr/ since Debian 13); a module that
    is built into the kernel (modules.builtin) needs loading of none. The
    package ships no modules.dep: each module names its own in .modinfo."""
    root = next(folder for base in (unpacked / "lib", unpacked / "usr" / "lib")
                if (base / "modules").is_dir() for folder in (base / "modules").iterdir())
    by_name = {module_name(ko): ko for pattern in ("*.ko", "*.ko.xz") for ko in root.rglob(pattern)}
    built_in = {module_name(Path(line)) for line in (root / "modules.builtin").read_text().split()}

    def add(name, order):
        if name in built_in:
            return order
        if name not in by_name:
            raise SystemExit(f"guest: the kernel has no module {name}, nor has it built in")
        module = by_name[name]
        found = re.search(rb"\0depends=([^\0]*)\0", module_bytes(module))
        for dependency in filter(None, found.group(1).decode().split(",") if found else []):
            add(dependency.replace("-", "_"), order)
        if module not in order:
            order.append(module)
        return order

    return root, {name: add(name, []) for name in names}


def copy_into(root, path):
    """Copies a file to the same path under root, following links."""
    target = root / path.lstrip("/")
    if not target.exists():
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(os.path.realpath(path), target)


def libraries(program, multiarch):
    """The loader and every library that the program needs, from the ELF
    NEEDED entries of it and of each library in turn, as the loader finds
    them in the multiarch folders. ldd cannot do this for another machine's
    programs: it runs them."""
    folders = [f"/lib/{multiarch}", f"/usr/lib/{multiarch}", "/lib", "/usr/lib"]
    found, pending = [], [program]
    while pending:
        headers = run(["readelf", "--program-headers", "--dynamic", "--wide", pending.pop()])
        wanted = re.findall(r"\[Requesting program interpreter: (\S+)\]", headers)
        for name in re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", headers):
            path = next((f"{folder}/{name}" for folder in folders if os.path.exists(f"{folder}/{name}")), None)
            if path is None:
                raise SystemExit(f"guest: no {name} for {multiarch} (needed by {program})")
            wanted.append(path)
        for path in wanted:
            if path not in found:
                found.append(path)
                pending.append(path)
    return found


def make_initramfs(work, build, unpacked, machine, guests):
    """One initramfs for the guests of a machine: the test programs and what
    they need, and every module and tool that one of the guests needs."""
    root = work / "initramfs"
    for folder in ["bin", "proc", "sys", "dev", "tmp", "etc", "portgrab"]:
        (root / folder).mkdir(parents=True, exist_ok=True)
    shutil.copy(busybox(work, machine), root / "bin" / "busybox")
    shutil.copy(HERE / "init.sh", root / "init")
    # /modules/NAME: the paths to load for a module, in order (init.sh, kernel_modules.cpp).
    wanted = dict.fromkeys(machine.modules + [name for guest in guests for name in guest.modules + guest.loads])
    modules_root, lists = module_lists(unpacked, wanted)
    (root / "modules").mkdir()
    for name, modules in lists.items():
        paths = []
        for module in modules:  # uncompressed, so that loading them needs no decompressor
            path = f"/lib/modules/{module.relative_to(modules_root)}".removesuffix(".xz")
            target = root / path.lstrip("/")
            if not target.exists():
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_bytes(module_bytes(module))
            paths.append(path)
        (root / "modules" / name).write_text("".join(f"{path}\n" for path in paths))
    programs = [build / "tests" / "guest" / "portgrab_guest_test", build / "portgrab"]
    for program in programs:
        shutil.copy(program, root / "portgrab" / program.name)
    qt_plugin = QT_PLUGIN.format(multiarch=machine.multiarch)
    tools = [tool for guest in guests for tool in guest.tools]
    for program in [*map(str, programs), qt_plugin, *tools]:
        for library in libraries(program, machine.multiarch):
            copy_into(root, library)
    for program in [qt_plugin, *tools]:
        copy_into(root, program)
    shutil.copytree("/etc/fonts", root / "etc" / "fonts", dirs_exist_ok=True)
    for folder in [*FONTS, LOCALE]:
        shutil.copytree(folder, root / folder.lstrip("/"), dirs_exist_ok=True)
    image = work / "initramfs.cpio"
    names = subprocess.run(["find", "."], cwd=root, check=True, capture_output=True).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=root, input=names, stdout=out, check=True)
    return image


def accelerator(machine):
    # Only a host hypervisor module runs this kernel; a paravirtual nested
    # KVM (kvm_pvm) does not, and TCG always does.
    loaded = any(Path("/sys/module", m).exists() for m in ("kvm_intel", "kvm_amd"))
    return "kvm" if machine.kvm and loaded and os.access("/dev/kvm", os.R_OK | os.W_OK) else "tcg"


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


def slip_frames(data, size=256):
    """data as SLIP frames of size bytes (RFC 1055). Each opens with 0x45,
    as an IPv4 header does, so that SLIP's adaptive header compression
    passes the frame on as it is."""
    wire = bytearray()
    for start in range(0, len(data), size):
        frame = b"\x45" + data[start + 1:start + size]
        wire += b"\xc0" + frame.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"
    return bytes(wire)


def heard(sock):
    """The bytes the guest has sent on a device since the last look."""
    count = 0
    timeout = sock.gettimeout()
    sock.settimeout(0)  # a socket with a time limit waits that long before each recv
    try:
        while chunk := sock.recv(4096):
            count += len(chunk)
    except BlockingIOError:
        pass
    finally:
        sock.settimeout(timeout)
    return count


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


def serve(control, devices, qmp, trace, qemu, deadline):
    """Answers the guest's requests until it powers off:
    send DEVICE paced|flood COUNT SEED     -> sent COUNT
    send DEVICE slip COUNT SEED            -> sent COUNT (paced, as SLIP frames
                                              of 256 bytes, each opening with 0x45)
    heard DEVICE                           -> heard COUNT (bytes the guest has
                                              sent on it since it started)
    unplug DEVICE AFTER COUNT SEED         -> unplugged SENT (paced; pulled after AFTER bytes)
    break DEVICE                           -> broke (a break on the line, chardev-send-break)
    plug DEVICE                            -> plugged DEVICE (back in, as it was)
    mcr begin, mcr end                     -> mcr begun, mcr [MICROSECONDS:VALUE ...]"""
    buffer = b""
    sent_by_guest = dict.fromkeys(devices, 0)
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
                reply = answer(line.decode(errors="replace").split() or [""], devices, sent_by_guest, qmp, trace)
            except OSError as error:
                raise RuntimeError(f"while answering {line.decode(errors='replace')!r}: {error!r}") from error
            control.sendall(reply.encode() + b"\n")


def answer(words, devices, sent_by_guest, qmp, trace):
    """The reply to one request (serve lists them)."""
    if words[0] == "send":
        _, device, mode, count, seed = words
        data = pattern(int(seed), int(count))
        wire = slip_frames(data) if mode == "slip" else data
        sent = send(devices[device], wire, None if mode == "flood" else RATE)
        return f"sent {len(data) if sent == len(wire) else sent}"
    if words[0] == "heard":
        sent_by_guest[words[1]] += heard(devices[words[1]])
        return f"heard {sent_by_guest[words[1]]}"
    if words[0] == "unplug":
        _, device, after, count, seed = words
        sent = send(devices[device], pattern(int(seed), int(count))[: int(after)], RATE)
        result = qmp.command("device_del", id=device)
        if "error" in result:
            return f"refused {result['error']['desc']}"
        qmp.await_event("DEVICE_DELETED", device)
        return f"unplugged {sent}"
    if words[0] == "break":
        result = qmp.command("human-monitor-command", **{"command-line": f"chardev-send-break {words[1]}"})
        return f"refused {result['error']['desc']}" if "error" in result or result.get("return") else "broke"
    if words[0] == "plug":
        result = qmp.command("device_add", **(DEVICES[words[1]].options or {}))
        return f"refused {result['error']['desc']}" if "error" in result else f"plugged {words[1]}"
    if words[:2] == ["mcr", "begin"]:
        trace.begin()
        return "mcr begun"
    if words[:2] == ["mcr", "end"]:
        return f"mcr {trace.end()}"
    return f"unknown {words[0]}"


def guest_ports(folder):
    """The options of every guest's own ports: the console (the PCI
    virtio-serial, so that no UART is taken), the control and result ports,
    QMP, and the trace that ModemControlTrace reads."""
    return [
        "-device", "virtio-serial-pci",
        "-chardev", f"file,id=console,path={folder}/console.log", "-device", "virtconsole,chardev=console",
        "-chardev", f"socket,id=control,path={folder}/control.sock,server=on,wait=off",
        "-device", "virtserialport,chardev=control,name=portgrab.control",
        "-chardev", f"file,id=result,path={folder}/result",
        "-device", "virtserialport,chardev=result,name=portgrab.result",
        "-qmp", f"unix:{folder}/qmp.sock,server=on,wait=off",
        "-msg", "timestamp=on", "-D", f"{folder}/trace.log",
    ]


def device_option(options):
    return ",".join([options["driver"], *(f"{key}={value}" for key, value in options.items() if key != "driver")])


def device_options(folder, guest):
    """The options of the guest's serial devices: each one's host end, and
    those plugged in at boot."""
    command = []
    for name in guest.devices + guest.later:
        device = DEVICES[name]
        command += ["-chardev", f"socket,id={name},path={folder}/{name}.sock,server=on,wait=off", *device.needs]
        if name not in guest.devices:
            continue
        wired = ["-serial", f"chardev:{name}"] if device.options is None else ["-device", device_option(device.options)]
        command += wired
    return command


def boot(work, kernel, initramfs, guest):
    folder = work / guest.name
    folder.mkdir()
    machine = guest.machine
    awaited = [DEVICES[name].node for name in guest.devices if DEVICES[name].node]
    append = (f"{guest.kernel_args} console=hvc0 loglevel=4 panic=-1 portgrab.guest=1 "
              f"portgrab.modules={','.join(machine.modules + guest.modules)} "
              f"portgrab.await={','.join(awaited)} portgrab.run={','.join(guest.runs)}")
    command = [
        *machine.qemu, "-accel", accelerator(machine), "-m", "1024", "-smp", "1",
        "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
        "-kernel", str(kernel), "-initrd", str(initramfs), "-append", append,
        *guest_ports(folder), *device_options(folder, guest),
    ]
    return run_guest(folder, command, guest.devices + guest.later)


def run_guest(folder, command, device_names):
    """Runs QEMU until the guest powers off, serving its requests. Returns
    (passed, seconds, seconds until the guest was up, console, QEMU's log)."""
    console, result = folder / "console.log", folder / "result"
    started = time.monotonic()
    deadline = started + BOOT_LIMIT
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=open(folder / "qemu.log", "wb"),
                            stderr=subprocess.STDOUT)
    sockets = []
    try:
        qmp = Qmp(connect(folder / "qmp.sock", started + 20))
        sockets.append(qmp.sock)
        devices = {name: connect(folder / f"{name}.sock", started + 20) for name in device_names}
        sockets += devices.values()
        control = connect(folder / "control.sock", started + 20)
        sockets.append(control)
        serve(control, devices, qmp, ModemControlTrace(qmp, folder / "trace.log"), qemu, deadline)
        qemu.wait(timeout=max(1, deadline - time.monotonic()))
    except Exception as error:  # noqa: BLE001 - reported with the guest's console below
        log(f"{folder.name}: {type(error).__name__}: {error}")
    finally:
        if qemu.poll() is None:
            os.kill(qemu.pid, 9)
            qemu.wait()
        elif qemu.returncode != 0:
            log(f"{folder.name}: QEMU ended with status {qemu.returncode}")
        for sock in sockets:
            sock.close()
    took = time.monotonic() - started
    text = console.read_text(errors="replace") if console.exists() else ""
    up = re.search(r"guest up after ([\d.]+) s", text)
    passed = result.exists() and result.read_text().strip() == "exit 0"
    return passed, took, float(up.group(1)) if up else None, text, (folder / "qemu.log").read_text(errors="replace")


def elf_machine(program):
    """The machine an ELF program is built for: "x86_64", "aarch64" or its number."""
    with open(program, "rb") as elf:
        number = int.from_bytes(elf.read(20)[18:20], "little")
    return {0x3E: "x86_64", 0xB7: "aarch64"}.get(number, str(number))


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    build = Path(sys.argv[1]).resolve()
    test_program = build / "tests" / "guest" / "portgrab_guest_test"
    if not test_program.exists():
        raise SystemExit(f"guest: no {test_program}: build with -DBUILD_TESTING=ON first")
    built_for = elf_machine(test_program)
    guests = [guest for guest in GUESTS if guest.machine.elf == built_for]
    if not guests:
        raise SystemExit(f"guest: no guests for a build for machine {built_for}")
    machine = guests[0].machine
    with tempfile.TemporaryDirectory(prefix="portgrab-guest-") as temp:
        work = Path(temp)
        package, version, kernel, unpacked = fetch_kernel(work, machine)
        initramfs = make_initramfs(work, build, unpacked, machine, guests)
        log(f"{package} {version}, {accelerator(machine)}, initramfs {initramfs.stat().st_size // 2**20} MiB")
        failed = []
        keep = Path(os.environ["PORTGRAB_GUEST_LOGS"]) if os.environ.get("PORTGRAB_GUEST_LOGS") else None
        if keep:
            keep.mkdir(parents=True, exist_ok=True)
        for guest in guests:
            passed, took, up, console, qemu_log = boot(work, kernel, initramfs, guest)
            log(f"{guest.name}: {'passed' if passed else 'FAILED'} in {took:.1f} s (up after {up} s)")
            # What the tests measured and found of the kernel's drivers, for the record.
            for line in re.findall(r"^(?:figure|fact): .*$", console, re.M):
                log(f"{guest.name}: {line}")
            if not passed:
                failed.append(guest.name)
                sys.stdout.write(console + qemu_log)
            if keep:  # every guest's console, passed or not, for a closer look
                (keep / f"{guest.name}.console.log").write_text(console)
        print(f"guests: {len(guests) - len(failed)} passed, {len(failed)} failed", flush=True)
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
