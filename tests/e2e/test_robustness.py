"""The shipped daemon under hostile and heavy requests: it must neither crash nor stall.

Every hostile request gets its answer (or its connection closed) and is
followed by a normal echo call on a new connection, which must still return
its argument. The burst then runs against the same daemon.
"""

import http.client
import os
import select
import socket
import struct
import sys
import threading
import time
import unittest
import xmlrpc.client

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TRACE = b'"echo" called.\n'
BODY_LIMIT = 512 * 1024  # the library's default limit on a call body
PARSE_ERROR = -503

LAUGHS = ('<?xml version="1.0"?>\n<!DOCTYPE lolz [\n <!ENTITY lol "lol">\n'
          + "".join(' <!ENTITY lol%d "%s">\n' % (i, ("&lol%s;" % ("" if i == 1 else i - 1)) * 10)
                    for i in range(1, 10))
          + ']>\n<methodCall><methodName>echo</methodName><params><param><value>'
          '<string>&lol9;</string></value></param></params></methodCall>').encode()


def echo_call(arg):
    return echo_call_of_value("<string>%s</string>" % arg).encode()


def echo_call_of_value(value_xml):
    return ('<?xml version="1.0"?><methodCall><methodName>echo</methodName><params><param>'
            '<value>%s</value></param></params></methodCall>' % value_xml)


# Code units that, read in the other UTF-16 byte order, spell "<!DOCTYPE x>".
DOCTYPE_SWAPPED = "".join(chr(ord(c) << 8) for c in "<!DOCTYPE x>")
TYPE_ERROR = -501


def nested_call(depth):
    return ('<?xml version="1.0"?><methodCall><methodName>echo</methodName><params><param><value>'
            + "<a>" * depth + "</a>" * depth + "</value></param></params></methodCall>").encode()


def echo_call_of_size(size):
    """An echo call whose body is exactly `size` bytes, and its argument."""
    arg = "x" * (size - len(echo_call("")))
    return echo_call(arg), arg


def request_head(length, path="/RPC2", method="POST"):
    return (b"%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
            b"Content-Length: %d\r\n\r\n" % (method.encode(), path.encode(), length))


