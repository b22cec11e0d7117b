"""The aarch64 guest of the driver tests, for a build for arm64
(tools/aarch64-linux-gnu.cmake, or a native build on an arm64 machine):
Debian's arm64 kernel on QEMU's virt machine under TCG, whose PL011 UART is
ttyAMA0, with its host end driven by suite.py as "uart". The console and the
control ports are on virtio-serial, so the PL011 stays free; the 8250
driver's ttyS0 to ttyS3 are placeholders, as on ARM boards.

Run through suite.py, which picks these guests by the build's machine.
"""

import platform

import suite

KERNEL = "linux-image-arm64:arm64"
MULTIARCH = "aarch64-linux-gnu"
# The guest's drivers beyond those built in (the PL011 is); SLIP is the line
# discipline that a test attaches to the PL011.
MODULES = ["virtio_pci", "virtio_console", "slip"]

# The guests: the test filters run one after another.
GUESTS = [
    ("pl011", ["Pl011*:GuestProgramTest.Uart*"]),
]


def busybox(work):
    """An arm64 busybox: the machine's own on arm64, else Debian's package."""
    if platform.machine() == "aarch64":
        return "/bin/busybox"
    package = "busybox-static:arm64"
    unpacked = work / "busybox"
    suite.fetch_package(work, package, suite.package_version(package), unpacked)
    return unpacked / "bin" / "busybox"


def boot(work, image, initramfs, name, runs):
    folder = work / name
    folder.mkdir()
    append = f"console=hvc0 loglevel=4 panic=-1 portgrab.guest=1 portgrab.run={','.join(runs)}"
    command = [
        # pauth-impdef: TCG's own pointer authentication, many times cheaper
        # to emulate than the architecture's QARMA.
        "qemu-system-aarch64", "-M", "virt", "-accel", "tcg", "-cpu", "max,pauth-impdef=on", "-m", "1024",
        "-smp", "1", "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
        "-kernel", str(image), "-initrd", str(initramfs), "-append", append, *suite.guest_ports(folder),
        *suite.device_socket(folder, "uart"), "-serial", "chardev:uart",
    ]
    return suite.run_guest(folder, command, ["uart"])


def prepare(work, build):
    """The kernel and the initramfs, and a start for each guest."""
    package, version = suite.kernel_package(KERNEL)
    unpacked = work / "kernel"
    suite.fetch_package(work, package, version, unpacked)
    image = next((unpacked / "boot").glob("vmlinuz-*"))
    initramfs = suite.make_initramfs(work, build, unpacked, busybox(work), MODULES, MULTIARCH, tools=[])
    suite.log(f"{package} {version}, tcg, initramfs {initramfs.stat().st_size // 2**20} MiB")
    return [(name, lambda name=name, runs=runs: boot(work, image, initramfs, name, runs)) for name, runs in GUESTS]
