#!/usr/bin/env python3
"""The driver tests in a QEMU guest: Debian's own kernel, a busybox initramfs
with the test programs, an emulated 16550A at ttyS0 and an emulated FTDI
adapter at ttyUSB0 whose host ends this script drives. A build for arm64
runs in the aarch64 guests of aarch64.py instead.

usage: suite.py BUILD_DIR   (exit 0 when every guest passed)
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
from pathlib import Path

CACHE = Path(os.environ.get("PORTGRAB_GUEST_CACHE", "/var/cache/portgrab-guest"))
HERE = Path(__file__).resolve().parent
# The guest's drivers beyond those built in; module_order adds what they depend on.
MODULES = ["virtio_pci", "virtio_console", "xhci_pci", "ftdi_sio"]
# Saving onto vfat and exFAT, made by the guest's tests with these tools on loop devices.
MODULES += ["loop", "vfat", "nls_cp437", "nls_ascii", "exfat"]
FILE_SYSTEM_TOOLS = ["/usr/sbin/mkfs.fat", "/usr/sbin/mkfs.exfat"]
QT_PLUGIN = "/usr/lib/{multiarch}/qt6/plugins/platforms/libqoffscreen.so"
FONTS = ["/usr/share/fonts/truetype/dejavu"]
BOOT_LIMIT = 150  # seconds one guest may take, boot to power-off
RATE = 3840  # bytes a second at 38,400 baud, 8N1

# The guests: devices, and the test filters run one after another.
GUESTS = [
    ("uart", True, True,
     ["UartAndAdapter.*:UartAndAdapter/*:GuestProgramTest.Uart*:UartRealProgram.*", "UartAndAdapterPull/*"]),
    ("adapter", False, True, ["AdapterOnly.*:GuestProgramTest.AdapterOnly*"]),
    ("none", False, False, ["NoPort.*"]),
    ("file-systems", False, False, ["Guest/RealFileSystemTest.*"]),
]


def log(text):
    print(f"guest: {text}", flush=True)


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def kernel_package(meta="linux-image-amd64"):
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


def fetch_package(work, package, version, unpacked):
    """Unpacks a Debian package (name or name:arch) at unpacked; the package
    is downloaded once into the cache. Returns its cache folder."""
    name = package.partition(":")[0]
    folder = cache_dir(work, name, version)
    debs = list(folder.glob(f"{name}_*.deb"))
    if not debs:
        download = Path(tempfile.mkdtemp(prefix="download-", dir=work))
        subprocess.run(["apt-get", "download", "-qq", "-o", "APT::Sandbox::User=root", f"{package}={version}"],
                       cwd=download, check=True, timeout=600)
        for deb in download.glob("*.deb"):
            shutil.move(str(deb), folder / deb.name)  # whole or not at all
        debs = list(folder.glob(f"{name}_*.deb"))
    subprocess.run(["dpkg-deb", "-x", str(debs[0]), str(unpacked)], check=True)
    return folder


def fetch_kernel(work):
    """The kernel image (uncompressed, for its PVH entry) and the unpacked package."""
    package, version = kernel_package()
    unpacked = work / "kernel"
    folder = fetch_package(work, package, version, unpacked)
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


def module_order(unpacked, modules=MODULES):
    """The modules to load, dependencies first, as paths under lib/modules/VERSION.
    The package ships no modules.dep: each module names its own in .modinfo."""
    root = next((unpacked / "lib" / "modules").iterdir())
    by_name = {ko.name[:-3].replace("-", "_"): ko for ko in root.rglob("*.ko")}
    order = []

    def add(name):
        module = by_name[name]
        found = re.search(rb"\0depends=([^\0]*)\0", module.read_bytes())
        for dependency in filter(None, found.group(1).decode().split(",") if found else []):
            add(dependency.replace("-", "_"))
        path = str(module.relative_to(root))
        if path not in order:
            order.append(path)

    for name in modules:
        add(name)
    return root, order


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


def make_initramfs(work, build, unpacked, busybox="/bin/busybox", modules=MODULES, multiarch="x86_64-linux-gnu",
                   tools=FILE_SYSTEM_TOOLS):
    root = work / "initramfs"
    for folder in ["bin", "proc", "sys", "dev", "tmp", "etc", "portgrab"]:
        (root / folder).mkdir(parents=True, exist_ok=True)
    shutil.copy(busybox, root / "bin" / "busybox")
    shutil.copy(HERE / "init.sh", root / "init")
    modules_root, order = module_order(unpacked, modules)
    for module in order:
        target = root / "lib" / "modules" / module
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(modules_root / module, target)
    (root / "modules.load").write_text("\n".join(order) + "\n")
    programs = [build / "tests" / "guest" / "portgrab_guest_test", build / "portgrab"]
    for program in programs:
        shutil.copy(program, root / "portgrab" / program.name)
    qt_plugin = QT_PLUGIN.format(multiarch=multiarch)
    for program in [*map(str, programs), qt_plugin]:
        for library in libraries(program, multiarch):
            copy_into(root, library)
    copy_into(root, qt_plugin)
    for tool in tools:
        for library in libraries(tool, multiarch):
            copy_into(root, library)
        copy_into(root, tool)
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

    def command(self, name, **arguments):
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


def serve(control, devices, qmp, qemu, deadline):
    """Answers the guest's requests until it powers off."""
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
            words = line.decode(errors="replace").split() or [""]
            if words[0] == "send":
                _, device, mode, count, seed = words
                data = pattern(int(seed), int(count))
                wire = slip_frames(data) if mode == "slip" else data
                sent = send(devices[device], wire, None if mode == "flood" else RATE)
                reply = f"sent {len(data) if sent == len(wire) else sent}"
            elif words[0] == "heard":
                sent_by_guest[words[1]] += heard(devices[words[1]])
                reply = f"heard {sent_by_guest[words[1]]}"
            elif words[0] == "unplug":
                _, device, after, count, seed = words
                data = pattern(int(seed), int(count))
                sent = send(devices[device], data[: int(after)], RATE)
                qmp.command("device_del", id="adapter")
                qmp.await_event("DEVICE_DELETED", "adapter")
                reply = f"unplugged {sent}"
            else:
                reply = f"unknown {words[0]}"
            control.sendall(reply.encode() + b"\n")