def in_threads(count, work):
    """Runs work(0) to work(count - 1), each on a thread of its own, and waits for all."""
    threads = [threading.Thread(target=work, args=(k,)) for k in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def sanitized(executable):
    with open(executable, "rb") as f:
        return b"__asan_init" in f.read()


class RobustnessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env = None
        # The largest growth of resident memory over the burst that is not
        # a leak. AddressSanitizer holds freed memory in a quarantine, which
        # is turned off here, and keeps state for every connection thread
        # that has run (about 3 MiB over the burst).
        cls.rss_slack_kib = 2 * 1024
        if sanitized(harness.EXECUTABLE):
            options = [o for o in os.environ.get("ASAN_OPTIONS", "").split(":") if o]
            env = {"ASAN_OPTIONS": ":".join(options + ["quarantine_size_mb=0"])}
            cls.rss_slack_kib = 8 * 1024
        cls.daemon = harness.Daemon(harness.EXECUTABLE, env=env)
        cls.daemon.start()
        cls.daemon.wait_serving()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.close()

    def connect(self, timeout=10):
        return socket.create_connection(("127.0.0.1", self.daemon.port), timeout=timeout)

    def request(self, method, path, body=None):
        """Sends one request with http.client; returns the status and the body of the answer."""
        conn = http.client.HTTPConnection("127.0.0.1", self.daemon.port, timeout=10)
        try:
            conn.request(method, path, body, {"Content-Type": "text/xml"})
            response = conn.getresponse()
            return response.status, response.read()
        finally:
            conn.close()

    def read_to_end(self, sock):
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data
            data += chunk

    def traces(self):
        return self.daemon.stdout().count(TRACE)

    def wait_traces(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while self.traces() < count and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(self.daemon.stdout(), TRACE * count)

    def assert_serving(self):
        self.assertTrue(self.daemon.alive(), "daemon died; stderr: %r" % self.daemon.stderr())
        with xmlrpc.client.ServerProxy(self.daemon.url()) as proxy:
            self.assertEqual(proxy.echo("still here"), "still here")

    def assert_fault(self, answer, code, text):
        status, body = answer
        self.assertEqual(status, 200)
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            xmlrpc.client.loads(body)
        self.assertEqual(caught.exception.faultCode, code)
        self.assertIn(text, caught.exception.faultString)

    # Each case sends one hostile request and checks its answer; it returns
    # how many echo calls reached the method (each writes one trace line).

    def not_xml(self):
        self.assert_fault(self.request("POST", "/RPC2", b"hello, daemon"), PARSE_ERROR,
                          "not well-formed XML (syntax error at line 1, column 1)")
        return 0

    def truncated_xml(self):
        self.assert_fault(self.request("POST", "/RPC2", echo_call("cut")[:80]), PARSE_ERROR, "not well-formed XML")
        return 0

    def not_a_method_call(self):
        body = b"<?xml version='1.0'?><methodResponse><params/></methodResponse>"
        self.assert_fault(self.request("POST", "/RPC2", body), PARSE_ERROR, "methodCall")
        return 0

    def empty_body(self):
        self.assertEqual(self.request("POST", "/RPC2", b"")[0], 400)
        return 0

    def body_at_size_limit(self):
        body, arg = echo_call_of_size(BODY_LIMIT)
        status, answer = self.request("POST", "/RPC2", body)
        self.assertEqual(status, 200)
        self.assertEqual(xmlrpc.client.loads(answer)[0], (arg,))
        return 1

    def body_over_size_limit(self):
        # The daemon answers from the headers alone and closes; sending the
        # body first would race with that close.
        body, _ = echo_call_of_size(BODY_LIMIT + 1)
        with self.connect() as sock:
            sock.sendall(request_head(len(body)))
            self.assertTrue(sock.recv(65536).startswith(b"HTTP/1.1 500 "))
            try:
                sock.sendall(body)
            except OSError:
                pass
        return 0

    def nested_3000(self):
        self.assert_fault(self.request("POST", "/RPC2", nested_call(3000)), PARSE_ERROR, "nest deeper than 256")
        return 0

    def nested_70000(self):
        self.assert_fault(self.request("POST", "/RPC2", nested_call(70000)), PARSE_ERROR, "nest deeper than 256")
        return 0

    def billion_laughs(self):
        start = time.monotonic()
        answer = self.request("POST", "/RPC2", LAUGHS)
        self.assertLess(time.monotonic() - start, 1.0)
        self.assert_fault(answer, PARSE_ERROR, "document type declaration")
        return 0

    def malformed_i8(self):
        # The library's own fault for these would end the process.
        for value in ["<i8>x</i8>", "<ex:i8>9223372036854775808</ex:i8>", "<i8>&#45;</i8>",
                      "<i8><![CDATA[5 ]]></i8>"]:
            with self.subTest(value=value):
                self.assert_fault(self.request("POST", "/RPC2", echo_call_of_value(value).encode()),
                                  PARSE_ERROR, "64-bit integer")
        return 0

    def markup_hidden_from_a_byte_scan(self):
        # The library's parser takes a UTF-8 lead byte and the byte after it
        # as one character, unchecked, and then reads an <i8> where a scan of
        # the bytes sees a comment: such invalid UTF-8 is refused unparsed.
        # A UTF-16 high surrogate takes the next unit, whatever it is, in
        # the guard's parser as in the library's: both read the <i8>.
        tail = "<!-- <i8>x</i8> --></value></param></params></methodCall>"
        head = '<?xml version="1.0"?><methodCall><methodName>echo</methodName><params><param><value>'
        for body, text in [(head.encode() + b"\xc3" + tail.encode(), "not well-formed XML"),
                           (b"\xff\xfe" + head[21:].encode("utf-16-le") + b"\x00\xd8" + tail.encode("utf-16-le"),
                            "64-bit integer")]:
            with self.subTest(text=text):
                self.assert_fault(self.request("POST", "/RPC2", body), PARSE_ERROR, text)
        return 0

    def well_formed_i8(self):
        # These reach the library and echo, which wants a string.
        values = ["0", "-5", "+7", "9223372036854775807", "-9223372036854775808"]
        for value in values:
            with self.subTest(value=value):
                body = echo_call_of_value("<i8>%s</i8>" % value).encode()
                self.assert_fault(self.request("POST", "/RPC2", body), TYPE_ERROR, "supposed to be a string")
        return len(values)

    def utf16le_call(self):
        # Read big-endian, its string would hold a document type
        # declaration; the parser reads it little-endian, and so does the
        # guard.
        call = echo_call_of_value("<string>%s</string>" % DOCTYPE_SWAPPED)
        for body in [b"\xff\xfe" + call.encode("utf-16-le"), call.encode("utf-16-le")]:
            status, answer = self.request("POST", "/RPC2", body)
            self.assertEqual(status, 200)
            self.assertEqual(xmlrpc.client.loads(answer)[0], (DOCTYPE_SWAPPED,))
        return 2

    def close_mid_request(self):
        with self.connect() as sock:
            sock.sendall(request_head(1000) + echo_call("cut")[:50])
        return 0

    def close_before_reading_answer(self):
        # The answer is large, so the daemon goes on writing to a connection
        # that the client has already closed.
        with self.connect() as sock:
            sock.sendall(request_head(len(echo_call("y" * 300000))) + echo_call("y" * 300000))
        return 1

    def binary_garbage_line(self):
        with self.connect() as sock:
            sock.sendall(b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\x00\xff\xfe garbage\r\n")
            sock.shutdown(socket.SHUT_WR)
            self.assertRegex(self.read_to_end(sock), rb"^(HTTP/1\.1 4\d\d |$)")
        return 0

    def refused_from_the_request_line(self):
        # These are refused before their body is read. The client reads the
        # answer only once the daemon has closed the connection: had the
        # body been left unread, the close would have reset the connection
        # and the answer would be lost.
        body = echo_call("b" * 65536)
        for method, path, status in [("POST", "/RPC3", 404), ("POST", "/", 404),
                                     ("GET", "/RPC2", 405), ("PUT", "/RPC2", 405)]:
            with self.subTest(method=method, path=path), self.connect() as sock:
                sock.sendall(request_head(len(body), path, method) + body)
                select.select([sock], [], [], 10)
                time.sleep(0.2)
                self.assertTrue(self.read_to_end(sock).startswith(b"HTTP/1.1 %d " % status))
        return 0

    def test_each_hostile_request_leaves_the_daemon_serving(self):
        cases = [self.not_xml, self.truncated_xml, self.not_a_method_call, self.empty_body,
                 self.body_at_size_limit, self.body_over_size_limit, self.nested_3000,
                 self.nested_70000, self.billion_laughs, self.malformed_i8,
                 self.markup_hidden_from_a_byte_scan, self.well_formed_i8,
                 self.utf16le_call, self.close_mid_request,
                 self.close_before_reading_answer, self.binary_garbage_line,
                 self.refused_from_the_request_line]
        expected = self.traces()
        for case in cases:
            with self.subTest(case.__name__):
                expected += case()
                self.assert_serving()
                expected += 1
                self.wait_traces(expected)

    # Runs after the hostile requests (unittest runs tests in name order),
    # against the same daemon.
    def test_keep_alive_burst_is_answered_in_full_without_growth(self):
        threads, calls = 8, 2500

        def run_burst(per_thread, failures):
            def work(index):
                try:
                    with xmlrpc.client.ServerProxy(self.daemon.url()) as proxy:
                        for i in range(per_thread):
                            arg = "%d-%d" % (index, i)
                            if proxy.echo(arg) != arg:
                                failures.append(arg)
                except Exception as e:  # reported by the assertion below
                    failures.append(repr(e))
            in_threads(threads, work)

        # A warm-up lets the allocator and the connection threads settle.
        failures = []
        run_burst(100, failures)
        before = self.traces()
        rss_before = self.daemon.rss_kib()
        start = time.monotonic()
        run_burst(calls, failures)
        elapsed = time.monotonic() - start
        rss_after = self.daemon.rss_kib()
        self.assertEqual(failures, [])
        self.wait_traces(before + threads * calls)
        self.assertLess(rss_after - rss_before, self.rss_slack_kib,
                        "RSS %d KiB -> %d KiB" % (rss_before, rss_after))
        print("burst: %d calls in %.1f s, RSS %d -> %d KiB"
              % (threads * calls, elapsed, rss_before, rss_after), file=sys.stderr)

    # On a daemon of its own: the library's notices on standard output would
    # upset the exact trace checks made on the shared one.
    def test_reset_clients_leave_only_whole_lines_among_the_traces(self):
        # What the library prints for each client that connects and resets.
        notice = b"Failed to read from Abyss connection.  Error reading from channel"
        workers, rounds = 6, 60
        with harness.Daemon(harness.EXECUTABLE) as daemon:
            daemon.wait_serving()
            failures = []

            def work(index):
                try:
                    with xmlrpc.client.ServerProxy(daemon.url()) as proxy:
                        for i in range(rounds):
                            arg = "%d-%d" % (index, i)
                            if proxy.echo(arg) != arg:
                                failures.append(arg)
                            sock = socket.create_connection(("127.0.0.1", daemon.port), timeout=10)
                            # Linger 0: the close resets the connection at once.
                            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                            sock.close()
                            # Lets the daemon accept before the next connect: a
                            # connect beyond a full listening queue waits for
                            # the system to retry it.
                            time.sleep(0.001)
                except Exception as e:  # reported by the assertion below
                    failures.append(repr(e))
            in_threads(workers, work)
            self.assertEqual(failures, [])

            calls = workers * rounds
            deadline = time.monotonic() + 10
            while True:
                out = daemon.stdout()
                lines = out.split(b"\n")
                done = out.endswith(b"\n") and lines.count(TRACE[:-1]) >= calls
                if done or time.monotonic() > deadline:
                    break
                time.sleep(0.01)
            self.assertTrue(out.endswith(b"\n"), "stdout ends in a part of a line: %r" % out[-200:])
            lines.pop()
            # The library writes a notice as its text and then its line feed,
            # so two connection threads may put two notices on one line and
            # leave an empty one behind: still nothing but whole notices.
            torn = [line for line in lines if line != TRACE[:-1] and line.replace(notice, b"") != b""]
            self.assertEqual(torn[:5], [], "%d torn lines" % len(torn))
            self.assertEqual(lines.count(TRACE[:-1]), calls)
            self.assertGreater(len(lines), calls, "the resets left no notice: nothing was mixed")
            self.assertTrue(daemon.alive())


if __name__ == "__main__":
    harness.main()
