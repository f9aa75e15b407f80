#!/usr/bin/env python3
"""Boots corekern under QEMU and checks what the serial console shows.

A run passes only when every --expect pattern matches a whole console line (time stamp
removed), in order, no other panic and no warning, BUG or oops report is printed, and QEMU
exits by itself within the time limits (or, with --stop-at, a line matching that pattern
appears: for boots that end in a halt). A report line is allowed only where an --expect
pattern matches it. With --type-after, text is typed into the serial port once a console
line matches a pattern; with --monitor-after, a command goes to QEMU's monitor (QMP) likewise;
with --qmp-pci-after, QMP's list of PCI functions is asked for and held against the guest's.
On failure the whole serial log is printed."""
import argparse
import codecs
import hashlib
import http.client
import importlib.util
import os
import random
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import bootdisk
import fb_screen
import pci_compare
import qmp

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import wire as wire_hub  # noqa: E402

STAMP = re.compile(r"^\[\s*\d+\.\d{6}\] ")
MID_STAMP = re.compile(r"\[\s*\d+\.\d{6}\] ")
STAMP_VALUE = re.compile(r"^\[\s*(\d+\.\d{6})\] ")
PANIC = "Kernel panic - not syncing: "
REBOOTING = re.compile(r"Rebooting in (\d+) seconds\.\.")
# Lines that mark a warning, a BUG or an oops report.
REPORT_MARKERS = ("cut here", "BUG:", "Oops")
# Reads of the text screen before its expected rows count as missing (half a second apart).
SCREEN_READS = 20


def console_lines(raw):
    """The console's lines without their time stamps. A kernel message that cut into a
    program's line (printed from another CPU or an interrupt) becomes a line of its own, and
    the program's line is joined again from the pieces before and after it."""
    cut = ""
    for line in raw.decode("latin-1").replace("\r", "").split("\n"):
        line = cut + line
        cut = ""
        message = MID_STAMP.search(line, 1)
        if message and not STAMP.match(line):
            yield line[message.end():]
            cut = line[:message.start()]
            continue
        yield STAMP.sub("", line, count=1)
    if cut:
        yield cut


def guest_span(raw, start, end):
    """The guest time between the first stamped line matching start and the first one after
    it matching end, in seconds (as text), or "not seen"."""
    begun = None
    for line in raw.decode("latin-1").replace("\r", "").split("\n"):
        stamp = STAMP_VALUE.match(line)
        if not stamp:
            continue
        text = line[stamp.end():]
        if begun is None and re.search(start, text):
            begun = float(stamp.group(1))
        elif begun is not None and re.search(end, text):
            return "%.6f s" % (float(stamp.group(1)) - begun)
    return "not seen"


def until_stop(lines, stop_at):
    """The console lines up to the first that matches stop_at (with its rest, when continued):
    on a loaded host what the machine printed after it can arrive in the same read, and is not
    the test's."""
    lines = list(lines)
    if not stop_at:
        return lines
    for i, line in enumerate(lines):
        if stop_at.fullmatch(line):
            return lines[:i + 1]
        rest = continued_rest(stop_at, lines, i)
        if rest is not None:
            return lines[:rest + 1]
    return lines


def continued_rest(pattern, lines, i, between=3):
    """The index of the line that completes lines[i] to a match of pattern, or None: a message
    from an interrupt or another CPU that comes while a kernel line is still being continued
    ends that line, and the rest comes as a line of its own, one of the few after the next."""
    for j in range(i + 2, min(i + 2 + between, len(lines))):
        if pattern.fullmatch(lines[i] + lines[j]):
            return j
    return None


def continued_match(pattern, lines, i):
    """Whether pattern matches lines[i] completed by a rest (continued_rest)."""
    return continued_rest(pattern, lines, i) is not None


def matches_at(pattern, lines, i):
    """Whether lines[i] is a line matching pattern, whole or continued (continued_match)."""
    return bool(pattern.fullmatch(lines[i])) or continued_match(pattern, lines, i)


def printed(pattern, lines):
    """Whether the console printed a line matching pattern, read as check() reads it."""
    return any(matches_at(pattern, lines, i) for i in range(len(lines)))


def check(lines, expected, allowed_warnings=()):
    """Returns the problem with the log, or None. A warning report is let through when the
    line after its "cut here" line matches one of allowed_warnings."""
    lines = list(lines)
    want = [re.compile(e) for e in expected]
    allowed = list(want)
    warnings_allowed = [re.compile(w) for w in allowed_warnings]
    panics_allowed = [re.compile(e) for e in expected if e.startswith(PANIC)]
    for i, line in enumerate(lines):
        if PANIC in line:
            panic = line[line.index(PANIC):]
            if not any(p.fullmatch(panic) for p in panics_allowed):
                return "unexpected panic: " + line
        elif any(m in line for m in REPORT_MARKERS):
            following = lines[i + 1] if i + 1 < len(lines) else ""
            if "cut here" in line and any(w.fullmatch(following) for w in warnings_allowed):
                continue
            if not any(p.fullmatch(line) for p in allowed):
                return "unexpected report: " + line
        if want and matches_at(want[0], lines, i):
            want.pop(0)
    if want:
        return "missing console line matching: " + want[0].pattern
    return None