def guest_ports(folder):
    """The options of every guest's own ports: the console (the PCI
    virtio-serial, so that no UART is taken), the control and result ports,
    and QMP."""
    return [
        "-device", "virtio-serial-pci",
        "-chardev", f"file,id=console,path={folder}/console.log", "-device", "virtconsole,chardev=console",
        "-chardev", f"socket,id=control,path={folder}/control.sock,server=on,wait=off",
        "-device", "virtserialport,chardev=control,name=portgrab.control",
        "-chardev", f"file,id=result,path={folder}/result",
        "-device", "virtserialport,chardev=result,name=portgrab.result",
        "-qmp", f"unix:{folder}/qmp.sock,server=on,wait=off",
    ]


def device_socket(folder, device):
    """A chardev whose host end this script drives as DEVICE (uart, usb)."""
    return ["-chardev", f"socket,id={device},path={folder}/{device}.sock,server=on,wait=off"]


def boot(work, vmlinux, initramfs, name, uart, adapter, runs):
    folder = work / name
    folder.mkdir()
    append = (f"console=hvc0 loglevel=4 panic=-1 portgrab.guest=1 portgrab.adapter={int(adapter)} "
              f"portgrab.run={','.join(runs)}")
    command = [
        "qemu-system-x86_64", "-M", "pc", "-accel", accelerator(), "-cpu", "max", "-m", "1024", "-smp", "1",
        "-nodefaults", "-no-user-config", "-display", "none", "-vga", "none", "-no-reboot",
        "-kernel", str(vmlinux), "-initrd", str(initramfs), "-append", append, *guest_ports(folder),
    ]
    devices = []
    if uart:
        command += [*device_socket(folder, "uart"), "-device", "isa-serial,chardev=uart,index=0"]
        devices.append("uart")
    if adapter:
        command += ["-device", "qemu-xhci,id=xhci", *device_socket(folder, "usb"),
                    "-device", "usb-serial,bus=xhci.0,chardev=usb,id=adapter"]
        devices.append("usb")
    return run_guest(folder, command, devices)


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
        devices = {device: connect(folder / f"{device}.sock", started + 20) for device in device_names}
        control = connect(folder / "control.sock", started + 20)
        sockets = [qmp.sock, control, *devices.values()]
        serve(control, devices, qmp, qemu, deadline)
        qemu.wait(timeout=max(1, deadline - time.monotonic()))
    except Exception as error:  # noqa: BLE001 - reported with the guest's console below
        log(f"{folder.name}: {type(error).__name__}: {error}")
    finally:
        if qemu.poll() is None:
            os.kill(qemu.pid, 9)
            qemu.wait()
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


def prepare(work, build):
    """The guests for the build's machine: what they boot, and a start for each."""
    package, version, vmlinux, unpacked = fetch_kernel(work)
    initramfs = make_initramfs(work, build, unpacked)
    log(f"{package} {version}, {accelerator()}, initramfs {initramfs.stat().st_size // 2**20} MiB")
    return [(name, lambda name=name, uart=uart, adapter=adapter, runs=runs:
             boot(work, vmlinux, initramfs, name, uart, adapter, runs))
            for name, uart, adapter, runs in GUESTS]


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    build = Path(sys.argv[1]).resolve()
    test_program = build / "tests" / "guest" / "portgrab_guest_test"
    if not test_program.exists():
        raise SystemExit(f"guest: no {test_program}: build with -DBUILD_TESTING=ON first")
    machine = elf_machine(test_program)
    if machine == "aarch64":
        import aarch64  # noqa: PLC0415 - only a build for arm64 needs it

        prepare_guests = aarch64.prepare
    elif machine == "x86_64":
        prepare_guests = prepare
    else:
        raise SystemExit(f"guest: no guests for a build for machine {machine}")
    with tempfile.TemporaryDirectory(prefix="portgrab-guest-") as temp:
        work = Path(temp)
        starts = prepare_guests(work, build)
        failed = []
        for name, start in starts:
            passed, took, up, console, qemu_log = start()
            log(f"{name}: {'passed' if passed else 'FAILED'} in {took:.1f} s (up after {up} s)")
            if not passed:
                failed.append(name)
                sys.stdout.write(console + qemu_log)
        print(f"guests: {len(starts) - len(failed)} passed, {len(failed)} failed", flush=True)
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
