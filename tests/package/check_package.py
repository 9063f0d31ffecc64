"""The Debian package as a user meets it: installed with apt-get, run by an
unprivileged user (the version, a rating, one session against a real
Dovecot through the installed program), then removed, leaving nothing.

Run as root on a machine where the package may be installed and removed:
    python3 tests/package/check_package.py quillfence_<version>_<arch>.deb
Each step is a test; the last line is "package: N passed, N failed".
"""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
os.environ.setdefault("QUILLFNC", "/usr/bin/quillfnc")
from test_dovecot import Dovecot, free_port, wait_for_port  # noqa: E402

PACKAGE = "quillfence"
PROGRAM = "/usr/bin/quillfnc"
PROGRAM_FOLDER = "/usr/lib/quillfence"
USER = "nobody"

SPAM = ("From: \"Prize Desk\" <winner@lottery-claims.example>\n"
        "To: you@example.org\n"
        "Subject: You have WON $1,000,000 - claim your prize now!!!\n"
        "\n"
        "Congratulations! You have been selected as the winner of our lottery.\n"
        "Send your bank account details to claim your cash prize today.\n")
HAM = ("From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: Minutes of Tuesday\n\n"
       "Bob, the minutes are attached below.\n.\n..a line with dots\nAnn\n")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)


def installed():
    return run(["dpkg-query", "-W", "-f=${Status}", PACKAGE]).stdout == "install ok installed"


UNIT = "/usr/lib/systemd/user/quillfnc.service"
DESKTOP_FILES = ("/usr/share/applications/com.corvanta.QuillfencePro.desktop",
                 "/etc/xdg/autostart/quillfence-autostart.desktop")


def entry_command(path, key):
    """The command line (split into words) of key in a unit or desktop file."""
    with open(path) as f:
        for line in f:
            if line.startswith(key + "="):
                return line[len(key) + 1:].split()
    raise AssertionError("%s has no %s" % (path, key))


def files_below(folder):
    found = set()
    for root, dirs, files in os.walk(folder):
        found.update(os.path.join(root, name) for name in dirs + files)
    return found


