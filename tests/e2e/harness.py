"""Runs the shipped kelvo_daemon in a private mount namespace.

The daemon reads and writes fixed paths under /home/ur. Each Daemon gets a
temporary directory that is bound over /home inside its own user and mount
namespace, so the real /home is never touched and the test can read the
configuration and log afterwards. The network namespace is shared, so the
test talks to the daemon over loopback.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SKIP_EXIT_CODE = 77

ENTRY_TIME = re.compile(r"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123]\d [0-2]\d:[0-5]\d:[0-6]\d \d{4}")

def _namespace_prefix(bind_count=0):
    """The command prefix that runs a program with its own /home, and with
    `bind_count` further (source, target) pairs bound inside it. Its
    arguments: the directory for /home, each pair's source and target, then
    the program and its arguments."""
    script = 'mount --bind "$1" /home && shift'
    script += ' && mount --bind "$1" "$2" && shift 2' * bind_count
    return ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script + ' && exec "$@"', "sh"]


def namespaces_available():
    """True when this process may bind a directory over /home in a private namespace."""
    if shutil.which("unshare") is None or not os.path.isdir("/home"):
        return False
    with tempfile.TemporaryDirectory() as tmp:
        try:
            result = subprocess.run(_namespace_prefix() + [tmp, "true"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            return False
        return result.returncode == 0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port, timeout=0.2):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout):
            return True
    except OSError:
        return False


class Daemon:
    """One daemon process with its own /home. Use as a context manager."""

    def __init__(self, executable, config=None, port=None, env=None, binds=()):
        self.executable = executable
        self.port = port if port is not None else free_port()
        if config is None:
            config = '{"daemon_server_port":%d}' % self.port
        self.config = config  # text of config.json, or False for no file
        self.env = env
        # (source, target) pairs bound inside the namespace, targets as the
        # daemon sees them (under /home); each target must exist in self.home.
        self.binds = list(binds)
        self.tmp = tempfile.mkdtemp(prefix="kelvo-e2e-")
        self.home = os.path.join(self.tmp, "home")
        self.daemon_dir = os.path.join(self.home, "ur", ".Velmar", "daemon")
        self.log_path = os.path.join(self.daemon_dir, "daemon.log")
        self.stdout_path = os.path.join(self.tmp, "stdout")
        self.stderr_path = os.path.join(self.tmp, "stderr")
        self.proc = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Stops the daemon and removes its files."""
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self):
        os.makedirs(self.daemon_dir, exist_ok=True)
        if self.config is not False:
            with open(os.path.join(self.daemon_dir, "config.json"), "w") as f:
                f.write(self.config)
        env = dict(os.environ)
        if self.env:
            env.update(self.env)
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            mounts = [path for bind in self.binds for path in bind]
            self.proc = subprocess.Popen(_namespace_prefix(len(self.binds)) + [self.home] + mounts
                                         + [self.executable],
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)

    def wait_serving(self, timeout=30):
        """Waits until the log says the server started and the port accepts."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("daemon exited with %s; log: %r; stderr: %r"
                                     % (self.proc.returncode, self.log_text(), self.stderr()))
            if "DaemonServer started" in self.log_text() and port_open(self.port):
                return
            time.sleep(0.02)
        raise AssertionError("daemon not serving after %ss; log: %r" % (timeout, self.log_text()))

    def wait_exit(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def url(self, path="/RPC2"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def log_text(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def log_messages(self):
        """The messages of the log's entries; fails on any line not in entry form."""
        lines = self.log_text().split("\n")
        if lines[-1] != "":
            raise AssertionError("log does not end in a line feed: %r" % self.log_text())
        lines.pop()
        if len(lines) % 2:
            raise AssertionError("log has a stray line: %r" % self.log_text())
        messages = []
        for stamp, body in zip(lines[0::2], lines[1::2]):
            if not ENTRY_TIME.fullmatch(stamp) or not body.startswith("   "):
                raise AssertionError("not a log entry: %r / %r" % (stamp, body))
            messages.append(body[3:])
        return messages

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read()

    def rss_kib(self):
        return rss_kib(self.proc.pid)


def rss_kib(pid):
    """The resident memory of process `pid`, in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for process %d" % pid)


def main():
    """Entry point of an end-to-end test file: argv[1] is the daemon executable."""
    if len(sys.argv) < 2:
        sys.exit("usage: %s PATH_TO_kelvo_daemon" % sys.argv[0])
    global EXECUTABLE
    EXECUTABLE = os.path.abspath(sys.argv[1])
    if not namespaces_available():
        print("skipped: user and mount namespaces are not available here")
        sys.exit(SKIP_EXIT_CODE)
    program = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


EXECUTABLE = None
