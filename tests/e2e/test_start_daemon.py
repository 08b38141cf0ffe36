"""scripts/start-daemon, the end of scripts/run-daemon, run as root.

Who owns what it creates, how it reports a daemon that fails, and how a stop
reaches the daemon. Each run has a private mount and network namespace: a
temporary directory is bound over /home, and copies of /etc/passwd and
/etc/group, with or without a user ur, over the real ones; the daemon's
default port is then private too. Needs real root, since files are handed to
a user id that a user namespace would not map; skipped (77) elsewhere.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "start-daemon")
UR_IDS = (4321, 4322)  # ur's user and group id in the copied passwd and group
ROOT_IDS = (0, 0)
LOG = "/home/ur/.Velmar/daemon/daemon.log"

_NAMESPACE_PREFIX = ["unshare", "--mount", "--net", "sh", "-c",
                     'mount --bind "$1/home" /home && mount --bind "$1/passwd" /etc/passwd && '
                     'mount --bind "$1/group" /etc/group && shift && exec "$@"', "sh"]


def _copy_without_ur(source, target, ur_line):
    with open(source) as f:
        lines = [line for line in f if not line.startswith("ur:")]
    if ur_line:
        lines.append(ur_line + "\n")
    with open(target, "w") as f:
        f.writelines(lines)


class Run:
    """One start-daemon process in its own namespaces; its files in a temp dir."""

    def __init__(self, with_ur=True):
        self.tmp = tempfile.mkdtemp(prefix="kelvo-start-")
        os.mkdir(os.path.join(self.tmp, "home"))
        _copy_without_ur("/etc/passwd", os.path.join(self.tmp, "passwd"),
                         "ur:x:%d:%d::/home/ur:/bin/sh" % UR_IDS if with_ur else None)
        _copy_without_ur("/etc/group", os.path.join(self.tmp, "group"),
                         "ur:x:%d:" % UR_IDS[1] if with_ur else None)
        self.proc = None

    def path(self, inside):
        """Where the path `inside` (under /home) is seen from outside."""
        return os.path.join(self.tmp, "home", os.path.relpath(inside, "/home"))

    def make(self, inside, content=None):
        """Creates a directory (content None) or a file, as root, as a user would have."""
        if content is None:
            os.makedirs(self.path(inside))
        else:
            with open(self.path(inside), "w") as f:
                f.write(content)

    def owner(self, inside):
        st = os.lstat(self.path(inside))
        return (st.st_uid, st.st_gid)

    def start(self):
        # Started as a terminal starts a foreground command: in a process
        # group of its own, which the test can signal whole as Ctrl-C does,
        # and with the stop signals at their default actions, whatever this
        # test runner inherited (a shell ignores them in background jobs).
        def as_foreground():
            for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
                signal.signal(signum, signal.SIG_DFL)

        with open(os.path.join(self.tmp, "stdout"), "wb") as out, \
                open(os.path.join(self.tmp, "stderr"), "wb") as err:
            self.proc = subprocess.Popen(_NAMESPACE_PREFIX + [self.tmp, "bash", SCRIPT, harness.EXECUTABLE],
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         start_new_session=True, preexec_fn=as_foreground)

    def wait_logged(self, message, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(self.path(LOG)) as f:
                    if message in f.read():
                        return
            except FileNotFoundError:
                pass
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError("no %r in the log; stderr: %r" % (message, self.stderr()))

    def daemon_pid(self):
        with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
            (pid,) = f.read().split()
        return int(pid)

    def finish(self, timeout=10):
        """The script's exit status; fails when it or the daemon is still running."""
        status = self.proc.wait(timeout=timeout)
        try:
            os.killpg(self.proc.pid, 0)
        except ProcessLookupError:
            return status
        raise AssertionError("a process of the script's group is still running")

    def stderr(self):
        with open(os.path.join(self.tmp, "stderr"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        if self.proc is not None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


class StartDaemonTest(unittest.TestCase):
    def run_case(self, with_ur=True):
        run = Run(with_ur)
        self.addCleanup(run.close)
        return run

    def test_what_it_creates_belongs_to_ur_and_what_exists_keeps_its_owner(self):
        for with_ur, created_ids in [(True, UR_IDS), (False, ROOT_IDS)]:
            with self.subTest(with_ur=with_ur):
                run = self.run_case(with_ur)
                run.make("/home/ur")
                run.start()
                run.wait_logged("DaemonServer started")
                run.proc.send_signal(signal.SIGTERM)
                self.assertEqual(run.finish(), 128 + signal.SIGTERM)
                self.assertEqual(run.stderr(), "")
                self.assertEqual(run.owner("/home/ur"), ROOT_IDS)
                for created in ["/home/ur/.Velmar", "/home/ur/.Velmar/daemon",
                                "/home/ur/.Velmar/daemon/config.json", LOG]:
                    self.assertEqual(run.owner(created), created_ids, created)
                with open(run.path("/home/ur/.Velmar/daemon/config.json")) as f:
                    self.assertEqual(f.read(), '{"daemon_server_port":40405}')

    def test_a_stop_reaches_the_daemon_and_is_not_reported_as_a_failure(self):
        for signum, whole_group in [(signal.SIGTERM, False), (signal.SIGHUP, False),
                                    (signal.SIGINT, True)]:  # Ctrl-C on a terminal
            with self.subTest(signal=signum.name, whole_group=whole_group):
                run = self.run_case()
                run.start()
                run.wait_logged("DaemonServer started")
                if whole_group:
                    os.killpg(run.proc.pid, signum)
                else:
                    run.proc.send_signal(signum)
                self.assertEqual(run.finish(), 128 + signum)
                self.assertEqual(run.stderr(), "")

    def test_a_failed_daemon_is_reported_with_its_status_and_last_log_entry(self):
        def bad_port(run):
            pass

        def killed(run):
            run.wait_logged("DaemonServer started")
            os.kill(run.daemon_pid(), signal.SIGKILL)

        cases = [
            ('{"daemon_server_port":"40405"}', bad_port, 1,
             "kelvo_daemon exited with status 1.", 'Value "daemon_server_port" is not int'),
            ('{"daemon_server_port":40405}', killed, 128 + signal.SIGKILL,
             "kelvo_daemon was ended by signal SIGKILL (status 137).", "DaemonServer started"),
        ]
        for config, act, status, first_line, message in cases:
            with self.subTest(status=status):
                run = self.run_case()
                for directory in ["/home/ur", "/home/ur/.Velmar", "/home/ur/.Velmar/daemon"]:
                    run.make(directory)
                run.make("/home/ur/.Velmar/daemon/config.json", config)
                run.start()
                act(run)
                self.assertEqual(run.finish(), status)
                # The report ends standard error; a sanitizer may speak before it.
                lines = run.stderr().split("\n")[-5:]
                self.assertEqual(lines[:2], [first_line, "The last entry of %s:" % LOG])
                self.assertRegex(lines[2], "^" + harness.ENTRY_TIME.pattern + "$")
                self.assertEqual(lines[3:], ["   " + message, ""])
                for existing in ["/home/ur", "/home/ur/.Velmar/daemon",
                                 "/home/ur/.Velmar/daemon/config.json"]:
                    self.assertEqual(run.owner(existing), ROOT_IDS, existing)


def _available():
    if os.geteuid() != 0 or shutil.which("unshare") is None or not os.path.isdir("/home"):
        return False
    result = subprocess.run(["unshare", "--mount", "--net", "true"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return result.returncode == 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: %s PATH_TO_kelvo_daemon" % sys.argv[0])
    harness.EXECUTABLE = os.path.abspath(sys.argv[1])
    if not _available():
        print("skipped: needs root and private mount and network namespaces")
        sys.exit(harness.SKIP_EXIT_CODE)
    program = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
