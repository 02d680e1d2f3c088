"""Runs a program in a pseudo-terminal and reads its screen with pyte.

    from ptyscreen import PtyProgram

    with PtyProgram([path, "arg"], rows=25, cols=80, cwd=dir) as p:
        p.wait_for_text("File name? ")
        p.send("LEVEL.WAD\r")
        status = p.wait_exit()
        print(p.row(1), p.cell(1, 1).fg, p.cursor())

Rows and columns count from 1, as on the programs' screen. The pty's slave
side stays open here too, so that its terminal modes can be read after the
program has ended (see `modes()`).
"""

import fcntl
import os
import select
import signal
import struct
import subprocess
import termios
import time

import pyte

# Keys as a terminal sends them.
KEYS = {
    "enter": b"\r", "backspace": b"\x7f", "escape": b"\x1b", "ctrl_c": b"\x03",
    "up": b"\x1b[A", "down": b"\x1b[B", "right": b"\x1b[C", "left": b"\x1b[D",
    "home": b"\x1b[H", "end": b"\x1b[F", "insert": b"\x1b[2~", "delete": b"\x1b[3~",
    "page_up": b"\x1b[5~", "page_down": b"\x1b[6~", "f1": b"\x1bOP", "f5": b"\x1b[15~",
}


class Timeout(AssertionError):
    pass


def _set_size(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


class PtyProgram:
    def __init__(self, argv, rows=25, cols=80, cwd=None, env=None, term="xterm", stdin=None, stdout=None):
        """Starts `argv` with the pty as its terminal. `stdin` or `stdout`, when
        given (a file object or descriptor), replaces the pty for that stream.
        `term` None: no TERM in the environment."""
        self.rows, self.cols = rows, cols
        self.master, self.slave = os.openpty()
        _set_size(self.slave, rows, cols)
        environment = dict(os.environ if env is None else env)
        environment.pop("TERM", None)
        if term is not None:
            environment["TERM"] = term
        environment["LINES"], environment["COLUMNS"] = str(rows), str(cols)
        slave = self.slave

        def become_terminal_owner():
            # A session of its own with the pty as its controlling terminal,
            # so that Ctrl+C and a resize reach it as signals. Standard error
            # is always the pty. Ctrl+C must work even when the tests run
            # as a background job, which inherits SIGINT ignored.
            fcntl.ioctl(2, termios.TIOCSCTTY, 0)
            signal.signal(signal.SIGINT, signal.SIG_DFL)

        self.process = subprocess.Popen(
            argv, cwd=cwd, env=environment, stdin=slave if stdin is None else stdin,
            stdout=slave if stdout is None else stdout, stderr=slave,
            start_new_session=True, preexec_fn=become_terminal_owner, close_fds=True)
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.output = bytearray()  # every byte the program wrote
        self.status = None

    # ------------------------------------------------------------ reading

    def pump(self, timeout=0.05):
        """Reads what the program wrote within `timeout` seconds (or until it
        pauses after writing); returns the bytes read."""
        got = bytearray()
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                break
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
            deadline = max(deadline, time.monotonic() + 0.02)
        if got:
            self.output += got
            self.stream.feed(bytes(got))
        return bytes(got)

    def wait_until(self, predicate, timeout=10.0, what="a condition"):
        deadline = time.monotonic() + timeout
        while True:
            self.pump(0.05)
            if predicate():
                return
            if time.monotonic() > deadline:
                raise Timeout("timed out waiting for %s; screen:\n%s" % (what, self.text()))

    def wait_for_text(self, text, timeout=10.0):
        """Waits until `text` shows anywhere on the screen."""
        self.wait_until(lambda: any(text in line for line in self.screen.display),
                        timeout, repr(text))

    def wait_for_row(self, row, text, timeout=10.0):
        """Waits until row `row` (trailing blanks dropped) equals `text`."""
        self.wait_until(lambda: self.row(row) == text, timeout, "row %d == %r" % (row, text))

    # ------------------------------------------------------------ writing

    def send(self, data):
        """Types `data`: bytes, text, or a name from KEYS."""
        if isinstance(data, str):
            data = KEYS.get(data, data.encode("utf-8"))
        os.write(self.master, data)

    def resize(self, rows, cols):
        """Resizes the terminal (the program gets SIGWINCH) and the screen."""
        self.rows, self.cols = rows, cols
        self.screen.resize(rows, cols)
        _set_size(self.master, rows, cols)

    def signal(self, number):
        self.process.send_signal(number)

    # ------------------------------------------------------------ the screen

    def row(self, row):
        """Row `row`'s text without its trailing blanks."""
        return self.screen.display[row - 1].rstrip()

    def row_text(self, row):
        return self.screen.display[row - 1]

    def rows_text(self):
        return [line.rstrip() for line in self.screen.display]

    def text(self):
        return "\n".join("%2d|%s" % (i + 1, line) for i, line in enumerate(self.screen.display))

    def cell(self, row, col):
        """The pyte character at a place: .data, .fg, .bg, .bold, .blink."""
        return self.screen.buffer[row - 1][col - 1]

    def cursor(self):
        """(row, column) of the cursor."""
        return self.screen.cursor.y + 1, self.screen.cursor.x + 1

    def cursor_hidden(self):
        return self.screen.cursor.hidden

    # ------------------------------------------------------------ the end

    def wait_exit(self, timeout=10.0):
        """Waits for the program to end, reads what it wrote, and returns its
        exit status (negative: the signal that ended it)."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None:
            self.pump(0.05)
            if time.monotonic() > deadline:
                raise Timeout("the program did not end; screen:\n" + self.text())
        self.pump(0.1)
        self.status = self.process.returncode
        return self.status

    def press_until_exit(self, key="k", timeout=10.0):
        """Presses `key` every 0.3 s until the program ends, and returns its
        exit status: the closing key wait throws away keys that come before
        it is ready for them."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            self.send(key)
            self.pump(0.3)
        return self.wait_exit(5)

    def modes(self):
        """The terminal modes of the pty now (termios.tcgetattr's list)."""
        return termios.tcgetattr(self.slave)

    def line_mode_restored(self):
        """True when the pty is back in line mode with echo."""
        lflag = self.modes()[3]
        return bool(lflag & termios.ICANON) and bool(lflag & termios.ECHO)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def run_redirected(argv, stdin_bytes=b"", cwd=None, env=None, timeout=30):
    """Runs a program with standard input from bytes and output to a pipe;
    returns (exit status, output bytes)."""
    done = subprocess.run(argv, input=stdin_bytes, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          cwd=cwd, env=env, timeout=timeout)
    return done.returncode, done.stdout


__all__ = ["PtyProgram", "KEYS", "Timeout", "run_redirected", "signal"]
