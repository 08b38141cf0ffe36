"""The shipped daemon end to end: start-up, log, configuration and echo."""

import os
import sys
import unittest
import xmlrpc.client

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TRACE = b'"echo" called.\n'
CONFIG_PATH = "/home/ur/.Velmar/daemon/config.json"


class EchoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = harness.Daemon(harness.EXECUTABLE, env={"HOME": "/somewhere/else"})
        cls.daemon.start()
        cls.daemon.wait_serving()
        cls.echo_calls = 0

    @classmethod
    def tearDownClass(cls):
        cls.daemon.close()

    def proxy(self):
        return xmlrpc.client.ServerProxy(self.daemon.url())

    def call_echo(self, *args):
        type(self).echo_calls += 1
        return self.proxy().echo(*args)

    def assert_traces(self):
        self.assertEqual(self.daemon.stdout(), TRACE * self.echo_calls)

    def test_echo_returns_its_argument(self):
        for arg in ["hello", "", "Grüße aus Köln – 東京 ✓", "<a>&amp;</a>",
                    "x" * (100 * 1024), " leading and trailing  "]:
            with self.subTest(arg=arg[:40]):
                self.assertEqual(self.call_echo(arg), arg)
        self.assert_traces()

    def test_bad_calls_are_faults_and_each_echo_call_is_traced(self):
        for args in [(), ("a", "b"), (42,), (["a"],)]:
            with self.subTest(args=args):
                with self.assertRaises(xmlrpc.client.Fault):
                    self.call_echo(*args)
        with self.assertRaises(xmlrpc.client.Fault):
            self.proxy().no_such_method("a")
        self.assertEqual(self.call_echo("still here"), "still here")
        self.assert_traces()

    def test_log_has_home_dir_then_server_started(self):
        # HOME was set to another value before start; the daemon replaces it.
        self.assertEqual(self.daemon.log_messages(), ["Home dir: /home/ur", "DaemonServer started"])

    def test_keep_alive_connection_serves_many_calls(self):
        proxy = self.proxy()
        for i in range(50):
            type(self).echo_calls += 1
            self.assertEqual(proxy.echo(str(i)), str(i))
        self.assert_traces()


class StartupFailureTest(unittest.TestCase):
    CASES = [
        ("missing", False, 'Could not open file "%s"' % CONFIG_PATH),
        ("array root", "[]", "Config is not object"),
        ("syntax error", '{"daemon_server_port":', "Config is not object"),
        ("nested 200000 deep", '{"daemon_server_port":1,"x":%s%s}' % ("[" * 199999, "]" * 199999),
         "Config is not object"),
        ("key missing", '{"port":40405}', 'Key "daemon_server_port" does not exist'),
        ("string", '{"daemon_server_port":"40405"}', 'Value "daemon_server_port" is not int'),
        ("real", '{"daemon_server_port":40405.0}', 'Value "daemon_server_port" is not int'),
        ("zero", '{"daemon_server_port":0}', 'Value "daemon_server_port" is not a usable port (0)'),
        ("too large", '{"daemon_server_port":70000}',
         "Port number 70000 exceeds the maximum possible port number (65535)"),
        ("negative", '{"daemon_server_port":-1}', 'Value "daemon_server_port" is not a usable port (-1)'),
        ("most negative int", '{"daemon_server_port":-2147483648}',
         'Value "daemon_server_port" is not a usable port (-2147483648)'),
    ]

    def test_failure_is_logged_and_exit_status_is_1(self):
        for name, config, message in self.CASES:
            with self.subTest(name), harness.Daemon(harness.EXECUTABLE, config=config) as daemon:
                self.assertEqual(daemon.wait_exit(), 1)
                self.assertEqual(daemon.log_messages(), ["Home dir: /home/ur", message])
                self.assertEqual(daemon.stdout(), b"")

    def test_port_in_use_is_logged_and_exit_status_is_1(self):
        with harness.Daemon(harness.EXECUTABLE) as first:
            first.wait_serving()
            with harness.Daemon(harness.EXECUTABLE, port=first.port) as second:
                self.assertEqual(second.wait_exit(), 1)
                messages = second.log_messages()
                self.assertIn("bind", messages[-1].lower())
                self.assertEqual(messages[0], "Home dir: /home/ur")
                self.assertNotIn("DaemonServer started", messages)
                self.assertEqual(len(messages), 2)
            # The first daemon is unaffected.
            with xmlrpc.client.ServerProxy(first.url()) as proxy:
                self.assertEqual(proxy.echo("ok"), "ok")

    def test_unwritable_log_reports_on_stderr_and_still_serves(self):
        daemon = harness.Daemon(harness.EXECUTABLE)
        # A directory where the log file should be: it cannot be opened.
        os.makedirs(daemon.log_path)
        with daemon:
            for _ in range(500):
                if harness.port_open(daemon.port):
                    break
                harness.time.sleep(0.02)
            with xmlrpc.client.ServerProxy(daemon.url()) as proxy:
                self.assertEqual(proxy.echo("ok"), "ok")
            log = daemon.log_path.replace(daemon.home, "/home").encode()
            self.assertEqual(daemon.stderr(),
                             b"logFile not open (log)\n" + log + b"\nHome dir: /home/ur\n"
                             + b"logFile not open (log)\n" + log + b"\nDaemonServer started\n")

    def test_unwritable_log_reports_each_entry_on_stderr(self):
        # /dev/full over the log file: it opens, but every write fails as on
        # a full disk. A failed start must still leave its reason somewhere.
        log = "/home/ur/.Velmar/daemon/daemon.log"
        daemon = harness.Daemon(harness.EXECUTABLE, config='{"port":1}', binds=[("/dev/full", log)])
        os.makedirs(daemon.daemon_dir)
        open(daemon.log_path, "w").close()
        with daemon:
            self.assertEqual(daemon.wait_exit(), 1)
            self.assertEqual(daemon.stderr(),
                             b"logFile not written (log)\n" + log.encode() + b"\nHome dir: /home/ur\n"
                             + b"logFile not written (log)\n" + log.encode()
                             + b'\nKey "daemon_server_port" does not exist\n')
            self.assertEqual(daemon.log_text(), "")


if __name__ == "__main__":
    harness.main()