MAP_ENTRY = re.compile(r" (?:BIOS-e820|user): ([0-9a-f]{16}) - ([0-9a-f]{16}) \((\w+)\)")
BANNER = re.compile(r"Memory: (\d+)k/(\d+)k available \(\d+k kernel code, (\d+)k reserved, .*")
PAGE = 4096
BIOS_HOLE = (0xa0000 // PAGE, 0x100000 // PAGE)


def page_is_ram(pfn, usable):
    """As the kernel decides it: not frame 0, not the BIOS hole, inside a whole usable page."""
    if pfn == 0 or BIOS_HOLE[0] <= pfn < BIOS_HOLE[1]:
        return False
    return any((start + PAGE - 1) // PAGE <= pfn < end // PAGE for start, end in usable)


def memory_banner_problem(lines):
    """The memory banner's free and reserved figures and the frames that are not RAM, below
    the end of memory, must make up its total (the last memory map printed is the one used)."""
    usable, banner, new_map = [], None, True
    for line in lines:
        if line.endswith("physical RAM map:"):
            new_map = True
            continue
        entry = MAP_ENTRY.fullmatch(line)
        if entry:
            if new_map:
                usable, new_map = [], False
            if entry.group(3) == "usable":
                usable.append((int(entry.group(1), 16), int(entry.group(2), 16)))
        elif BANNER.fullmatch(line):
            banner = BANNER.fullmatch(line)
    if not banner:
        return "no memory banner"
    free, total, reserved = (int(banner.group(i)) for i in (1, 2, 3))
    nonram = sum(1 for pfn in range(total * 1024 // PAGE) if not page_is_ram(pfn, usable))
    if free + reserved + nonram * PAGE // 1024 != total:
        return "memory banner does not add up: %dk free + %dk reserved + %dk not RAM != %dk" % (
            free, reserved, nonram * PAGE // 1024, total)
    return None


def stamps_problem(raw):
    """Once the clock runs, time stamps never go back and the last is past the first."""
    stamps = [float(m.group(1)) for m in
              (STAMP_VALUE.match(l) for l in raw.decode("latin-1").replace("\r", "").split("\n")) if m]
    for before, after in zip(stamps, stamps[1:]):
        if after < before:
            return "time stamp went back from %.6f to %.6f" % (before, after)
    if not stamps or stamps[-1] <= stamps[0]:
        return "time stamps do not advance"
    return None


def panic_wait_problem(reboot_seen, ended):
    """The restart after a panic comes the announced number of seconds after the announcement,
    as the host measures it. The tolerance is wide: the delay loop is calibrated while the
    emulated CPU gets whatever share of the host it gets, and that share changes (a 1 s wait
    was once measured at 0.22 s under a load of 16)."""
    if reboot_seen is None:
        return "no \"Rebooting in\" line"
    seen, seconds = reboot_seen
    waited = ended - seen
    if not seconds * 0.1 <= waited <= seconds * 5 + 5:
        return "restart %.2f s after \"Rebooting in %d seconds..\"" % (waited, seconds)
    return None


def crlf_problem(raw, patterns):
    """Each pattern must match a console line that reached the port ended by a carriage return
    and a line feed (output processing turned its newline into both)."""
    ended = set()
    for piece in raw.decode("latin-1").split("\n"):
        if piece.endswith("\r"):
            ended.add(STAMP.sub("", piece[:-1], count=1))
    for pattern in patterns:
        want = re.compile(pattern)
        if not any(want.fullmatch(l) for l in ended):
            return "no line matching %s ended by CR LF" % pattern
    return None


def typed_bytes(text):
    """The bytes a --type-after text stands for: Python string escapes (\\n, \\x7f) allowed."""
    return codecs.decode(text, "unicode_escape").encode("latin-1")


def type_into(proc, data, gap=0.02):
    """Types data into QEMU's serial port one byte at a time, as a person at a terminal would:
    a receiver without working interrupts keeps only what its FIFO holds."""
    try:
        for b in data:
            proc.stdin.write(bytes([b]))
            proc.stdin.flush()
            time.sleep(gap)
    except (BrokenPipeError, OSError):
        return False
    return True


def sysrq_dump(proc, fd, keys, quiet=3.0, longest=30.0):
    """After a time-out, asks the still running guest what it was doing: for each key a break
    on the console line (QEMU's Ctrl-A B) and the key, then what it prints until it has been
    quiet a while. The kernel must allow the keys ("sysrq_always_enabled")."""
    out = b""
    for key in keys:
        if not type_into(proc, b"\x01b" + key.encode("latin-1")):
            break
        start = last = time.monotonic()
        while time.monotonic() - last < quiet and time.monotonic() - start < longest:
            ready, _, _ = select.select([fd], [], [], 0.5)
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                return out
            out += chunk
            last = time.monotonic()
    return out


def hung_cpus_dump(monitor, rounds=3):
    """After a time-out, where each virtual CPU stands, a few times a second apart: its
    registers and the stack words above its stack pointer (kernel addresses read the same
    through any CPU's tables), to be looked up in the kernel's symbol map."""
    out = b"\n--- CPUs after the time-out ---\n"
    try:
        if monitor.sock is None:
            monitor.connect(timeout=5)
        for n in range(rounds):
            if n:
                time.sleep(1)
            text = monitor.human("info registers -a")
            out += text.encode("latin-1", "replace")
            for cpu, esp in enumerate(re.findall(r"ESP=([0-9a-f]{8})", text)):
                out += ("CPU#%d stack:\n" % cpu).encode()
                out += monitor.human("x /48xw 0x%s" % esp).encode("latin-1", "replace")
    except (qmp.MonitorError, OSError, ValueError) as e:
        out += ("the monitor failed: %s\n" % e).encode()
    return out


def monitor_command(monitor, command, outputs):
    """Sends one human monitor command; the first one connects. A problem text, or None."""
    try:
        if monitor.sock is None:
            monitor.connect()
        outputs.append((command, monitor.human(command)))
    except (qmp.MonitorError, OSError, ValueError) as e:
        return "monitor command '%s' failed: %s" % (command, e)
    return None


def suspended_problem(monitor, limit=60):
    """Waits until QMP reports the guest suspended (to RAM). A problem text, or None."""
    try:
        if monitor.sock is None:
            monitor.connect()
        end = time.monotonic() + limit
        while monitor.execute("query-status").get("status") != "suspended":
            if time.monotonic() > end:
                return "the guest was not suspended within %d s" % limit
            time.sleep(0.2)
    except (qmp.MonitorError, OSError, ValueError) as e:
        return "asking for the guest's status failed: %s" % e
    return None


def speaker_tones(path, window=0.02):
    """The tones of a speaker recording in order, each the frequency of a run of 20 ms windows
    (half the sign changes a second), repeats joined. Windows that hold no steady tone (a
    tone's edges, pauses) are left out."""
    import array
    import wave
    with wave.open(path) as w:
        rate, channels = w.getframerate(), w.getnchannels()
        samples = array.array("h", w.readframes(w.getnframes()))[::channels]
    size = int(rate * window)
    tones = []
    for start in range(0, len(samples) - size, size):
        chunk = samples[start:start + size]
        changes = sum((chunk[i] > 0) != (chunk[i - 1] > 0) for i in range(1, size))
        tones.append(changes / window / 2)
    return tones


def speaker_problem(path, expected):
    """The recorded tones against the expected ones (within 5 %). A problem text, or None."""
    want = [float(hz) for hz in expected.split(",")]
    heard = []
    for hz in speaker_tones(path):
        match = [w for w in set(want) if abs(hz - w) <= w * 0.05]
        if match and (not heard or heard[-1] != match[0]):
            heard.append(match[0])
    if heard != want:
        return "the speaker made the tones %s, not %s" % (
            ",".join("%g" % h for h in heard) or "none", expected)
    return None


def screen_size_line(monitor):
    """The display's size as a log line, "(screen) WIDTHxHEIGHT". A problem text or None, and
    the line."""
    try:
        if monitor.sock is None:
            monitor.connect()
        width, height = fb_screen.screen_size(monitor)
    except (qmp.MonitorError, OSError, ValueError) as e:
        return "reading the screen's size failed: %s" % e, b""
    return None, b"\n(screen) %dx%d\n" % (width, height)


def pending_output(fd):
    """What the guest wrote before it slept, still in the pipe."""
    data = b""
    while select.select([fd], [], [], 1.0)[0]:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        data += chunk
    return data


def wake_problem(monitor, commands, fd):
    """Once the guest sleeps, runs the monitor commands and wakes it through QMP. A problem
    text or None, and the guest's last output, then the commands' as suspended_monitor gives
    them."""
    problem = suspended_problem(monitor)
    if problem:
        return problem, b""
    log = pending_output(fd)
    problem, outputs = suspended_monitor(monitor, commands)
    if not problem:
        try:
            monitor.execute("system_wakeup")
        except (qmp.MonitorError, OSError, ValueError) as e:
            problem = "QMP's system_wakeup failed: %s" % e
    return problem, log + outputs


def suspended_monitor(monitor, commands):
    """Monitor commands for a suspended guest. A problem text or None, and the outputs as log
    lines ("(qemu) COMMAND", then the output) for the expectations."""
    outputs = []
    problem = None
    for command in commands:
        problem = monitor_command(monitor, command, outputs)
        if problem:
            break
    text = "".join("\n(qemu) %s\n%s\n" % pair for pair in outputs)
    return problem, text.encode("latin-1", "replace")


def screen_problem(monitor, expects, screens, font=None, rotate=0):
    """Reads the text screen until its rows show every expected pattern in order: the guest's
    last lines may still be on their way to the screen. A problem text, or None. With a font,
    the screen is a framebuffer console's picture, read cell by cell against that font."""
    patterns = [re.compile(e) for e in expects]
    for attempt in range(SCREEN_READS):
        try:
            if monitor.sock is None:
                monitor.connect()
            rows = fb_screen.read_screen(monitor, font, rotate) if font else monitor.text_screen()
        except (qmp.MonitorError, OSError, ValueError) as e:
            return "reading the screen failed: %s" % e
        screens.append(rows)
        left = list(patterns)
        for row in rows:
            if left and left[0].search(row):
                left.pop(0)
        if not left:
            return None
        time.sleep(0.5)
    return "the screen never showed: %s" % left[0].pattern


# How long one attempt to connect to a forwarded port may take.
CONNECT_TIMEOUT = 30


def wait_listening(port, proc, limit=60, host="127.0.0.1"):
    """A loaded host may start the server after the guest's first request: wait for it."""
    deadline = time.monotonic() + limit
    while proc.poll() is None and time.monotonic() < deadline:
        try:
            socket.create_connection((host, port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise SystemExit("the HTTP server on port %d did not start" % port)


def free_udp_port():
    """A UDP port on the loopback address that nothing uses now."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_port(host="127.0.0.1"):
    """A TCP port on the loopback address that nothing listens on now."""
    with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def blob_bytes(size, seed):
    """size bytes that differ from run to run but can be made twice."""
    return random.Random(seed).randbytes(size)


class HostPeers:
    """The host's side of a networked guest: the forwarded ports, a web server over a random
    file, senders that stream random bytes into a forwarded port once a console line appears,
    and fetchers that then ask a web server in the guest for that file. What the guest needs to
    know goes on its command line: "http_port=P http_sum=SHA256" for the file (fetched as
    http://10.0.2.2:P/blob), "send_sum=SHA256" for the bytes a sender streams."""

    def __init__(self, args):
        self.args = args
        self.forwards = [(free_port(), g) for g in args.forward]
        self.append = []
        self.wire = wire_hub.Wire(2 if args.b_initrd else 1) if args.wire else None
        self.server = None
        self.dir = None
        self.threads = []
        self.problems = []
        # What the senders and fetchers met on the way, shown with a failed run's log.
        self.messages = []
        self.blob = None
        seed = random.randrange(1 << 30)
        if args.http_blob:
            self.dir = tempfile.mkdtemp(prefix="quorv-http-")
            data = self.blob = blob_bytes(args.http_blob, seed)
            with open(os.path.join(self.dir, "blob"), "wb") as f:
                f.write(data)
            host = args.http_host
            port = free_port(host)
            self.server = subprocess.Popen(
                [sys.executable, "-m", "http.server", "--bind", host, "--directory",
                 self.dir, str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_listening(port, self.server, host=host)
            self.append += ["http_port=%d" % port, "http_sum=%s" % hashlib.sha256(data).hexdigest()]
        # Each sender: (pattern, host port, bytes).
        self.senders = []
        for pattern, size in args.send_after:
            if not self.forwards:
                raise SystemExit("--send-after needs a --forward port")
            data = blob_bytes(int(size), seed + 1 + len(self.senders))
            self.senders.append((re.compile(pattern), self.forwards[0][0], data))
            self.append.append("send_sum=%s" % hashlib.sha256(data).hexdigest())
        # A UDP port the guest sends to (its number goes on the command line as udp_port=P),
        # with every datagram that came, and datagrams for the guest's forwarded UDP ports.
        self.udp = None
        self.udp_received = []
        if args.udp_listen:
            self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.udp.bind(("127.0.0.1", 0))
            self.udp.settimeout(0.5)
            self.append.append("udp_port=%d" % self.udp.getsockname()[1])
            t = threading.Thread(target=self.udp_receive, daemon=True)
            t.start()
            self.threads.append(t)
        # Each: (pattern, host port, bytes).
        self.udp_senders = [(re.compile(pattern), free_udp_port(), int(gport), text.encode())
                            for pattern, gport, text in args.udp_send_after]
        # Each fetcher: (pattern, host port, path).
        self.fetchers = []
        for pattern, gport, path in args.fetch_after:
            host = [h for h, g in self.forwards if g == int(gport)]
            if not host or self.blob is None:
                raise SystemExit("--fetch-after needs --http-blob and a --forward of port %s" % gport)
            self.fetchers.append((re.compile(pattern), host[0], path))

    def qemu_options(self):
        if self.args.wire:
            return self.wire.qemu_options(0)
        if not self.args.nic:
            return []
        netdev = "user,id=n0"
        for host, guest in self.forwards:
            netdev += ",hostfwd=tcp:127.0.0.1:%d-:%d" % (host, guest)
        for _, host, guest, _ in self.udp_senders:
            netdev += ",hostfwd=udp:127.0.0.1:%d-:%d" % (host, guest)
        return ["-netdev", netdev, "-device", "ne2k_isa,netdev=n0"]

    def send(self, port, data):
        """Connects (the guest may still be starting its listener: QEMU takes the connection
        and resets it then) and streams the bytes. Only connecting has a time limit: the
        stream takes as long as the guest takes, within the run's own limits (QEMU's end
        closes the connection)."""
        start = time.monotonic()
        deadline = start + 60
        while True:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=CONNECT_TIMEOUT) as s:
                    # A time-out would bound the whole sendall, not each step of it: a loaded
                    # host takes longer than that for a large stream, and the guest is left
                    # with part of it.
                    s.settimeout(None)
                    s.sendall(data)
                    s.shutdown(socket.SHUT_WR)
                    # The guest closes when it has read everything.
                    while s.recv(65536):
                        pass
                return
            except OSError as e:
                self.messages.append("sender into port %d: attempt failed %.2f s after the "
                                     "first: %r" % (port, time.monotonic() - start, e))
                if time.monotonic() > deadline:
                    self.problems.append("sending into port %d failed: %s" % (port, e))
                    return
                time.sleep(0.5)

    def fetch(self, port, path):
        """GETs path from the guest's web server as a web client does, tried again while the
        server does not listen yet (QEMU takes the connection and resets it then), and holds
        the body against the file the host served. The verdict, "fetched N bytes sha256 SUM",
        then goes into the same port: the guest learns what arrived, and goes on only once the
        host has read everything."""
        start = time.monotonic()
        while True:
            # No time-out: the body takes as long as the guest takes, within the run's own
            # limits (QEMU's end closes the connection).
            conn = http.client.HTTPConnection("127.0.0.1", port)
            try:
                conn.request("GET", path)
                response = conn.getresponse()
                break
            except (OSError, http.client.HTTPException) as e:
                conn.close()
                self.messages.append("fetching %s from port %d: attempt failed %.2f s after the "
                                     "first: %r" % (path, port, time.monotonic() - start, e))
                if time.monotonic() - start > 60:
                    self.problems.append("fetching %s from port %d failed: %s" % (path, port, e))
                    return
                time.sleep(0.5)
        try:
            body = response.read()
        except http.client.IncompleteRead as e:
            body = e.partial
        except OSError as e:
            body = b""
            self.messages.append("fetching %s: %r" % (path, e))
        conn.close()
        if response.status != 200 or body != self.blob:
            self.problems.append("fetched %s with status %d: %d bytes of %d%s" % (
                path, response.status, len(body), len(self.blob),
                ", the bytes differ" if len(body) == len(self.blob) else ""))
        self.send(port, b"fetched %d bytes sha256 %s\n" % (len(body),
                                                          hashlib.sha256(body).hexdigest().encode()))

    def udp_receive(self):
        while self.udp:
            try:
                data = self.udp.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            self.udp_received.append(data.decode("latin-1"))

    def udp_send(self, port, data):
        """A few copies a moment apart: the guest's listener may not be ready for the first."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            for _ in range(3):
                s.sendto(data, ("127.0.0.1", port))
                time.sleep(0.5)

    def udp_problem(self, patterns):
        for pattern in patterns:
            if not any(re.search(pattern, d) for d in self.udp_received):
                return "no datagram on the host's UDP port matches %r (got %r)" % (
                    pattern, self.udp_received[:5])
        return None

    def console_lines(self, complete):
        while self.udp_senders and printed(self.udp_senders[0][0], complete):
            _, port, _, data = self.udp_senders.pop(0)
            t = threading.Thread(target=self.udp_send, args=(port, data), daemon=True)
            t.start()
            self.threads.append(t)
        while self.senders and printed(self.senders[0][0], complete):
            _, port, data = self.senders.pop(0)
            t = threading.Thread(target=self.send, args=(port, data), daemon=True)
            t.start()
            self.threads.append(t)
        while self.fetchers and printed(self.fetchers[0][0], complete):
            _, port, path = self.fetchers.pop(0)
            t = threading.Thread(target=self.fetch, args=(port, path), daemon=True)
            t.start()
            self.threads.append(t)

    def close(self):
        if self.wire:
            self.wire.close()
        if self.udp:
            udp, self.udp = self.udp, None
            udp.close()
        if self.server:
            self.server.kill()
            self.server.wait()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)


def run_again(args, log):
    """A second boot of the same machine, its disks as the first left them: its own command
    line and expected lines; the logs of both boots are kept."""
    again = argparse.Namespace(**vars(args))
    again.append = args.again_append
    again.expect = args.again_expect
    problem, second = run(again)
    return problem, log + b"\n--- second boot ---\n" + second
class SecondGuest:
    """Guest B: the same kernel with its own archive and command line, its board on the wire
    after A's. Its console is collected by a thread and checked against its own expected lines
    once A's run is over; it must end by itself within the run's time limit."""

    def __init__(self, args, wire):
        cmd = ["qemu-system-i386", "-kernel", args.kernel, "-append", args.b_append,
               "-initrd", args.b_initrd, "-no-reboot", "-display", "none", "-monitor", "none",
               "-serial", "stdio", "-m", str(args.mem)] + wire.qemu_options(1)
        if args.icount_shift is not None:
            cmd += ["-icount", "shift=%d,sleep=off" % args.icount_shift]
        elif args.icount:
            cmd += ["-icount", "shift=auto"]
        self.start = time.monotonic()
        self.messages = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=self.messages)
        self.log = b""
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            self.log += chunk

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def finish(self, args, problem, log):
        """A's problem and log, with B's problem and console added."""
        # A's failure ends B at once: what B still waits for will not come.
        left = max(args.total - (time.monotonic() - self.start), 1) if problem is None else 0
        try:
            self.proc.wait(left)
        except subprocess.TimeoutExpired:
            problem = problem or "guest B: no exit within %d s" % args.total
        self.kill()
        self.reader.join(5)
        if problem is None:
            problem = check(console_lines(self.log), args.b_expect)
            problem = problem and "guest B: " + problem
        if problem is None:
            forbidden = [re.compile(f) for f in args.b_forbid]
            for line in console_lines(self.log):
                if any(f.fullmatch(line) for f in forbidden):
                    problem = "guest B: forbidden console line: " + line
                    break
        if problem:
            self.messages.seek(0)
            log += b"\n--- guest B's serial log ---\n" + self.log
            log += b"\n--- guest B's QEMU messages ---\n" + self.messages.read()
        return problem, log


class WirePeer:
    """The host's peer on the wire: a script of tests/boot/peers whose run(wire, say) runs in
    a thread beside the guests; the lines it says are held against --peer-expect, in order."""

    def __init__(self, path, wire):
        spec = importlib.util.spec_from_file_location("wire_peer", path)
        self.module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(self.module)
        self.said = []
        self.thread = threading.Thread(target=self.run, args=(wire,), daemon=True)
        self.thread.start()

    def run(self, wire):
        try:
            self.module.run(wire, self.said.append)
        except Exception as e:  # noqa: BLE001 -- shown with the log
            self.said.append("peer failed: %r" % e)

    def finish(self, expected, problem, log):
        self.thread.join(30)
        if problem is None:
            problem = patterns_problem("\n".join(self.said), expected, "host peer")
        if problem:
            log += b"\n--- host peer ---\n" + "\n".join(self.said).encode("latin-1", "replace")
        return problem, log


def run(args):
    peers = HostPeers(args)
    second = peer = None
    try:
        if args.b_initrd:
            second = SecondGuest(args, peers.wire)
        if args.wire_peer:
            peer = WirePeer(args.wire_peer, peers.wire)
        problem, log = run_with_peers(args, peers)
        if second:
            problem, log = second.finish(args, problem, log)
        if peer:
            problem, log = peer.finish(args.peer_expect, problem, log)
    finally:
        if second:
            second.kill()
        peers.close()
    if problem is None and peers.senders:
        problem = "never sent into the guest: no line matched %s" % peers.senders[0][0].pattern
    if problem is None and peers.udp_senders:
        problem = "never sent a datagram: no line matched %s" % peers.udp_senders[0][0].pattern
    if problem is None:
        problem = peers.udp_problem(args.udp_expect)
    if problem is None and peers.fetchers:
        problem = "never fetched from the guest: no line matched %s" % peers.fetchers[0][0].pattern
    if problem is None and peers.problems:
        problem = peers.problems[0]
    if problem and peers.messages:
        log += b"\n--- host senders ---\n" + "\n".join(peers.messages).encode("latin-1", "replace")
    return problem, log


def extra_serial_problem(args):
    """The first --extra-serial-expect pattern the captured port output lacks, in order."""
    try:
        with open(args.extra_serial_file, "rb") as f:
            data = f.read().decode("latin-1")
    except OSError as e:
        return "no output from the second serial port: %s" % e
    return patterns_problem(data, args.extra_serial_expect, "second serial port")


def debugcon_problem(args):
    """The first --debugcon-expect pattern the debug port's output lacks, or the first
    --debugcon-forbid pattern it holds. The port carries numbers, one a byte (the VMI test
    ROM's call numbers): the patterns see each byte as a decimal line."""
    try:
        with open(args.debugcon_file, "rb") as f:
            data = f.read()
    except OSError as e:
        return "no debug port output: %s" % e, ""
    text = "".join("%d\n" % b for b in data)
    problem = None
    for pattern in args.debugcon_expect:
        if problem is None and not re.search(pattern, text, re.M):
            problem = "debug port: nothing matches %r" % pattern
    for pattern in args.debugcon_forbid:
        if problem is None and re.search(pattern, text, re.M):
            problem = "debug port: %r came" % pattern
    # The output can run to megabytes: a failure shows each number once, with its count.
    counts = {}
    for b in data:
        counts[b] = counts.get(b, 0) + 1
    return problem, " ".join("%d*%d" % (b, n) for b, n in sorted(counts.items()))


def patterns_problem(data, patterns, what):
    """The first of the patterns the text lacks, each searched after the one before."""
    pos = 0
    for pattern in patterns:
        m = re.compile(pattern, re.S).search(data, pos)
        if not m:
            return "%s: nothing matches %r" % (what, pattern)
        pos = m.end()
    return None


class SendAfter(argparse.Action):
    """--virtconsole-send-after PATTERN TEXT and --virtconsole-send-lines-after PATTERN N, kept
    in the order given as (PATTERN, bytes)."""
    def __call__(self, parser, namespace, values, option_string=None):
        pattern, what = values
        if option_string == "--virtconsole-send-lines-after":
            data = "".join("%d\n" % i for i in range(1, int(what) + 1)).encode()
        else:
            data = typed_bytes(what)
        getattr(namespace, self.dest).append((pattern, data))


class VirtConsole:
    """QEMU's virtio-serial-pci with a virtconsole on port 0 over a pair of FIFOs: what the
    guest writes is collected by a thread, texts are sent to it after console lines."""

    def __init__(self, args):
        self.dir = tempfile.mkdtemp(prefix="quorv-virtcon-")
        self.path = os.path.join(self.dir, "vc")
        os.mkfifo(self.path + ".in")
        os.mkfifo(self.path + ".out")
        self.data = bytearray()
        self.to_send = [(re.compile(p), data) for p, data in args.virtconsole_send_after]
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        # Texts go out in order from a thread of their own: a burst larger than the FIFO
        # holds is written as QEMU hands it to the guest.
        self.sends = []
        self.send_ready = threading.Condition()
        threading.Thread(target=self.send, daemon=True).start()

    def options(self):
        return ["-device", "virtio-serial-pci", "-chardev", "pipe,id=vcon,path=" + self.path,
                "-device", "virtconsole,chardev=vcon"]

    def read(self):
        with open(self.path + ".out", "rb", buffering=0) as f:
            while True:
                chunk = f.read(65536)
                if not chunk:
                    return
                self.data += chunk

    def console_lines(self, complete):
        while self.to_send and printed(self.to_send[0][0], complete):
            with self.send_ready:
                self.sends.append(self.to_send.pop(0)[1])
                self.send_ready.notify()

    def send(self):
        while True:
            with self.send_ready:
                while not self.sends:
                    self.send_ready.wait()
                data = self.sends.pop(0)
            try:
                with open(self.path + ".in", "wb", buffering=0) as f:
                    f.write(data)
            except OSError:
                return

    def finish(self):
        self.reader.join(5)
        shutil.rmtree(self.dir, ignore_errors=True)
        return bytes(self.data)


OVMF_CODE = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF32_VARS_4M.fd"


class EfiBoot:
    """A boot through 32-bit EFI firmware (Debian's OVMF build, which needs SMM on q35): the
    tree's EFI loader as the volume's default application, the image, the RAM disk and the
    command line beside it on a FAT directory. Without S3 the firmware keeps its start-up
    memory as boot-time data, which the loader may overwrite once it has left the firmware."""
    def __init__(self, args, append):
        self.dir = tempfile.mkdtemp(prefix="quorv-efi-")
        volume = os.path.join(self.dir, "volume")
        boot = os.path.join(volume, "EFI", "BOOT")
        os.makedirs(boot)
        shutil.copy(os.path.join(os.path.dirname(args.kernel), "BOOTIA32.EFI"), boot)
        os.symlink(os.path.abspath(args.kernel), os.path.join(volume, "corekern"))
        if args.initrd:
            os.symlink(os.path.abspath(args.initrd), os.path.join(volume, "initrd"))
        with open(os.path.join(volume, "cmdline"), "w") as f:
            f.write(append + "\n")
        vars_copy = os.path.join(self.dir, "vars.fd")
        shutil.copy(OVMF_VARS, vars_copy)
        self.volume = volume
        self.vars = vars_copy

    def options(self):
        return ["-M", "q35,smm=on", "-global", "ICH9-LPC.disable_s3=1",
                "-global", "driver=cfi.pflash01,property=secure,value=on",
                "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + OVMF_CODE,
                "-drive", "if=pflash,format=raw,unit=1,file=" + self.vars,
                "-drive", "format=raw,file=fat:rw:" + self.volume]

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def run_with_peers(args, peers):
    append = " ".join([args.append] + peers.append).strip()
    efi = EfiBoot(args, append) if args.efi else None
    try:
        return boot_and_watch(args, peers, append, efi)
    finally:
        if efi:
            efi.close()


def boot_and_watch(args, peers, append, efi):
    disk_dir = None
    if efi:
        start_with = efi.options()
    elif args.disk_boot:
        # From a disk through a boot loader: QEMU puts nothing of the kernel back at a reset.
        disk_dir = tempfile.mkdtemp(prefix="quorv-disk-")
        disk = os.path.join(disk_dir, "boot.img")
        bootdisk.make_disk(disk, args.kernel, args.initrd, append)
        start_with = ["-drive", "file=%s,format=raw,if=ide,index=0" % disk]
    else:
        start_with = ["-kernel", args.kernel, "-append", append]
    cmd = ["qemu-system-i386"] + start_with + [
           "-no-reboot", "-display", "none", "-monitor", "none",
           "-serial", "mon:stdio" if args.serial_mux or args.sysrq_on_timeout else "stdio",
           "-m", str(args.mem), "-smp", "%d,sockets=%d" % (args.smp, args.smp)]
    # One package per CPU: the firmware's MP table lists only the first CPU of a package.
    if args.mttcg:
        # The CPUs really run at once; guest time cannot follow the instruction count then.
        cmd += ["-accel", "tcg,thread=multi"]
    # Further UARTs on the machine (COM2 and on), their output discarded; with
    # --extra-serial-expect the first one's output is kept in a file.
    extra = ["null"] * args.extra_serial
    if args.extra_serial_file and extra:
        extra[0] = "file:" + args.extra_serial_file
    for backend in extra:
        cmd += ["-serial", backend]
    for spec in args.device:
        cmd += ["-device", spec]
    if args.debugcon_file:
        cmd += ["-chardev", "file,id=debugcon,path=" + args.debugcon_file,
                "-device", "isa-debugcon,chardev=debugcon"]
    if args.virtconsole:
        cmd += args.virtconsole.options()
    if args.speaker_tones:
        cmd += ["-audiodev", "wav,id=speaker,path=%s" % args.speaker_wav,
                "-machine", "pcspk-audiodev=speaker"]
    if args.initrd and not args.disk_boot and not efi:
        cmd += ["-initrd", args.initrd]
    if args.cpu:
        cmd += ["-cpu", args.cpu]
    if args.machine:
        cmd += ["-M", args.machine]
    if args.vga:
        cmd += ["-vga", args.vga]
    for prop in args.global_property:
        cmd += ["-global", prop]
    for name, value in args.qemu:
        if name == "smp":
            cmd[cmd.index("-smp") + 1] = value
        else:
            cmd += ["-" + name, value]
    cmd += peers.qemu_options()
    if args.icount_shift is not None:
        # 2^shift ns per instruction, and an idle guest skips straight to its next timer:
        # guest time depends on nothing but the instructions, so every run is the same.
        cmd += ["-icount", "shift=%d,sleep=off" % args.icount_shift]
    elif args.icount:
        # Guest time follows the instructions executed: host load cannot stall
        # the guest between two clock reads, so timing measurements are repeatable.
        cmd += ["-icount", "shift=auto"]
    stop_at = re.compile(args.stop_at) if args.stop_at else None
    reboot_seen = None  # host time and announced wait of the "Rebooting in" line
    # Texts still to type, each after its line: (pattern, bytes), in the order given.
    to_type = [(re.compile(pattern), typed_bytes(text)) for pattern, text in args.type_after]
    # QEMU's own messages go apart from the console: a warning written while the guest's last
    # line still lacks its newline would otherwise end up inside that line.
    qemu_messages = tempfile.TemporaryFile()
    # Monitor commands still to send, each after its line, through QMP.
    to_monitor = [(re.compile(pattern), command) for pattern, command in args.monitor_after]
    suspended_after = re.compile(args.suspended_after) if args.suspended_after else None
    # Wake-ups still to give, each once the guest sleeps after its line; lines before
    # `wake_from` were seen by an earlier one.
    to_wake = [re.compile(pattern) for pattern in args.wake_after]
    wake_from = 0
    # Screen sizes still to record, likewise each after its line.
    to_size = [re.compile(pattern) for pattern in args.screen_size_after]
    size_from = 0
    monitor = None
    screen_after = re.compile(args.screen_after) if args.screen_after else None
    qmp_pci_after = re.compile(args.qmp_pci_after) if args.qmp_pci_after else None
    qmp_pci = None
    pci_after = re.compile(args.pci_bars_after) if args.pci_bars_after else None
    pci_query = None
    if to_monitor or suspended_after or screen_after or qmp_pci_after or pci_after or to_wake or to_size:
        monitor_dir = tempfile.mkdtemp(prefix="quorv-qmp-")
        monitor = qmp.Monitor(os.path.join(monitor_dir, "qmp.sock"))
        cmd += monitor.options()
    typing = to_type or args.sysrq_on_timeout
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE if typing else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=qemu_messages)
    log = b""
    time_to = [re.compile(p) for p in args.time_to]
    start = last = time.monotonic()
    problem = None
    fd = proc.stdout.fileno()
    while True:
        now = time.monotonic()
        if now - start > args.total:
            problem = "no exit within %d s" % args.total
            break
        if now - last > args.silence:
            problem = "no output for %d s" % args.silence
            break
        ready, _, _ = select.select([fd], [], [], 0.5)
        if ready:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            log += chunk
            last = time.monotonic()
            complete = list(console_lines(log))[:-1]
            if time_to and time_to[0] not in args.time_seen:
                if printed(time_to[0], complete):
                    args.time_seen[time_to[0]] = last - start
                    time_to.pop(0)
            if reboot_seen is None:
                # The announcement has no newline: the last, partial line counts too.
                for l in console_lines(log):
                    m = REBOOTING.fullmatch(l)
                    if m:
                        reboot_seen = (time.monotonic(), int(m.group(1)))
                        break
            peers.console_lines(complete)
            if args.virtconsole:
                args.virtconsole.console_lines(complete)
            while to_type and printed(to_type[0][0], complete):
                if not type_into(proc, to_type.pop(0)[1]):
                    problem = "QEMU stopped reading its serial input"
                    break
            while not problem and to_monitor and printed(to_monitor[0][0], complete):
                problem = monitor_command(monitor, to_monitor.pop(0)[1], args.monitor_output)
            while not problem and to_wake:
                at = [i for i in range(wake_from, len(complete)) if matches_at(to_wake[0], complete, i)]
                if not at:
                    break
                wake_from = at[0] + 1
                to_wake.pop(0)
                problem, outputs = wake_problem(monitor, args.suspended_monitor, fd)
                log += outputs
            while not problem and to_size:
                at = [i for i in range(size_from, len(complete)) if matches_at(to_size[0], complete, i)]
                if not at:
                    break
                size_from = at[0] + 1
                to_size.pop(0)
                problem, line = screen_size_line(monitor)
                log += line
            if not problem and suspended_after and printed(suspended_after, complete):
                problem = suspended_problem(monitor)
                if not problem:
                    log += pending_output(fd)
                    problem, outputs = suspended_monitor(monitor, args.suspended_monitor)
                    log += outputs
                    break
            if not problem and qmp_pci_after and printed(qmp_pci_after, complete):
                qmp_pci_after = None
                try:
                    if monitor.sock is None:
                        monitor.connect()
                    qmp_pci = monitor.execute("query-pci")
                except (qmp.MonitorError, OSError, ValueError, KeyError) as e:
                    problem = "QMP's query-pci failed: %s" % e
            if not problem and pci_after and printed(pci_after, complete):
                pci_after = None
                try:
                    if monitor.sock is None:
                        monitor.connect()
                    pci_query = monitor.execute("query-pci")
                except (qmp.MonitorError, OSError, ValueError) as e:
                    problem = "query-pci failed: %s" % e
            if not problem and screen_after and printed(screen_after, complete):
                screen_after = None
                font = fb_screen.load_font(args.screen_font) if args.screen_font else None
                problem = screen_problem(monitor, args.screen_expect, args.screens, font,
                                         args.screen_rotate)
            if problem:
                break
            if stop_at and printed(stop_at, complete):
                break
    exited = proc.poll() is not None
    timed_out = problem is not None and problem.startswith(("no exit", "no output"))
    if timed_out and not exited and args.sysrq_on_timeout:
        log += b"\n--- SysRq %s after the time-out ---\n" % args.sysrq_on_timeout.encode()
        log += sysrq_dump(proc, fd, args.sysrq_on_timeout)
        exited = proc.poll() is not None
    if timed_out and not exited and monitor:
        log += hung_cpus_dump(monitor)
    if not exited:
        proc.kill()
    proc.wait()
    if monitor:
        monitor.close()
        os.rmdir(os.path.dirname(monitor.path))
    if disk_dir:
        shutil.rmtree(disk_dir, ignore_errors=True)
    if problem is None and to_wake:
        problem = "never woken: no line matched %s after the last wake-up" % to_wake[0].pattern
    if problem is None and to_monitor:
        problem = "monitor command never sent: %s" % to_monitor[0][1]
    if problem is None and screen_after:
        problem = "the screen was never read: no line matched %s" % args.screen_after
    ended = time.monotonic()
    if problem is None:
        problem = check(until_stop(console_lines(log), stop_at), args.expect, args.allow_warning)
    if problem is None:
        forbidden = [re.compile(f) for f in args.forbid]
        for line in until_stop(console_lines(log), stop_at):
            if any(f.fullmatch(line) for f in forbidden):
                problem = "forbidden console line: " + line
                break
    if problem is None and args.qmp_pci_after:
        problem = pci_compare.listing_problem(qmp_pci, list(console_lines(log)))
    if problem is None and args.pci_bars_after:
        problem = pci_compare.problem(pci_query, list(console_lines(log)))
    if problem is None and args.crlf:
        problem = crlf_problem(log, args.crlf)
    if problem is None and args.panic_wait:
        problem = panic_wait_problem(reboot_seen, ended)
    if problem is None and args.memory_banner_adds_up:
        problem = memory_banner_problem(list(console_lines(log)))
    if problem is None and args.stamps_advance:
        problem = stamps_problem(log)
    qemu_messages.seek(0)
    messages = qemu_messages.read()
    qemu_messages.close()
    if problem is None:
        text = messages.decode("latin-1")
        problem = patterns_problem(text, args.qemu_expect, "QEMU's messages")
        for pattern in args.qemu_forbid:
            if problem is None and re.search(pattern, text):
                problem = "QEMU's messages: %r came" % pattern
    if problem and messages:
        log += b"\n--- QEMU's messages ---\n" + messages
    if problem and args.screens:
        log += b"\n--- screen ---\n" + "\n".join(args.screens[-1]).encode("latin-1", "replace")
    if problem and args.monitor_output:
        log += b"\n--- monitor ---\n" + "".join(
            "(qemu) %s\n%s" % pair for pair in args.monitor_output).encode("latin-1", "replace")
    return problem, log


def host_load():
    """The host's load averages over 1, 5 and 15 minutes against its processor count and the
    processors this run may use (QEMU's threads inherit the harness's affinity)."""
    one, five, fifteen = os.getloadavg()
    return "%.1f %.1f %.1f on %d processors, %d of them ours" % (
        one, five, fifteen, os.cpu_count(), len(os.sched_getaffinity(0)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kernel", required=True)
    p.add_argument("--append", default="")
    p.add_argument("--initrd")
    p.add_argument("--expect", action="append", default=[])
    p.add_argument("--again-append", metavar="TEXT",
                   help="boot a second time, disks kept, with TEXT as the command line")
    p.add_argument("--again-expect", action="append", default=[], metavar="RE",
                   help="a console line of the second boot, in order")
    p.add_argument("--scratch-file", action="append", default=[], metavar="PATH",
                   help="a host file the run makes (a disk's store): removed before and after")
    p.add_argument("--total", type=int, default=120)
    p.add_argument("--silence", type=int, default=30)
    p.add_argument("--mem", type=int, default=256)
    p.add_argument("--extra-serial", type=int, default=0, help="serial ports besides the console's")
    p.add_argument("--extra-serial-expect", action="append", default=[], metavar="RE",
                   help="a pattern the output of the first extra serial port must hold (bytes "
                   "as Latin-1, searched in order after the run)")
    p.add_argument("--virtconsole", action="store_true",
                   help="a virtio console (virtio-serial-pci, a virtconsole on port 0) over FIFOs")
    p.add_argument("--virtconsole-expect", action="append", default=[], metavar="RE",
                   help="what the guest writes to the virtio console must match these, in order")
    p.add_argument("--virtconsole-send-after", nargs=2, action=SendAfter, default=[],
                   metavar=("PATTERN", "TEXT"),
                   help="once a console line matches PATTERN, send TEXT to the virtio console")
    p.add_argument("--virtconsole-send-lines-after", nargs=2, action=SendAfter, default=[],
                   dest="virtconsole_send_after", metavar=("PATTERN", "N"),
                   help="once a console line matches PATTERN, send the lines 1 to N (what "
                        "`seq 1 N` prints) to the virtio console")
    p.add_argument("--debugcon-expect", action="append", default=[], metavar="RE",
                   help="QEMU's isa-debugcon (port 0xe9) kept in a file, each byte read as a "
                        "decimal line (re.M): each of these must match")
    p.add_argument("--debugcon-forbid", action="append", default=[], metavar="RE",
                   help="what the debug port's output must not hold")
    p.add_argument("--device", action="append", default=[], metavar="SPEC",
                   help="a further QEMU device (-device SPEC), such as edu or pci-bridge,chassis_nr=1")
    p.add_argument("--smp", type=int, default=1)
    p.add_argument("--smp-setting", metavar="NAME",
                   help="an environment variable that, when set, gives the number of CPUs "
                   "instead of --smp (a benchmark's setting)")
    p.add_argument("--host-load", action="store_true",
                   help="print the host's load average and processor count before and after "
                   "the run, beside the figures (they depend on the host's idle cores)")
    p.add_argument("--qemu-expect", action="append", default=[], metavar="RE",
                   help="QEMU's own messages (its trace events among them) must match these, in order")
    p.add_argument("--qemu-forbid", action="append", default=[], metavar="RE",
                   help="QEMU's own messages must not match this")
    p.add_argument("--efi", action="store_true",
                   help="boot through the EFI loader (BOOTIA32.EFI beside the image) under OVMF")
    p.add_argument("--qemu", nargs=2, action="append", default=[], metavar=("NAME", "VALUE"),
                   help="a further QEMU option -NAME VALUE (smp replaces the CPU layout), such as "
                        "acpitable file=T or smbios type=1,manufacturer=M")
    p.add_argument("--cpu", help="the processor model QEMU emulates")
    p.add_argument("--machine", help="the machine QEMU emulates (its default pc, or q35)")
    p.add_argument("--global", dest="global_property", action="append", default=[],
                   metavar="DEVICE.PROPERTY=VALUE", help="a property of one of the machine's devices")
    p.add_argument("--mttcg", action="store_true",
                   help="one host thread per CPU (no --icount with it)")
    p.add_argument("--icount", action="store_true",
                   help="a clock driven by the instruction count instead of the host's")
    p.add_argument("--icount-shift", type=int, choices=range(0, 11), metavar="0..10",
                   help="guest time from the instruction count alone, 2^N ns each (--icount "
                   "rescales it to the host's speed)")
    p.add_argument("--stop-at", help="a console line that ends the run (a boot that halts)")
    p.add_argument("--memory-banner-adds-up", action="store_true",
                   help="check the memory banner's figures against the memory map")
    p.add_argument("--allow-warning", action="append", default=[],
                   help="a warning whose report line matches this is no failure")
    p.add_argument("--forbid", action="append", default=[],
                   help="a console line that must not appear anywhere")
    p.add_argument("--panic-wait", action="store_true",
                   help="check that the restart after a panic waits the announced time")
    p.add_argument("--type-after", nargs=2, action="append", default=[],
                   metavar=("PATTERN", "TEXT"),
                   help="once a console line matches PATTERN, type TEXT (string escapes "
                   "allowed) into the serial port; several are typed in the order given")
    p.add_argument("--monitor-after", nargs=2, action="append", default=[],
                   metavar=("PATTERN", "COMMAND"),
                   help="once a console line matches PATTERN, run COMMAND in QEMU's monitor "
                   "(through QMP); several are sent in the order given")
    p.add_argument("--suspended-after", metavar="PATTERN",
                   help="after a console line matching PATTERN, wait until QMP reports the guest "
                        "suspended, and end the run there")
    p.add_argument("--suspended-monitor", metavar="COMMAND", action="append", default=[],
                   help="once the guest is suspended (--suspended-after), run COMMAND in QEMU's "
                        "monitor; its output joins the log for the expectations")
    p.add_argument("--disk-boot", action="store_true",
                   help="boot from a disk made for the run (bootdisk.py) instead of -kernel")
    p.add_argument("--wake-after", metavar="PATTERN", action="append", default=[],
                   help="after a line matching PATTERN, wait until the guest is suspended and "
                   "wake it (QMP system_wakeup); in order, each after the previous one's line")
    p.add_argument("--screen-size-after", metavar="PATTERN", action="append", default=[],
                   help="after a line matching PATTERN, the display's size (a screendump's) "
                   "joins the log as \"(screen) WIDTHxHEIGHT\"; in order, each after the last one's line")
    p.add_argument("--speaker-tones", metavar="HZ,HZ...",
                   help="the PC speaker's sound is recorded; the tones it made, in order, with "
                   "repeats of one tone joined, are these")
    p.add_argument("--qmp-pci-after", metavar="PATTERN",
                   help="once a console line matches PATTERN, ask QMP's query-pci; the run "
                   "then passes only if the guest's \"pcilist\" and \"pcibar\" lines are "
                   "exactly the functions and placed BARs it reports")
    p.add_argument("--screen-after", metavar="PATTERN",
                   help="once a console line matches PATTERN, read the VGA text screen through "
                   "the monitor and check it against --screen-expect")
    p.add_argument("--screen-expect", action="append", default=[], metavar="RE",
                   help="a row of the screen read by --screen-after (searched; in order)")
    p.add_argument("--screen-font", metavar="PATH",
                   help="read the screen as a framebuffer console's picture (screendump), each "
                   "cell matched against the font table of this kernel source file")
    p.add_argument("--screen-rotate", type=int, default=0, choices=range(4),
                   help="the framebuffer console's rotation, for --screen-font")
    p.add_argument("--pci-bars-after", metavar="PATTERN",
                   help="once a console line matches PATTERN, ask QEMU (QMP query-pci) where "
                   "each PCI function's BARs and ROM are, and compare with the guest's "
                   "pci-bar and pci-rom lines")
    p.add_argument("--serial-mux", action="store_true",
                   help="QEMU's escapes on the console line: typing Ctrl-A B sends a break")
    p.add_argument("--sysrq-on-timeout", metavar="KEYS",
                   help="when the guest hangs, send these SysRq keys over the console (e.g. "
                   "'lt': every CPU's backtrace, then every task's state) and keep what they "
                   "print in the log; implies --serial-mux")
    p.add_argument("--vga", help="QEMU's display adapter (-vga: std, cirrus, none ...)")
    p.add_argument("--crlf", action="append", default=[],
                   help="a console line that must reach the port ended by CR LF")
    p.add_argument("--report", action="append", default=[],
                   help="console lines to print when the test passes (results the guest collected)")
    p.add_argument("--time-to", action="append", default=[], metavar="PATTERN",
                   help="print the wall time from QEMU's start to the first console line "
                   "matching PATTERN when the test passes")
    p.add_argument("--guest-span", nargs=2, action="append", default=[], metavar=("START", "END"),
                   help="print the guest time (console stamps) from the first line matching START "
                   "to the first after it matching END when the test passes")
    p.add_argument("--stamps-advance", action="store_true",
                   help="check that the console's time stamps advance and never go back")
    p.add_argument("--nic", action="store_true",
                   help="an ISA NE2000-class board on QEMU's user network (gateway and host "
                   "10.0.2.2, DHCP)")
    p.add_argument("--forward", type=int, action="append", default=[], metavar="GPORT",
                   help="forward a free host TCP port on 127.0.0.1 to this guest port (--nic)")
    p.add_argument("--http-blob", type=int, metavar="BYTES",
                   help="serve a random file of this size over HTTP on the host")
    p.add_argument("--http-host", default="127.0.0.1", metavar="ADDR",
                   help="the host address the web server listens on (::1: the guest reaches "
                   "it as fec0::2 on the user network)")
    p.add_argument("--send-after", nargs=2, action="append", default=[],
                   metavar=("PATTERN", "BYTES"),
                   help="once a console line matches PATTERN, stream that many random bytes "
                   "into the first --forward port")
    p.add_argument("--fetch-after", nargs=3, action="append", default=[],
                   metavar=("PATTERN", "GPORT", "PATH"),
                   help="once a console line matches PATTERN, GET PATH over HTTP from the "
                   "--forward port GPORT, hold the body against the --http-blob file, and stream "
                   "\"fetched N bytes sha256 SUM\" into that port")
    p.add_argument("--udp-listen", action="store_true",
                   help="receive datagrams on a free host UDP port, named to the guest as "
                   "udp_port=P on its command line (the guest reaches it as 10.0.2.2:P)")
    p.add_argument("--udp-expect", action="append", default=[], metavar="RE",
                   help="some datagram the --udp-listen port received matches RE")
    p.add_argument("--udp-send-after", nargs=3, action="append", default=[],
                   metavar=("PATTERN", "GPORT", "TEXT"),
                   help="once a console line matches PATTERN, send TEXT to the guest's UDP port "
                   "GPORT through a forwarded host port (--nic)")
    p.add_argument("--wire", action="store_true",
                   help="the network board on a virtual wire (a hub on this machine) instead "
                   "of the user network, shared with guest B and the host peer")
    p.add_argument("--b-initrd", help="a second guest (B) on the wire, booting this archive")
    p.add_argument("--b-append", default="", help="guest B's kernel command line")
    p.add_argument("--b-expect", action="append", default=[], metavar="RE",
                   help="a console line of guest B to come, in order")
    p.add_argument("--b-forbid", action="append", default=[], metavar="RE",
                   help="a console line guest B must not print")
    p.add_argument("--wire-peer", metavar="SCRIPT",
                   help="a host peer on the wire: the script's run(wire, say) in a thread")
    p.add_argument("--peer-expect", action="append", default=[], metavar="RE",
                   help="a line the host peer said (searched in order)")
    args = p.parse_args()
    if (args.b_initrd or args.wire_peer) and not args.wire:
        p.error("--b-initrd and --wire-peer need --wire")
    if args.smp_setting and os.environ.get(args.smp_setting):
        try:
            args.smp = int(os.environ[args.smp_setting])
        except ValueError:
            args.smp = 0
        if not 1 <= args.smp <= 32:
            p.error("%s is a number of CPUs from 1 to 32, not '%s'"
                    % (args.smp_setting, os.environ[args.smp_setting]))
    load_before = host_load()
    args.time_seen = {}
    args.monitor_output = []
    args.screens = []
    args.extra_serial_file = None
    if args.extra_serial_expect:
        capture_dir = tempfile.mkdtemp(prefix="quorv-serial-")
        args.extra_serial_file = os.path.join(capture_dir, "serial1")
    args.virtconsole = VirtConsole(args) if args.virtconsole else None
    args.debugcon_file = None
    if args.debugcon_expect or args.debugcon_forbid:
        args.debugcon_file = os.path.join(tempfile.mkdtemp(prefix="quorv-debugcon-"), "debugcon")
    for path in args.scratch_file:
        if os.path.exists(path):
            os.remove(path)
    args.speaker_wav = None
    if args.speaker_tones:
        args.speaker_wav = os.path.join(tempfile.mkdtemp(prefix="quorv-speaker-"), "speaker.wav")
    problem, log = run(args)
    if args.speaker_wav:
        if not problem:
            problem = speaker_problem(args.speaker_wav, args.speaker_tones)
        shutil.rmtree(os.path.dirname(args.speaker_wav), ignore_errors=True)
    if not problem and args.again_append is not None:
        problem, log = run_again(args, log)
    for path in args.scratch_file:
        if os.path.exists(path):
            os.remove(path)
    if args.virtconsole:
        data = args.virtconsole.finish()
        if not problem:
            problem = patterns_problem(data.decode("latin-1"), args.virtconsole_expect, "virtio console")
            if problem:
                log += b"\n--- virtio console ---\n" + repr(data).encode("latin-1")
    if not problem and args.extra_serial_file:
        problem = extra_serial_problem(args)
        if problem:
            with open(args.extra_serial_file, "rb") as f:
                log += b"\n--- second serial port ---\n" + repr(f.read()).encode("latin-1")
        shutil.rmtree(os.path.dirname(args.extra_serial_file), ignore_errors=True)
    if args.debugcon_file:
        debug_problem, summary = debugcon_problem(args)
        if not problem and debug_problem:
            problem = debug_problem
            log += b"\n--- debug port (line*count) ---\n" + summary.encode("latin-1")
        shutil.rmtree(os.path.dirname(args.debugcon_file), ignore_errors=True)
    if problem:
        sys.stdout.write("boot test failed: %s\n--- serial log ---\n" % problem)
        sys.stdout.write(log.decode("latin-1"))
        sys.stdout.write("\n--- end of serial log ---\n")
        return 1
    reports = [re.compile(r) for r in args.report]
    for line in console_lines(log):
        if any(r.fullmatch(line) for r in reports):
            print(line)
    for pattern, seconds in args.time_seen.items():
        print("time to '%s': %.2f s" % (pattern.pattern, seconds))
    for start, end in args.guest_span:
        print("guest time from '%s' to '%s': %s" % (start, end, guest_span(log, start, end)))
    if args.host_load:
        print("host load average before: %s; after: %s" % (load_before, host_load()))
    print("boot test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
