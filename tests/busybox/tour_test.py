#!/usr/bin/env python3
"""The README's tour, typed at the prompt through `make run`'s own script (scripts/run-qemu
with the commands on its standard input), so that the README shows what the kernel does.

The tour is the first indented block of the README's "A tour" section that holds prompts
("quorv:/# "): each prompt line is a command, the lines under it what the command prints.
Every line shown must come out of its command, in order (other lines may come between them;
"..." marks lines left out); numbers and runs of blanks may differ. The web server the tour
fetches from is started here on 127.0.0.1, serving what the tour shows the fetch print. The
machine runs on QEMU's user network restricted to forwards to this host's loopback: the
guest cannot reach the host's alias 10.0.2.2 there, so the fetch's address 10.0.2.2:PORT is
typed as a forwarded address (10.0.2.100:PORT) that leads to the server.

    tour_test.py --readme README.md --run-qemu scripts/run-qemu --kernel IMAGE --initrd ARCHIVE"""
import argparse
import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

PROMPT = "quorv:/# "
HOST_URL = re.compile(r"http://10\.0\.2\.2:(\d+)/(\S*)")
FORWARDED = "10.0.2.100"
KERNEL_LINE = re.compile(r"\[ *\d+\.\d+\] ")
# What no line of the run may say.
FORBIDDEN = re.compile(r"Oops|BUG: |Kernel panic|WARNING: at|can't|not found|No such|vectl: ")


def read_tour(readme):
    """[(command, [lines shown under it])] of the tour block."""
    with open(readme) as f:
        text = f.read()
    section = re.search(r"^## A tour\n(.*?)(?=^## )", text, re.S | re.M)
    if not section:
        raise SystemExit("README has no section '## A tour'")
    for block in re.findall(r"(?:^    .*\n|^\n)+", section.group(1), re.M):
        lines = [l[4:] for l in block.splitlines() if l.startswith("    ")]
        if any(l.startswith(PROMPT) for l in lines):
            break
    else:
        raise SystemExit("the tour section has no block with the prompt '%s'" % PROMPT)
    tour = []
    for line in lines:
        if line.startswith(PROMPT):
            tour.append((line[len(PROMPT):].strip(), []))
        elif tour and line.strip() != "...":
            tour[-1][1].append(line)
    return tour


def loose(line):
    """A pattern for a shown line: numbers and runs of blanks may differ."""
    words = []
    for word in line.split():
        words.append("".join(r"\d+" if p.isdigit() else re.escape(p) for p in re.split(r"(\d+)", word) if p))
    return re.compile(r"\s*" + r"\s+".join(words) + r"\s*")


def serve(root, requests):
    """A web server over root on a free port of 127.0.0.1, noting each path asked for."""
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=root, **k)

        def log_message(self, fmt, *args):
            requests.append(self.path)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def console_answers(console):
    """[(command line as echoed, [lines])] for each prompt of the console; a kernel message
    that came between the prompt and the echo, or in the middle of the echo (which then goes
    on after it), is passed over."""
    text = console.replace("\x1b[6n", "").replace("\r", "")
    answers = []
    for part in text.split(PROMPT)[1:]:
        lines = part.split("\n")
        while len(lines) > 1:
            message = KERNEL_LINE.search(lines[0])
            if not message:
                break
            lines = [lines[0][:message.start()] + lines[1]] + lines[2:]
        answers.append((lines[0].strip(), lines[1:]))
    return answers


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--readme", required=True)
    p.add_argument("--run-qemu", required=True)
    p.add_argument("--kernel", required=True)
    p.add_argument("--initrd", required=True)
    p.add_argument("--timeout", type=float, default=280)
    args = p.parse_args()
    # The script runs from the tree's top folder.
    args.kernel, args.initrd = os.path.abspath(args.kernel), os.path.abspath(args.initrd)
    tour = read_tour(args.readme)

    root = tempfile.mkdtemp(prefix="quorv-tour-")
    requests = []
    server = serve(root, requests)
    forwards = {}
    typed = []
    for command, shown in tour:
        m = HOST_URL.search(command)
        if m:
            path = os.path.join(root, m.group(2))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("".join(l + "\n" for l in shown))
            forwards[m.group(1)] = "guest:%s:%s-127.0.0.1:%d" % (FORWARDED, m.group(1), server.server_port)
            command = command.replace("10.0.2.2:", FORWARDED + ":")
        typed.append(command)
    if not forwards:
        raise SystemExit("the tour fetches nothing from http://10.0.2.2:PORT/")

    env = dict(os.environ, QUORV_NET="restrict", QUORV_FWD=" ".join(forwards.values()),
               QUORV_INITRD=args.initrd, QUORV_CPUS="2")
    env.pop("QUORV_DISPLAY", None)
    env.pop("QUORV_APPEND", None)
    # QEMU runs under the script's feeder: a time-out ends the whole group.
    run = subprocess.Popen([args.run_qemu, args.kernel], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=env, start_new_session=True)
    try:
        out, _ = run.communicate("".join(c + "\n" for c in typed).encode(), timeout=args.timeout)
        timed_out = False
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        out, _ = run.communicate()
        timed_out = True
    finally:
        server.shutdown()
        shutil.rmtree(root)
    console = out.decode(errors="replace")
    if timed_out:
        print(console)
        print("FAIL: the tour did not end within %d s" % args.timeout)
        return 1

    problems = []
    answers = console_answers(console)
    if len(answers) < len(typed):
        problems.append("%d prompts for %d commands" % (len(answers), len(typed)))
    for (command, shown), typed_command, (echo, lines) in zip(tour, typed, answers):
        if echo != typed_command:
            problems.append("typed %r, the console shows %r" % (typed_command, echo))
            continue
        at = 0
        for want in shown:
            pattern = loose(want)
            while at < len(lines) and not pattern.fullmatch(lines[at]):
                at += 1
            if at == len(lines):
                problems.append("%s: no line %r (in order) in what it printed:\n    %s"
                                % (command, want, "\n    ".join(lines)))
                break
            at += 1
    for line in console.splitlines():
        if FORBIDDEN.search(line):
            problems.append("the console says: " + line.strip())
    if not requests:
        problems.append("the web server was never asked for a file")
    if "Restarting system." not in console:
        problems.append("the run did not end with the reboot")
    print(console)
    for problem in problems:
        print("FAIL: " + problem)
    if not problems:
        print("tour: %d commands, every shown line seen" % len(typed))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
