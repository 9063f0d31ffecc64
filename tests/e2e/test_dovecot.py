"""End to end: a real Dovecot POP3 server upstream, the built quillfnc, and
real clients (Python's poplib and curl) reading through the proxy.

Dovecot runs from a throw-away configuration in a temporary folder, on a
free loopback port, with a passwd-file user and a maildir the test fills.
"""
import base64
import os
import poplib
import pwd
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse

QUILLFNC = os.environ["QUILLFNC"]

# Messages as the maildir holds them (LF line ends).  Lines that begin with
# "." must come through both ways byte for byte.
MESSAGES = [
    "Subject: one\nFrom: a@example.org\n\nHello\n.\n..two dots\n...three\nend\n",
    "Subject: two\n\nSecond message\n",
    "Subject: three\nX-Long: " + "y" * 900 + "\n\n" + "\n".join("line %d" % i for i in range(300)) + "\n",
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on port %d" % port)


class Dovecot:
    def __init__(self, folder, tls=None, users=("alice",)):
        """tls: (certificate file, key file) to offer STLS on the plain
        port and POP3S on self.tls_port.  users: the mail users, each with
        the password "secret" and a maildir of their own; the first is the
        one deliver() fills unless told otherwise."""
        self.folder = folder
        self.port = free_port()
        self.tls_port = free_port() if tls else 0
        self.users = list(users)
        self.maildir = os.path.join(folder, "mail", self.users[0])
        for user in self.users:
            for sub in ("new", "cur", "tmp"):
                os.makedirs(os.path.join(folder, "mail", user, sub))
        me = pwd.getpwuid(os.getuid())
        if os.getuid() == 0:
            owner = pwd.getpwnam("nobody")
            uid, gid, internal = owner.pw_uid, owner.pw_gid, ""
        else:
            uid, gid = os.getuid(), os.getgid()
            internal = "default_internal_user = %s\ndefault_login_user = %s\n" % (me.pw_name, me.pw_name)
        self.uid, self.gid = uid, gid
        with open(os.path.join(folder, "passwd"), "w") as f:
            f.write("".join("%s:{PLAIN}secret\n" % user for user in self.users))
        os.chmod(os.path.join(folder, "passwd"), 0o644)
        ssl = ("ssl = yes\nssl_cert = <%s\nssl_key = <%s\nssl_min_protocol = TLSv1.2\n" % tls) if tls else "ssl = no"
        config = os.path.join(folder, "dovecot.conf")
        with open(config, "w") as f:
            f.write(f"""{internal}base_dir = {folder}/run
state_dir = {folder}/state
log_path = {folder}/dovecot.log
protocols = pop3
listen = 127.0.0.1
{ssl}
disable_plaintext_auth = no
auth_mechanisms = plain apop
mail_location = maildir:{folder}/mail/%u
first_valid_uid = 1
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {folder}/passwd
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={folder}/home/%u
}}
service pop3-login {{
  chroot =
  inet_listener pop3 {{
    port = {self.port}
  }}
  inet_listener pop3s {{
    port = {self.tls_port}
  }}
}}
service anvil {{
  chroot =
}}
""")
        self.process = subprocess.Popen(["dovecot", "-F", "-c", config])
        self.log = os.path.join(folder, "dovecot.log")
        wait_for_port(self.port)

    def deliver(self, text, name, user=None):
        """Puts one message (str or bytes, LF line ends) into the maildir
        of user (the first user by default)."""
        maildir = self.maildir if user is None else os.path.join(self.folder, "mail", user)
        path = os.path.join(maildir, "new", name)
        with open(path, "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode())
        os.chown(path, self.uid, self.gid)
        for sub in ("", "new", "cur", "tmp"):
            os.chown(os.path.join(maildir, sub), self.uid, self.gid)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class Proxy:
    """quillfnc on a free port; settings: extra values of its settings hive
    (upper-case name: value); rules: the text of its user.sfr, the only
    rules it runs."""

    def __init__(self, folder, settings=None, rules=None, shipped_rules=False, shipped_settings=False,
                 env=None, under=None):
        """shipped_rules: the first run installs the shipped rules and lists,
        as a new user's does (rules is then added as user.sfr).
        shipped_settings: the first run starts from the shipped settings, as
        a new user's does; the port and settings ({name: text}) are then
        given with quillfnc --set.  env: more environment variables.
        under: a command line that runs the proxy (strace and its options)."""
        self.folder = folder
        self.port = free_port()
        runtime = os.path.join(folder, "rt")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"),
                        QUILLFENCE_COMMON_ROOT=os.path.join(folder, "common"),
                        XDG_RUNTIME_DIR=runtime, **(env or {}))
        config = os.path.join(folder, "data", "Corvanta Ltd", "config")
        os.makedirs(config)
        if shipped_settings:
            values = dict(settings or {}, ListenPort=self.port)
            subprocess.run([QUILLFNC, "--set"] + ["%s=%s" % item for item in values.items()], env=self.env,
                           check=True, capture_output=True)
        else:
            # Band 1 as the shipped default.dat has it: neither marked nor archived.
            values = dict({"SUBJECT1": 0, "ARCHIVE1": 0}, **(settings or {}), LISTENPORT=self.port)
            # Names with a "/" are values of a sub-key ("ANTIVIRUS/ENGINE").
            keys = sorted({"/"} | {"/" + name.rsplit("/", 1)[0] for name in values if "/" in name})
            with open(os.path.join(config, "quilfpro_usr.dat"), "w", newline="") as f:
                f.write("1\r\n" + "".join('"%s"\r\n' % key for key in keys) +
                        "".join('"/%s" = %s\r\n' % item for item in sorted(values.items())) + "~\r\n")
        # The test's own rules only: an empty system.sfr newer than the
        # program's keeps the first run from installing the shipped rules,
        # which would rate the test's messages too.
        folder_of_rules = os.path.join(folder, "data", "Corvanta Ltd", "Quillfence Pro", "rules")
        os.makedirs(folder_of_rules, exist_ok=True)
        if not shipped_rules:
            system = os.path.join(folder_of_rules, "system.sfr")
            open(system, "w").close()
            later = time.time() + 365 * 86400
            os.utime(system, (later, later))
        if rules is not None:
            with open(os.path.join(folder_of_rules, "user.sfr"), "w") as f:
                f.write(rules)
        self.process = subprocess.Popen((under or []) + [QUILLFNC, "-nogui"], env=self.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        wait_for_port(self.port)
        self.state = os.path.join(folder, "data", "Corvanta Ltd", "Quillfence Pro", "state")
        self.logs = os.path.join(folder, "data", "Corvanta Ltd", "Quillfence Pro", "log")

    def log(self):
        text = ""
        for name in sorted(os.listdir(self.logs)):
            with open(os.path.join(self.logs, name), errors="replace") as f:
                text += f.read()
        return text

    def stop(self):
        subprocess.run([QUILLFNC, "-stop"], env=self.env, check=True, capture_output=True)
        self.process.wait(10)
        return self.process.returncode


def as_pop3(text):
    """The message as a POP3 client sees it after un-stuffing: CR LF lines."""
    return text.replace("\n", "\r\n").encode()


class ThroughTheProxy(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qfe2e.")
        # Dovecot's own unprivileged processes read the passwd file and the
        # maildir below this folder.
        os.chmod(self.folder, 0o755)
        self.dovecot = Dovecot(os.path.join(self.folder, "dovecot"))
        for i, text in enumerate(MESSAGES):
            self.dovecot.deliver(text, "%d.m%d" % (1000 + i, i))
        self.proxy = Proxy(os.path.join(self.folder, "proxy"))
        self.user = "alice@127.0.0.1:%d" % self.dovecot.port

    def tearDown(self):
        try:
            self.assertEqual(self.proxy.stop(), 0)
        finally:
            self.dovecot.stop()
            shutil.rmtree(self.folder, ignore_errors=True)

    def direct(self):
        client = poplib.POP3("127.0.0.1", self.dovecot.port, timeout=10)
        client.user("alice")
        client.pass_("secret")
        return client

    def proxied(self, user=None, password="secret"):
        client = poplib.POP3("127.0.0.1", self.proxy.port, timeout=30)
        self.assertEqual(client.getwelcome(), b"+OK Quillfence")
        client.user(user or self.user)
        client.pass_(password)
        return client

    def test_poplib_reads_every_byte_as_dovecot_holds_it(self):
        direct = self.direct()
        expected = [direct.retr(n + 1)[1] for n in range(len(MESSAGES))]
        expected_uids = direct.uidl()[1]
        direct.quit()
        client = self.proxied()
        self.assertEqual(client.stat()[0], len(MESSAGES))
        for n in range(len(MESSAGES)):
            self.assertEqual(client.retr(n + 1)[1], expected[n], "message %d" % (n + 1))
            self.assertEqual(b"\r\n".join(expected[n]) + b"\r\n", as_pop3(MESSAGES[n]))
        self.assertEqual(client.uidl()[1], expected_uids)
        client.quit()

    def test_apop_login_upstream(self):
        client = self.proxied(self.user + "$APOP")
        self.assertEqual(client.stat()[0], len(MESSAGES))
        self.assertEqual(client.retr(2)[1], [b"Subject: two", b"", b"Second message"])
        client.quit()
        self.assertIn(">s APOP alice ", self.proxy.log())

    def test_refused_password_passes_dovecots_reply(self):
        client = poplib.POP3("127.0.0.1", self.proxy.port, timeout=30)
        client.user(self.user)
        with self.assertRaises(poplib.error_proto) as refused:
            client.pass_("wrong")
        self.assertIn(b"Authentication failed", refused.exception.args[0])
        client.quit()
        self.assertNotIn("wrong", self.proxy.log())

    def test_curl_reads_through_the_proxy(self):
        user = urllib.parse.quote(self.user, safe="")
        url = "pop3://%s:secret@127.0.0.1:%d/" % (user, self.proxy.port)
        for n, text in enumerate(MESSAGES):
            got = subprocess.run(["curl", "-s", "--max-time", "30", url + str(n + 1)],
                                 capture_output=True, check=True).stdout
            self.assertEqual(got, as_pop3(text), "message %d" % (n + 1))

    def test_judged_messages_are_not_fetched_again(self):
        self.proxied().quit()
        first = self.proxy.log().count(">s TOP ")
        self.assertEqual(first, len(MESSAGES))
        states = [name for name in os.listdir(self.proxy.state) if name.endswith(".dat")]
        self.assertEqual(states, ["alice@127.0.0.1#%d.dat" % self.dovecot.port])
        client = self.proxied()
        self.assertEqual(client.stat()[0], len(MESSAGES))
        client.quit()
        self.assertEqual(self.proxy.log().count(">s TOP "), first, "known messages are served from the spool")

    def test_a_rejected_message_is_deleted_on_the_server_and_never_listed(self):
        self.proxy.stop()
        spam = "Subject: cheap pills\nFrom: spammer@example.com\n\nBuy now\n"
        self.dovecot.deliver(spam, "2000.spam")
        self.proxy = Proxy(os.path.join(self.folder, "rejecting"), settings={"ALLOWTHROUGH5": 0},
                           rules='#rule "Pills" 100\n'
                                 'if "pills" in HEADERFIELDVALUE("Subject") then ISSPAM()\n'
                                 '#endrule\n')
        direct = self.direct()
        self.assertEqual(direct.stat()[0], len(MESSAGES) + 1)
        direct.quit()
        client = self.proxied()
        count = client.stat()[0]
        subjects = [client.top(n + 1, 0)[1][0] for n in range(count)]
        self.assertNotIn(b"Subject: cheap pills", subjects)
        self.assertEqual(count, len(MESSAGES) + 1, "the messages and the collection report")
        client.quit()
        direct = self.direct()
        self.assertEqual(direct.stat()[0], len(MESSAGES), "deleted on the server at QUIT")
        remaining = [b"\r\n".join(direct.retr(n + 1)[1]) for n in range(len(MESSAGES))]
        direct.quit()
        self.assertFalse(any(b"cheap pills" in text for text in remaining))
        self.assertIn("Rule 'Pills' detected spam from spammer@example.com", self.proxy.log())

    def test_bands_mark_hold_back_archive_and_report(self):
        self.proxy.stop()
        self.dovecot.deliver("Subject: cheap pills\nFrom: spammer@example.com\n\nBuy now\n", "2000.pills")
        offer = "Subject: maybe an offer\nFrom: shop@example.com\nX-Keep: me\n\nLine one\n.\n..two\n"
        self.dovecot.deliver(offer, "2001.offer")
        self.proxy = Proxy(os.path.join(self.folder, "banded"), settings={"ALLOWTHROUGH5": 0},
                           rules='#rule "Pills" 100\n'
                                 'if "pills" in HEADERFIELDVALUE("Subject") then ISSPAM()\n'
                                 '#endrule\n'
                                 '#rule "Offer" 70\n'
                                 'if "offer" in HEADERFIELDVALUE("Subject") then\n'
                                 '    ADDDECISIONDETAILS("an offer")\n'
                                 '    ISSPAM()\n'
                                 'endif\n'
                                 '#endrule\n')
        direct = self.direct()
        originals = [direct.retr(n + 1)[1] for n in range(direct.stat()[0])]
        direct.quit()
        client = self.proxied()
        count = client.stat()[0]
        self.assertEqual(count, len(MESSAGES) + 2, "the mail, the marked offer and the collection report")
        served = [client.retr(n + 1)[1] for n in range(count)]
        client.quit()
        marked = [m for m in served if b"Subject: SPAM - maybe an offer" in m]
        self.assertEqual(len(marked), 1)
        blocks = [line for line in marked[0] if line.startswith(b"X-Quillfence-Pro:") or line.startswith(b"\t")]
        self.assertEqual(blocks, [b"X-Quillfence-Pro: Rule 'Offer' detected spam from shop@example.com, "
                                  b"rating total 7.0", b"\tan offer"])
        # Byte for byte the server's message apart from the subject and the block.
        original = [m for m in originals if b"Subject: maybe an offer" in m][0]
        rest = [line for line in marked[0] if line not in blocks]
        self.assertEqual(rest, [b"Subject: SPAM - maybe an offer" if line == b"Subject: maybe an offer" else line
                                for line in original])
        report = [m for m in served if b"Subject: Quillfence Pro Collection Report" in m]
        self.assertEqual(len(report), 1)
        report_text = b"\n".join(report[0])
        self.assertIn(b"Subject: cheap pills", report_text)
        self.assertIn(b"SPAM - rating 10.0", report_text)
        self.assertIn(b"Rule 'Offer' detected spam from shop@example.com", report_text)
        # Held back: gone from the server, kept in band 5's archive.
        direct = self.direct()
        remaining = [b"\r\n".join(direct.retr(n + 1)[1]) for n in range(direct.stat()[0])]
        direct.quit()
        self.assertFalse(any(b"cheap pills" in text for text in remaining))
        self.assertTrue(any(b"maybe an offer" in text for text in remaining))
        archive = os.path.join(self.proxy.folder, "data", "Corvanta Ltd", "Quillfence Pro", "archive")
        def day_files(band):
            folder = os.path.join(archive, "rating%d" % band)
            text = b""
            for name in os.listdir(folder):
                if name.lower().endswith(".txt"):
                    with open(os.path.join(folder, name), "rb") as f:
                        text += f.read()
            return text
        self.assertIn(b"Subject: SPAM - cheap pills", day_files(5))
        self.assertIn(b"Buy now", day_files(5))
        self.assertIn(b"Subject: SPAM - maybe an offer", day_files(4))

    def test_an_infected_attachment_arrives_as_the_notice(self):
        self.proxy.stop()
        eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
        encoded = base64.b64encode(eicar.encode()).decode()
        self.dovecot.deliver("From: a@example.org\nSubject: files\nMIME-Version: 1.0\n"
                             "Content-Type: multipart/mixed; boundary=\"B\"\n\n"
                             "--B\nContent-Type: text/plain\n\nThe clean part.\n"
                             "--B\nContent-Type: application/octet-stream; name=\"x.com\"\n"
                             "Content-Transfer-Encoding: base64\n\n%s\n--B--\n" % encoded, "2000.virus")
        database = os.path.join(self.folder, "clamdb")
        os.makedirs(database)
        with open(os.path.join(database, "test.hdb"), "w") as f:
            f.write("44d88612fea8a8f36de82e1278abb02f:68:Quillfence-Test-Eicar\n")
        self.proxy = Proxy(os.path.join(self.folder, "scanning"),
                           settings={"ANTIVIRUS/ENGINE": 0, "ANTIVIRUS/CLAMDATABASE": '"%s"' % database},
                           rules='#rule "Viruses" 0\n'
                                 'if ISINFECTED() then ADDDECISIONDETAILS("attachment removed")\n'
                                 '#endrule\n')
        client = self.proxied()
        count = client.stat()[0]
        served = [b"\r\n".join(client.retr(n + 1)[1]) for n in range(count)]
        client.quit()
        scanned = [m for m in served if b"Subject: files" in m]
        self.assertEqual(len(scanned), 1)
        message = scanned[0]
        self.assertNotIn(b"EICAR", message)
        self.assertNotIn(encoded.encode(), message)
        self.assertIn(b"--B\r\nContent-Type: text/plain\r\n\r\nThe clean part.\r\n--B\r\n", message)
        self.assertIn(b'\tname="Removed Attachment (x.com).txt"', message)
        self.assertIn(b"ALERT - Quillfence Pro Virus Scanner - ALERT", message)
        self.assertIn(b"\tQuillfence-Test-Eicar.UNOFFICIAL", message)
        self.assertTrue(message.endswith(b"--B--"))
        # The other messages are untouched, and the server keeps its copy.
        direct = self.direct()
        originals = [direct.retr(n + 1)[1] for n in range(direct.stat()[0])]
        direct.quit()
        self.assertTrue(any(encoded.encode() in b"".join(lines) for lines in originals))

    def test_dele_through_the_proxy_reaches_dovecot(self):
        client = self.proxied()
        client.dele(1)
        client.quit()
        direct = self.direct()
        self.assertEqual(direct.stat()[0], len(MESSAGES) - 1)
        direct.quit()

    def test_capa_is_the_proxys_and_rset_undoes_the_clients_deletions(self):
        client = self.proxied()
        capabilities = client.capa()
        self.assertEqual(sorted(capabilities), ["IMPLEMENTATION", "PIPELINING", "RESP-CODES", "TOP", "UIDL", "USER"])
        self.assertNotIn("SASL", capabilities, "Dovecot's own list is not passed on")
        client.dele(1)
        client.dele(3)
        self.assertTrue(client.rset().startswith(b"+OK"))
        self.assertEqual(client.stat()[0], len(MESSAGES))
        self.assertEqual(client.retr(3)[1], as_pop3(MESSAGES[2]).split(b"\r\n")[:-1])
        client.dele(2)
        client.quit()
        direct = self.direct()
        self.assertEqual([direct.retr(n)[1] for n in (1, 2)],
                         [as_pop3(MESSAGES[n]).split(b"\r\n")[:-1] for n in (0, 2)],
                         "only the message deleted after RSET is gone")
        direct.quit()

    def test_a_whole_pipelined_session_is_answered_in_order(self):
        commands = ["USER " + self.user, "PASS secret", "STAT", "RETR 1", "RETR 2", "RETR 3", "DELE 2", "QUIT"]
        with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=30) as connection:
            reader = connection.makefile("rb")
            self.assertTrue(reader.readline().startswith(b"+OK Quillfence"))
            connection.sendall("".join(command + "\r\n" for command in commands).encode())
            replies = reader.read()
            reader.close()
        # Each reply in the order of its command: the status lines, and the
        # three messages stuffed as Dovecot would send them.
        stuffed = [b"".join((b"." + line if line.startswith(b".") else line) + b"\r\n"
                            for line in as_pop3(text).split(b"\r\n")[:-1]) + b".\r\n" for text in MESSAGES]
        self.assertTrue(replies.startswith(b"+OK"), replies[:200])
        lines = replies.split(b"\r\n", 3)
        self.assertTrue(lines[1].startswith(b"+OK"), "PASS")
        self.assertEqual(lines[2], b"+OK 3 %d" % sum(len(as_pop3(text)) for text in MESSAGES), "STAT")
        rest = lines[3]
        for n, body in enumerate(stuffed):
            self.assertTrue(rest.startswith(b"+OK"), "RETR %d: %r" % (n + 1, rest[:80]))
            rest = rest.split(b"\r\n", 1)[1]
            self.assertTrue(rest.startswith(body), "RETR %d" % (n + 1))
            rest = rest[len(body):]
        self.assertTrue(rest.startswith(b"+OK"), "DELE 2: %r" % rest[:80])
        self.assertEqual(rest.count(b"\r\n"), 2, "DELE and QUIT, nothing more: %r" % rest)
        direct = self.direct()
        self.assertEqual(direct.stat()[0], len(MESSAGES) - 1)
        direct.quit()


if __name__ == "__main__":
    unittest.main()