class InstalledPackage(unittest.TestCase):
    """The steps run in order against one installation."""

    deb = None

    @classmethod
    def setUpClass(cls):
        if installed():
            run(["apt-get", "purge", "-y", PACKAGE])
        cls.before = files_below("/usr") | files_below("/etc")
        cls.home = tempfile.mkdtemp(prefix="qfpkg.")
        os.chmod(cls.home, 0o755)
        cls.user_home = os.path.join(cls.home, "home")
        os.makedirs(os.path.join(cls.user_home, "runtime"), mode=0o700)
        owner = pwd.getpwnam(USER)
        for root, dirs, files in os.walk(cls.user_home):
            os.chown(root, owner.pw_uid, owner.pw_gid)
        cls.env = {"PATH": "/usr/bin:/bin", "HOME": cls.user_home, "LANG": "C.UTF-8",
                   "XDG_RUNTIME_DIR": os.path.join(cls.user_home, "runtime")}

    @classmethod
    def tearDownClass(cls):
        if installed():
            run(["apt-get", "purge", "-y", PACKAGE])
        shutil.rmtree(cls.home, ignore_errors=True)

    def as_user(self, *arguments, **kwargs):
        env = ["%s=%s" % item for item in self.env.items()]
        return run(["runuser", "-u", USER, "--", "env", "-i"] + env + [PROGRAM] + list(arguments), **kwargs)

    def test_1_lintian_finds_no_error(self):
        result = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", self.deb])
        print(result.stdout + result.stderr, end="")
        self.assertEqual(result.returncode, 0, "lintian reports errors")

    def test_2_apt_installs_it_with_its_dependencies(self):
        result = run(["apt-get", "install", "-y", os.path.abspath(self.deb)],
                     env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(installed())
        listed = run(["dpkg-query", "-L", PACKAGE]).stdout.split("\n")
        InstalledPackage.files = [path for path in listed if path and not os.path.isdir(path)]
        self.assertIn(PROGRAM, InstalledPackage.files)
        for path in (PROGRAM, PROGRAM_FOLDER + "/quillfnc", PROGRAM_FOLDER + "/rules/system.sfr",
                     PROGRAM_FOLDER + "/default.dat", PROGRAM_FOLDER + "/sweep",
                     PROGRAM_FOLDER + "/oauth-providers.txt", PROGRAM_FOLDER + "/qfpavwr",
                     "/usr/share/man/man1/quillfnc.1.gz", "/usr/share/doc/quillfence/clients.md",
                     *DESKTOP_FILES,
                     "/usr/share/metainfo/com.corvanta.QuillfencePro.metainfo.xml",
                     "/usr/share/icons/hicolor/scalable/apps/quillfence.svg",
                     "/usr/share/icons/hicolor/48x48/apps/quillfence.png", UNIT):
            self.assertTrue(os.path.exists(path), path)
        # The icon in every size of the theme, each as large as its folder says.
        for size in (16, 22, 24, 32, 48, 64, 128, 256):
            with open("/usr/share/icons/hicolor/%dx%d/apps/quillfence.png" % (size, size), "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")), (size, size))
        # The installed desktop entries and unit as the desktop and systemd
        # read them, each naming the installed program.
        for path in DESKTOP_FILES:
            result = run(["desktop-file-validate", path])
            self.assertEqual(result.stdout + result.stderr, "", path)
            self.assertEqual(shutil.which(entry_command(path, "Exec")[0], path="/usr/bin"), PROGRAM, path)
        result = run(["systemd-analyze", "verify", UNIT], env=dict(os.environ, MANPATH="/usr/share/man"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(entry_command(UNIT, "ExecStart"), [PROGRAM, "--no-gui"])
        # Nothing in the program folder is the user's to write.
        for path in files_below(PROGRAM_FOLDER) | {PROGRAM_FOLDER}:
            if not os.path.islink(path):
                self.assertFalse(os.stat(path).st_mode & 0o022, path)

    def test_3_an_unprivileged_user_runs_the_version_and_a_rating(self):
        result = self.as_user("--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"^quillfnc \(Quillfence Pro\) \d+\.\d+\.\d+\n$")
        messages = os.path.join(self.home, "messages")
        os.makedirs(messages)
        for name, text in (("spam.eml", SPAM), ("ham.eml", HAM)):
            with open(os.path.join(messages, name), "w") as f:
                f.write(text)
        result = self.as_user("--rate", messages)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"spam\.eml\tband \d+\t")
        self.assertRegex(result.stdout, r"ham\.eml\tband \d+\t")
        self.assertIn("rated 2 messages", result.stdout)

    def test_4_one_session_against_dovecot_through_the_installed_program(self):
        folder = os.path.join(self.home, "dovecot")
        dovecot = Dovecot(folder)
        proxy = None
        try:
            dovecot.deliver(HAM, "1000.m1")
            port = free_port()
            result = self.as_user("--set", "ListenPort=%d" % port)
            self.assertEqual(result.returncode, 0, result.stderr)
            before = files_below(PROGRAM_FOLDER)
            env = ["%s=%s" % item for item in self.env.items()]
            # Started and stopped as the systemd user unit does it.
            proxy = subprocess.Popen(["runuser", "-u", USER, "--", "env", "-i"] + env + entry_command(UNIT, "ExecStart"),
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            wait_for_port(port)
            # The client runs as the proxy's user too: the proxy serves no
            # other user's programs.
            url = "pop3://%s:secret@127.0.0.1:%d/1" % (urllib.parse.quote("alice@127.0.0.1:%d" % dovecot.port,
                                                                          safe=""), port)
            fetched = subprocess.run(["runuser", "-u", USER, "--", "curl", "-sS", "--max-time", "60", url],
                                     capture_output=True, timeout=120)
            self.assertEqual(fetched.returncode, 0, fetched.stderr)
            text = fetched.stdout
            self.assertIn(b"Subject: Minutes of Tuesday\r\n", text)
            # The body as Dovecot holds it, its dot lines too.
            body = HAM.split("\n\n", 1)[1].replace("\n", "\r\n").encode()
            self.assertEqual(text[text.index(b"\r\n\r\n") + 4:], body)
            stop = entry_command(UNIT, "ExecStop")
            self.assertEqual(stop[0], PROGRAM)
            self.assertEqual(self.as_user(*stop[1:]).returncode, 0)
            self.assertEqual(proxy.wait(20), 0)
            proxy = None
            self.assertEqual(files_below(PROGRAM_FOLDER), before, "the program folder was written to")
            data = os.path.join(self.user_home, ".local", "share", "Corvanta Ltd", "config", "quilfpro_usr.dat")
            self.assertTrue(os.path.exists(data), "the settings are not in the user's data folder")
        finally:
            if proxy is not None:
                proxy.kill()
                proxy.wait()
            dovecot.stop()

    def test_5_removal_leaves_nothing_behind(self):
        result = run(["apt-get", "purge", "-y", PACKAGE], env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertFalse(installed())
        self.assertEqual([path for path in self.files if os.path.lexists(path)], [])
        # Directories other packages own (icon theme folders, the systemd
        # user folder) may appear with a package installed beside this one;
        # only files and folders of this package count.
        left = {path for path in (files_below("/usr") | files_below("/etc")) - self.before
                if "quillfence" in path or "quillfnc" in path or "QuillfencePro" in path}
        self.assertEqual(left, set())


if __name__ == "__main__":
    if len(sys.argv) != 2 or os.getuid() != 0:
        sys.exit("usage (as root): check_package.py PACKAGE.deb")
    InstalledPackage.deb = sys.argv[1]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(InstalledPackage)
    outcome = unittest.TextTestRunner(verbosity=2, failfast=True).run(suite)
    bad = len(outcome.failures) + len(outcome.errors)
    print("package: %d passed, %d failed" % (outcome.testsRun - bad, bad))
    sys.exit(1 if bad else 0)
