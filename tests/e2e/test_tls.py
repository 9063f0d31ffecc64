"""End to end over TLS: a real Dovecot offering POP3S and STLS with a
certificate from a throw-away test CA made with openssl, read through the
proxy by poplib and curl; and scripted servers for the failures Dovecot
cannot show (a certificate for another host, an expired one, a self-signed
one, a handshake cut short, a server without STLS).  A failure must answer
USER with a clear -ERR, and no password may reach the server.
"""
import os
import poplib
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from test_dovecot import Dovecot, Proxy, MESSAGES, free_port


class TestPki:
    """A CA and the certificates it (or nobody) signs, made with openssl."""

    def __init__(self, folder):
        self.folder = folder
        self.ca = self.path("ca.pem")
        self.run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.path("ca.key"),
                 "-out", self.ca, "-subj", "/CN=Quillfence Test CA", "-days", "2")

    def path(self, name):
        return os.path.join(self.folder, name)

    def run(self, *args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    def issue(self, name, host, days=2, signed=True):
        """A key and certificate for host (a name and, for localhost, 127.0.0.1)."""
        key, cert = self.path(name + ".key"), self.path(name + ".pem")
        sans = "DNS:%s" % host + (",IP:127.0.0.1" if host == "localhost" else "")
        extensions = self.path(name + ".ext")
        with open(extensions, "w") as f:
            f.write("subjectAltName=%s\n" % sans)
        if not signed:
            self.run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                     "-subj", "/CN=%s" % host, "-days", str(days), "-addext", "subjectAltName=%s" % sans)
            return cert, key
        request = self.path(name + ".csr")
        self.run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", "/CN=%s" % host)
        self.run("x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", self.path("ca.key"),
                 "-CAcreateserial", "-days", str(days), "-extfile", extensions, "-out", cert)
        os.chmod(key, 0o644)
        return cert, key


class ScriptedServer:
    """A POP3 server on loopback for one connection: TLS from the first byte
    with the given certificate, or plain.  It records every line it gets."""

    def __init__(self, cert=None, key=None, drop_in_handshake=False, family=socket.AF_INET, stls=False):
        self.lines = []
        self.listener = socket.socket(family)
        self.listener.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.context = None
        if cert:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(cert, key)
        self.drop_in_handshake = drop_in_handshake
        self.stls = stls
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.listener.settimeout(20)
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        connection.settimeout(20)
        try:
            if self.drop_in_handshake:
                connection.recv(100)   # part of the client's hello
                connection.close()
                return
            if self.context:
                connection = self.context.wrap_socket(connection, server_side=True)
            connection.sendall(b"+OK scripted\r\n")
            pending = b""
            while True:
                data = connection.recv(4096)
                if not data:
                    return
                pending += data
                while b"\r\n" in pending:
                    line, pending = pending.split(b"\r\n", 1)
                    self.lines.append(line.decode("latin-1"))
                    word = line.split(b" ")[0].upper()
                    if word == b"CAPA":
                        connection.sendall(b"+OK\r\nUSER\r\n" + (b"STLS\r\n" if self.stls else b"") + b".\r\n")
                    elif word == b"STLS":
                        connection.sendall(b"-ERR not here\r\n")
                    elif word == b"QUIT":
                        connection.sendall(b"+OK bye\r\n")
                        return
                    else:
                        connection.sendall(b"+OK\r\n")
        except (OSError, ssl.SSLError):
            return
        finally:
            connection.close()

    def stop(self):
        self.listener.close()
        self.thread.join(10)


