"""A small client for QEMU's machine protocol (QMP) on a Unix socket, so that a boot test can
drive the monitor while the guest runs: human-monitor-command passes any monitor command
("mce ...", "sendkey ...", "xp ...", "screendump ...") and returns its text output; text_screen
reads the VGA text window through "xp".

    monitor = Monitor(path)          # QEMU started with -qmp unix:PATH,server=on,wait=off
    monitor.connect(timeout=30)
    text = monitor.human("info registers")
    monitor.close()
"""
import json
import os
import socket
import time


class MonitorError(Exception):
    pass


class Monitor:
    def __init__(self, path):
        self.path = path
        self.sock = None
        self.buffer = b""

    def options(self):
        """QEMU's arguments that open the socket this client connects to."""
        return ["-qmp", "unix:%s,server=on,wait=off" % self.path]

    def connect(self, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(self.path)
                break
            except OSError:
                self.sock.close()
                self.sock = None
                if time.monotonic() > deadline:
                    raise MonitorError("no monitor socket at %s" % self.path)
                time.sleep(0.1)
        self.sock.settimeout(timeout)
        greeting = self._message()
        if "QMP" not in greeting:
            raise MonitorError("not a QMP greeting: %r" % greeting)
        self.execute("qmp_capabilities")

    def _message(self):
        # One JSON object a line; asynchronous events come between the replies.
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise MonitorError("the monitor closed its socket")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def execute(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.sock.sendall(json.dumps(request).encode() + b"\n")
        while True:
            reply = self._message()
            if "error" in reply:
                raise MonitorError("%s: %s" % (command, reply["error"].get("desc", reply)))
            if "return" in reply:
                return reply["return"]

    def human(self, command_line):
        """Runs a human monitor command; its text output comes back (errors are text too)."""
        return self.execute("human-monitor-command", **{"command-line": command_line})

    def text_screen(self, columns=80, rows=25, address=0xb8000):
        """The rows of a text screen in guest memory (two bytes a cell, the character first),
        read with "xp"; trailing blanks are dropped."""
        cells = []
        count = columns * rows
        while len(cells) < count:
            chunk = min(count - len(cells), 512)
            out = self.human("xp /%dhx 0x%x" % (chunk, address + 2 * len(cells)))
            words = [w for line in out.splitlines() for w in line.split(":", 1)[-1].split()]
            if not words:
                raise MonitorError("xp gave nothing: %r" % out)
            cells += [int(w, 16) for w in words]
        text = "".join(chr(c & 0xff) if 32 <= (c & 0xff) < 127 else " " for c in cells[:count])
        return [text[r * columns:(r + 1) * columns].rstrip() for r in range(rows)]

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None
        try:
            os.unlink(self.path)
        except OSError:
            pass
