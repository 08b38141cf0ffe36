"""scripts/start-daemon, the end of scripts/run-daemon, run as root.

Who owns what it creates, that root follows none of ur's symbolic links, how
it reports a daemon that fails, and how a signal reaches the daemon. Each run
has a private mount and network namespace: a temporary directory is bound
over /home, and copies of /etc/passwd and /etc/group, with or without a user
ur, over the real ones; the daemon's default port is then private too. Needs
a root that may hand a file to another user and act as that user, which a
user namespace that maps root alone forbids; skipped (77) elsewhere.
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
CONFIG = "/home/ur/.Velmar/daemon/config.json"
LOG = "/home/ur/.Velmar/daemon/daemon.log"
ROOT_TEXT = "root's own\n"  # the content of root's file that ur's links point to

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


def _running(pid):
    """False once process `pid` has ended, whether or not it was reaped."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Run:
    """One start-daemon process in its own namespaces; its files in a temp dir.

    Beside /home, the temp dir holds root's: `root/file` (ROOT_TEXT, mode
    0600) and the empty directory `root/dir`."""

    def __init__(self, with_ur=True):
        self.tmp = tempfile.mkdtemp(prefix="kelvo-start-")
        os.mkdir(os.path.join(self.tmp, "home"))
        self.with_ur = with_ur
        self.root_file = os.path.join(self.tmp, "root", "file")
        self.root_dir = os.path.join(self.tmp, "root", "dir")
        os.makedirs(self.root_dir)
        with open(os.open(self.root_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(ROOT_TEXT)
        _copy_without_ur("/etc/passwd", os.path.join(self.tmp, "passwd"),
                         "ur:x:%d:%d::/home/ur:/bin/sh" % UR_IDS if with_ur else None)
        _copy_without_ur("/etc/group", os.path.join(self.tmp, "group"),
                         "ur:x:%d:" % UR_IDS[1] if with_ur else None)
        self.proc = None
        self.daemon = None  # the daemon's pid, once daemon_pid() has seen it

    def path(self, inside):
        """Where the path `inside` (under /home) is seen from outside."""
        return os.path.join(self.tmp, "home", os.path.relpath(inside, "/home"))

    def make(self, inside, content=None, link=None, owner=None):
        """Creates a directory, or a file with `content`, or a symbolic link to
        `link`, as the user `owner` would have: by default ur when the run has
        a user ur, else root."""
        if link is not None:
            os.symlink(link, self.path(inside))
        elif content is None:
            os.mkdir(self.path(inside))
        else:
            with open(self.path(inside), "w") as f:
                f.write(content)
        if owner is None:
            owner = UR_IDS if self.with_ur else ROOT_IDS
        os.lchown(self.path(inside), *owner)

    def root_files(self):
        """Every entry of root's beside /home, with its owner, mode, times and content."""
        found = {}
        for top, dirs, files in os.walk(os.path.join(self.tmp, "root")):
            for name in [top] + [os.path.join(top, f) for f in files]:
                st = os.lstat(name)
                content = None
                if name != top:
                    with open(name, "rb") as f:
                        content = f.read()
                found[name] = (st.st_uid, st.st_gid, st.st_mode, st.st_mtime_ns, st.st_ctime_ns, content)
        return found

    def owned_by_ur_outside_home(self):
        """Every entry of the temp dir outside /home/ur that belongs to ur."""
        found = []
        home = self.path("/home/ur")
        for top, dirs, files in os.walk(self.tmp):
            dirs[:] = [d for d in dirs if os.path.join(top, d) != home]
            for name in [top] + [os.path.join(top, f) for f in dirs + files]:
                st = os.lstat(name)
                if st.st_uid == UR_IDS[0] or st.st_gid == UR_IDS[1]:
                    found.append(name)
        return found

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
        self.daemon = int(pid)
        return self.daemon

    def finish(self, timeout=10):
        """The script's exit status; fails when it, a process of its group or
        the daemon (in a session of its own when it runs as ur) still runs."""
        status = self.proc.wait(timeout=timeout)
        try:
            os.killpg(self.proc.pid, 0)
            raise AssertionError("a process of the script's group is still running")
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + timeout
        while self.daemon is not None and _running(self.daemon):
            if time.monotonic() > deadline:
                raise AssertionError("the daemon outlived the script")
            time.sleep(0.02)
        return status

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
        if self.daemon is not None and _running(self.daemon):
            os.kill(self.daemon, signal.SIGKILL)
        shutil.rmtree(self.tmp, ignore_errors=True)


class StartDaemonTest(unittest.TestCase):
    def run_case(self, with_ur=True):
        run = Run(with_ur)
        self.addCleanup(run.close)
        return run

    def test_what_it_creates_belongs_to_ur(self):
        # With ur, root makes the missing /home/ur and hands it over; ur
        # makes the rest, and the daemon, running as ur, the log.
        for with_ur, created_ids in [(True, UR_IDS), (False, ROOT_IDS)]:
            with self.subTest(with_ur=with_ur):
                run = self.run_case(with_ur)
                if not with_ur:
                    run.make("/home/ur")
                run.start()
                run.wait_logged("DaemonServer started")
                self.assertEqual(_ids(run.daemon_pid()), created_ids)
                run.proc.send_signal(signal.SIGTERM)
                self.assertEqual(run.finish(), 128 + signal.SIGTERM)
                self.assertEqual(run.stderr(), "")
                for created in ["/home/ur", "/home/ur/.Velmar", "/home/ur/.Velmar/daemon", CONFIG, LOG]:
                    self.assertEqual(run.owner(created), created_ids, created)
                with open(run.path(CONFIG)) as f:
                    self.assertEqual(f.read(), '{"daemon_server_port":40405}')

    def test_root_follows_none_of_urs_links(self):
        # Each path below /home/ur made by ur as a link to root's file or
        # directory. Acting as ur, the script cannot create what is missing
        # there, and the daemon cannot open the log or read the configuration:
        # each run ends with 1.
        for linked, target in [(LOG, "file"), ("/home/ur/.Velmar", "dir"),
                               ("/home/ur/.Velmar/daemon", "dir"), (CONFIG, "file")]:
            with self.subTest(linked=linked):
                run = self.run_case()
                for directory in ["/home/ur", "/home/ur/.Velmar", "/home/ur/.Velmar/daemon"]:
                    if linked.startswith(directory + "/"):
                        run.make(directory)
                if linked == LOG:
                    run.make(CONFIG, '{"daemon_server_port":0}')
                run.make(linked, link=run.root_file if target == "file" else run.root_dir)
                before = run.root_files()
                run.start()
                self.assertEqual(run.finish(), 1)
                self.assertEqual(run.root_files(), before)
                self.assertEqual(run.owned_by_ur_outside_home(), [])
                self.assertNotIn(ROOT_TEXT, run.stderr())

    def test_a_signal_reaches_the_daemon_and_is_not_reported_as_a_failure(self):
        for signum, whole_group, status in [
                (signal.SIGTERM, False, 128 + signal.SIGTERM),
                (signal.SIGHUP, False, 128 + signal.SIGHUP),
                (signal.SIGINT, True, 128 + signal.SIGINT),  # Ctrl-C on a terminal
                (signal.SIGUSR1, False, 128 + signal.SIGUSR1),
                (signal.SIGUSR2, False, 128 + signal.SIGUSR2),
                (signal.SIGALRM, False, 128 + signal.SIGALRM),
                (signal.SIGRTMAX, False, 128 + signal.SIGRTMAX),
                # Cannot be passed on: the daemon's parent-death signal ends it.
                (signal.SIGKILL, False, -signal.SIGKILL)]:
            with self.subTest(signal=signum.name, whole_group=whole_group):
                run = self.run_case()
                run.start()
                run.wait_logged("DaemonServer started")
                run.daemon_pid()
                if whole_group:
                    os.killpg(run.proc.pid, signum)
                else:
                    run.proc.send_signal(signum)
                self.assertEqual(run.finish(), status)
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
                # Placed by root, readable by all: it keeps its owner.
                run.make(CONFIG, config, owner=ROOT_IDS)
                run.start()
                act(run)
                self.assertEqual(run.finish(), status)
                # The report ends standard error; a sanitizer may speak before it.
                lines = run.stderr().split("\n")[-5:]
                self.assertEqual(lines[:2], [first_line, "The last entry of %s:" % LOG])
                self.assertRegex(lines[2], "^" + harness.ENTRY_TIME.pattern + "$")
                self.assertEqual(lines[3:], ["   " + message, ""])
                self.assertEqual(run.owner(CONFIG), ROOT_IDS)


def _ids(pid):
    """The real user and group id of process `pid`."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f)
    return (int(fields["Uid"].split()[0]), int(fields["Gid"].split()[0]))


def _available():
    """True when this process is root, may make private mount and network
    namespaces, and may hand a file to another user (root confined to a user
    namespace that maps it alone may not)."""
    if os.geteuid() != 0 or shutil.which("unshare") is None or not os.path.isdir("/home"):
        return False
    result = subprocess.run(["unshare", "--mount", "--net", "true"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if result.returncode != 0:
        return False
    with tempfile.NamedTemporaryFile() as f:
        try:
            os.chown(f.name, *UR_IDS)
        except OSError:
            return False
    return True


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: %s PATH_TO_kelvo_daemon" % sys.argv[0])
    harness.EXECUTABLE = os.path.abspath(sys.argv[1])
    if not _available():
        print("skipped: needs root that may hand a file to another user, "
              "and private mount and network namespaces")
        sys.exit(harness.SKIP_EXIT_CODE)
    program = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