class OverTls(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qftls.")
        os.chmod(self.folder, 0o755)
        self.pki = TestPki(self.folder)
        self.servers = []
        self.dovecot = None
        self.proxy = Proxy(os.path.join(self.folder, "proxy"), settings={"TLSCAFILE": '"%s"' % self.pki.ca})

    def tearDown(self):
        try:
            self.assertEqual(self.proxy.stop(), 0)
        finally:
            for server in self.servers:
                server.stop()
            if self.dovecot:
                self.dovecot.stop()
            shutil.rmtree(self.folder, ignore_errors=True)

    def start_dovecot(self):
        self.dovecot = Dovecot(os.path.join(self.folder, "dovecot"), tls=self.pki.issue("dovecot", "localhost"))
        for i, text in enumerate(MESSAGES):
            self.dovecot.deliver(text, "%d.m%d" % (1000 + i, i))

    def direct(self):
        client = poplib.POP3("127.0.0.1", self.dovecot.port, timeout=10)
        client.user("alice")
        client.pass_("secret")
        return client

    def proxied(self, user):
        client = poplib.POP3("127.0.0.1", self.proxy.port, timeout=30)
        self.assertEqual(client.user(user)[:3], b"+OK")
        client.pass_("secret")
        return client

    def test_pop3s_and_stls_serve_every_byte(self):
        self.start_dovecot()
        direct = self.direct()
        expected = [direct.retr(n + 1)[1] for n in range(len(MESSAGES))]
        direct.quit()
        users = {
            "POP3S": "alice@localhost:%d$TLS" % self.dovecot.tls_port,
            "STLS asked for": "alice@localhost:%d$STLS" % self.dovecot.port,
            "STLS offered": "alice@localhost:%d" % self.dovecot.port,
            "POP3S with APOP": "alice@localhost:%d$TLS$APOP" % self.dovecot.tls_port,
        }
        for what, user in users.items():
            with self.subTest(what):
                client = self.proxied(user)
                self.assertEqual(client.stat()[0], len(MESSAGES))
                for n in range(len(MESSAGES)):
                    self.assertEqual(client.retr(n + 1)[1], expected[n], "message %d" % (n + 1))
                client.quit()
        self.assertGreaterEqual(self.proxy.log().count("TLS with localhost"), len(users))
        # curl, the second client, over POP3S.
        url = "pop3://%s:secret@127.0.0.1:%d/" % (
            urllib.parse.quote("alice@localhost:%d$TLS" % self.dovecot.tls_port, safe=""), self.proxy.port)
        for n, text in enumerate(MESSAGES):
            got = subprocess.run(["curl", "-s", "--max-time", "30", url + str(n + 1)],
                                 capture_output=True, check=True).stdout
            self.assertEqual(got, text.replace("\n", "\r\n").encode(), "message %d" % (n + 1))

    def refused(self, user, server, wanted):
        """USER is refused with a reply holding wanted; PASS goes nowhere."""
        client = poplib.POP3("127.0.0.1", self.proxy.port, timeout=30)
        with self.assertRaises(poplib.error_proto) as refusal:
            client.user(user)
        self.assertIn(wanted, refusal.exception.args[0].decode())
        with self.assertRaises(poplib.error_proto):
            client.pass_("secret")
        client.quit()
        server.stop()   # its record is complete once its thread has ended
        self.assertFalse([line for line in server.lines if line.upper().startswith("PASS")], server.lines)
        return refusal.exception.args[0].decode()

    def scripted(self, **options):
        server = ScriptedServer(**options)
        self.servers.append(server)
        return server

    def test_a_certificate_for_another_host(self):
        cert, key = self.pki.issue("other", "mail.other.example")
        server = self.scripted(cert=cert, key=key)
        reply = self.refused("alice@localhost:%d$TLS" % server.port, server,
                             "unable to verify the certificate of localhost")
        self.assertIn("hostname mismatch", reply)
        self.assertEqual(server.lines, [])

    def test_an_expired_certificate(self):
        cert, key = self.pki.issue("expired", "localhost", days=0)
        time.sleep(1.1)   # a certificate valid until this second must be past it
        server = self.scripted(cert=cert, key=key)
        reply = self.refused("alice@localhost:%d$TLS" % server.port, server,
                             "unable to verify the certificate of localhost")
        self.assertIn("expired", reply)

    def test_a_self_signed_certificate_not_trusted(self):
        cert, key = self.pki.issue("self", "localhost", signed=False)
        server = self.scripted(cert=cert, key=key)
        reply = self.refused("alice@localhost:%d$TLS" % server.port, server,
                             "unable to verify the certificate of localhost")
        self.assertIn("self-signed", reply)

    def test_a_handshake_cut_short(self):
        server = self.scripted(drop_in_handshake=True)
        self.refused("alice@localhost:%d$TLS" % server.port, server, "localhost")

    def test_stls_asked_of_a_server_without_it(self):
        server = self.scripted()
        self.refused("alice@localhost:%d$STLS" % server.port, server, "does not offer STLS")
        self.assertEqual(server.lines, ["STLS"])

    def test_stls_offered_then_refused_stays_plain_and_says_so(self):
        server = self.scripted(stls=True)
        client = poplib.POP3("127.0.0.1", self.proxy.port, timeout=30)
        self.assertEqual(client.user("alice@localhost:%d" % server.port)[:3], b"+OK")
        client.quit()
        server.stop()
        self.assertEqual(server.lines[:3], ["CAPA", "STLS", "USER alice"])
        self.assertIn("refused it: the session stays unencrypted", self.proxy.log())

    def test_an_ipv6_server(self):
        try:
            server = self.scripted(family=socket.AF_INET6)
        except OSError:
            self.skipTest("no IPv6 loopback on this machine")
        client = poplib.POP3("127.0.0.1", self.proxy.port, timeout=30)
        self.assertEqual(client.user("alice@[::1]:%d" % server.port)[:3], b"+OK")
        client.quit()
        server.stop()
        self.assertEqual(server.lines[:2], ["CAPA", "USER alice"])


if __name__ == "__main__":
    unittest.main()
