"""The Python client and tarnwick-ctl against a real panel on the simulated board,
checked in the board's journal and through the panel's own replies; the README's
examples run as written."""

import json
import os
import re
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import tarnwick
from tarnwick import BoardUnreachable, Panel, PanelError

BINARY = os.environ["TARNWICK_BINARY"]
CTL = os.environ["TARNWICK_CTL"]
README = os.environ["TARNWICK_README"]
START_SECONDS = 60  # a sanitized build under a loaded machine starts slowly


class RealPanel:
    """A panel in a private directory of its own, on a sim board with a journal, or on
    the board at `uri`."""

    def __init__(self, uri=None):
        self.root = tempfile.TemporaryDirectory()
        self.work = os.path.join(self.root.name, "work")
        self.run_dir = os.path.join(self.root.name, "run")
        config = os.path.join(self.root.name, "config")
        os.makedirs(os.path.join(config, "tarnwick"))
        os.mkdir(self.work)
        os.mkdir(self.run_dir, 0o700)
        self.journal = os.path.join(self.root.name, "journal.log")
        with open(os.path.join(config, "tarnwick", "devices.ini"), "w") as f:
            f.write("default=Bench\n\n[Bench]\nuri=%s\n" % (uri or "sim:?journal=" + self.journal))
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.run_dir, XDG_CONFIG_HOME=config,
                        XDG_STATE_HOME=os.path.join(self.root.name, "state"))
        self.process = None

    def start(self):
        self.process = subprocess.Popen([BINARY], cwd=self.work, env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            try:
                with Panel(socket_file=self.socket()) as p:
                    p.ping()
                return self
            except PanelError:
                if self.process.poll() is not None:
                    raise RuntimeError("the panel ended: %s" % self.process.stderr.read())
                time.sleep(0.05)
        raise RuntimeError("no control socket within %d s" % START_SECONDS)

    def socket(self):
        st = os.stat(self.work)
        return os.path.join(self.run_dir, "tarnwick-%x-%x.sock" % (st.st_dev, st.st_ino))

    def panel(self):
        return Panel(socket_file=self.socket())

    def journal_lines(self):
        with open(self.journal) as f:
            return [line.split(" ", 1)[1].strip() for line in f]

    def stop(self, sig=signal.SIGTERM):
        if self.process and self.process.poll() is None:
            self.process.send_signal(sig)
            self.process.wait(60)
        if self.process:
            self.process.stderr.close()

    def close(self):
        self.stop()
        self.root.cleanup()

    def ctl(self, *args, cwd=None):
        return subprocess.run([CTL] + list(args), cwd=cwd or self.work, env=self.env,
                              capture_output=True, text=True, timeout=120)


class PanelTestCase(unittest.TestCase):
    def setUp(self):
        self.real = RealPanel().start()
        self.addCleanup(self.real.close)
        self.panel = self.real.panel()
        self.addCleanup(self.panel.close)


class ClientTest(PanelTestCase):
    def test_set_reaches_the_board_in_order_and_the_window_holds_it(self):
        before = len(self.real.journal_lines())
        self.assertEqual(self.panel.set(PIDPiezoI=300, PIDPiezoP=12),
                         {"PIDPiezoI": 300, "PIDPiezoP": 12})
        writes = [l for l in self.real.journal_lines()[before:] if l.startswith("put")]
        # I's three bytes (registers 3 to 5), a latch, then P's (0 to 2), a latch.
        self.assertEqual(writes[:3], ["put 3 0x00", "put 4 0x01", "put 5 0x2c"])
        self.assertEqual(writes[5:8], ["put 0 0x00", "put 1 0x00", "put 2 0x0c"])
        self.assertEqual(self.panel.get("PIDPiezoP", "PIDPiezoI"),
                         {"PIDPiezoP": 12, "PIDPiezoI": 300})

    def test_refusals_carry_their_reason_and_apply_nothing_after(self):
        with self.assertRaises(PanelError) as refused:
            self.panel.set(PIDPiezoD=5, InputOffset=40000, PIDPiezoG=7)
        self.assertEqual(str(refused.exception),
                         "InputOffset: 40000 is out of range -32768 to 32767")
        self.assertEqual(refused.exception.reply["applied"], ["PIDPiezoD"])
        self.assertFalse(refused.exception.busy)
        self.assertEqual(self.panel.get("PIDPiezoD", "PIDPiezoG"), {"PIDPiezoD": 5, "PIDPiezoG": 100})
        for call, reason in [
                (lambda: self.panel.set(Nope=1), 'unknown name "Nope"'),
                (lambda: self.panel.switch(PIDPiezoP=True), '"PIDPiezoP" is not a switch'),
                (lambda: self.panel.step("PIDPiezoG", "up", 4), "takes places 0 to 3, not 4"),
                (lambda: self.panel.load("/dev/null"), "is not a configuration file"),
                (lambda: self.panel.request("load", path="rel.cfg"), "needs an absolute path")]:
            with self.assertRaises(PanelError) as e:
                call()
            self.assertIn(reason, str(e.exception))

    def test_switch_step_state_and_a_saved_file_loaded_back(self):
        self.assertEqual(self.panel.switch(Lock=True, ScanEnable=False),
                         {"Lock": True, "ScanEnable": False})
        self.assertEqual(self.panel.step("PIDPiezoG", "up", 2), 200)
        self.assertIs(self.panel.request("switch", values={"ScanEnable": True})["reached"], True)
        self.panel.switch(ScanEnable=False)
        path = os.path.join(self.real.root.name, "saved.cfg")
        self.panel.save(path)
        self.assertEqual(os.path.getsize(path), 107)
        self.panel.set(PIDPiezoG=5)
        self.assertEqual(self.panel.load(path)["PIDPiezoG"], 200)
        state = self.panel.state()
        self.assertEqual(state["device"], "Bench")
        self.assertEqual(state["file"], path)
        self.assertEqual(state["pid"], self.real.process.pid)
        self.assertEqual(state["directory"], self.real.work)
        self.assertEqual(state["link"]["state"], "simulated")

    def test_watch_yields_every_change_whoever_made_it(self):
        changes = self.panel.watch(timeout=30)
        other = self.real.panel()
        self.addCleanup(other.close)
        other.set(PIDCurrentP=5)
        other.switch(Lock=True)
        other.reset()
        self.assertEqual(next(changes), {"event": "commit", "name": "PIDCurrentP", "value": 5})
        self.assertEqual(next(changes), {"event": "switch", "name": "Lock", "value": True})
        reset = next(changes)
        self.assertEqual(reset["event"], "reset")
        self.assertEqual(reset["values"]["PIDCurrentP"], 5)


class CtlTest(PanelTestCase):
    def test_plain_text_json_and_exit_statuses(self):
        r = self.real.ctl("set", "PIDPiezoP=12", "PIDPiezoI=3")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "PIDPiezoP = 12\nPIDPiezoI = 3\n", ""))
        r = self.real.ctl("--json", "get", "Lock")
        self.assertEqual(json.loads(r.stdout), {"ok": True, "values": {"Lock": False}})
        r = self.real.ctl("set", "PIDPiezoP=-1")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "tarnwick-ctl: PIDPiezoP: -1 is out of range 0 to 16777215\n")
        self.assertEqual(self.real.ctl("set", "PIDPiezoP=x").returncode, 2)
        self.assertEqual(self.real.ctl("step", "PIDPiezoP", "sideways", "1").returncode, 2)
        # A relative path is made absolute from where tarnwick-ctl runs.
        r = self.real.ctl("save", "here.cfg")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.path.getsize(os.path.join(self.real.work, "here.cfg")), 107)
        r = self.real.ctl("list")
        self.assertEqual(r.stdout, "%s\tBench\t%d\n" % (self.real.work, self.real.process.pid))
        # Another directory has no panel.
        r = self.real.ctl("get", cwd=self.real.root.name)
        self.assertEqual(r.returncode, 2)
        self.assertIn("no panel runs in", r.stderr)

    # Each switch's record name (0 or 1) and window name (on or off), and whether the
    # record's 1 is the switch's off: written out here, not taken from the panel.
    FLAG_NAMES = [
        ("Locked", "Lock", False),
        ("PIDPiezoDisabled", "PIDPiezoEnable", True),
        ("PIDCurrentDisabled", "PIDCurrentEnable", True),
        ("PIDCurrentICutOffDisabled", "PIDCurrentICutOffEnable", True),
        ("PIDCurrentPolarityInverted", "PIDCurrentPolarity", False),
        ("ScanSetPoint", "ScanSetPoint", False),
        ("InputLowPassDisabled", "InputLowPassEnable", True),
        ("InputHighPassDisabled", "InputHighPassEnable", True),
        ("ScanDisabled", "ScanEnable", True),
        ("TestWaveformEnabled", "TestWaveformEnable", False),
        ("BypassAll", "BypassAll", False),
    ]

    def test_ctl_takes_both_names_of_every_switch_each_with_its_own_values(self):
        def ctl(*args):
            r = self.real.ctl(*args)
            self.assertEqual(r.returncode, 0, "%s: %s" % (args, r.stderr))
            return r.stdout

        for record, window, inverted in self.FLAG_NAMES:
            for flag in (1, 0):
                on = (flag == 1) != inverted
                state = "on" if on else "off"
                self.assertEqual(ctl("set", "%s=%d" % (record, flag)),
                                 "%s = %s\n" % (record, state if record == window else flag))
                self.assertEqual(ctl("get", window), "%s = %s\n" % (window, state))
                self.assertEqual(self.panel.get(window), {window: on})
                ctl("set", "%s=%s" % (window, "off" if on else "on"))
                self.assertEqual(ctl("switch", "%s=%s" % (window, state)),
                                 "%s = %s\n" % (window, state))
                if record != window:
                    self.assertEqual(ctl("get", record), "%s = %d\n" % (record, flag))
                    self.assertEqual(self.panel.switch(**{record: flag}), {record: flag})
            if record != window:
                for args, reason in [(("set", record + "=on"), '%s takes 0 or 1, not "on"' % record),
                                     (("switch", window + "=1"), '%s takes on or off, not "1"' % window)]:
                    r = self.real.ctl(*args)
                    self.assertEqual(r.returncode, 2, args)
                    self.assertIn(reason, r.stderr)
                # The socket refuses them alike, in its own words.
                with self.assertRaises(PanelError) as e:
                    self.panel.set(**{record: True})
                self.assertIn("%s takes 0 or 1, not true" % record, str(e.exception))
                with self.assertRaises(PanelError) as e:
                    self.panel.switch(**{window: 1})
                self.assertIn("%s takes true or false, not 1" % window, str(e.exception))

    def test_ctl_state_puts_each_line_of_the_link_reason_below_the_state(self):
        link = self.panel.state()["link"]
        reason = [line for line in link["reason"].split("\n") if line]
        self.assertGreaterEqual(len(reason), 2, "a reason of several lines shows the fault")
        r = self.real.ctl("state")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        at = lines.index("link: " + link["state"])
        self.assertEqual(lines[at + 1:at + 1 + len(reason)], ["  " + line for line in reason])
        self.assertTrue(lines[at + 1 + len(reason)].startswith("scan: "))

    def test_the_readme_examples_run_as_written(self):
        with open(README) as f:
            text = f.read()
        section = text[text.index("## Scripting a running panel"):]
        shell = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
        python = re.search(r"```python\n(.*?)```", section, re.S).group(1)
        self.assertEqual(len(shell.strip().splitlines()), 3)
        self.assertEqual(len(python.strip().splitlines()), 3)
        env = dict(self.real.env, PATH=os.path.dirname(CTL) + os.pathsep + os.environ["PATH"],
                   PYTHONPATH=os.path.dirname(tarnwick.__file__))
        r = subprocess.run(["bash", "-e", "-c", shell], cwd=self.real.work, env=env,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        shown = re.search(r"```\n(PIDPiezoP = .*?)```", section, re.S).group(1)
        self.assertEqual(r.stdout, shown)
        r = subprocess.run([sys.executable, "-c", python], cwd=self.real.work, env=env,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, re.search(r"```\n(\{'PIDPiezoG'.*?)```", section, re.S).group(1))


class NoPanelTest(unittest.TestCase):
    def test_no_panel_is_a_panel_error_naming_the_directory(self):
        with tempfile.TemporaryDirectory() as root:
            run_dir = os.path.join(root, "run")
            work = os.path.join(root, "work")
            os.mkdir(run_dir, 0o700)
            os.mkdir(work)
            old = os.environ.get("XDG_RUNTIME_DIR")
            os.environ["XDG_RUNTIME_DIR"] = run_dir
            try:
                with self.assertRaises(PanelError) as e:
                    Panel(dir=work)
                self.assertEqual(str(e.exception), "no panel runs in %s" % work)
                self.assertFalse(e.exception.busy)
                with self.assertRaises(PanelError) as e:
                    Panel(socket_file=os.path.join(run_dir, "none.sock"))
                self.assertTrue(str(e.exception).startswith("no panel answers at "))
            finally:
                if old is None:
                    del os.environ["XDG_RUNTIME_DIR"]
                else:
                    os.environ["XDG_RUNTIME_DIR"] = old
class UnreachableBoardTest(unittest.TestCase):
    """A tcp board whose port refuses every connection: the window takes each change,
    and the script learns that the board did not."""

    def setUp(self):
        refusing = socket.socket()
        refusing.bind(("127.0.0.1", 0))  # bound and never listening: connections refused
        self.addCleanup(refusing.close)
        self.real = RealPanel("tcp://127.0.0.1:%d" % refusing.getsockname()[1]).start()
        self.addCleanup(self.real.close)
        self.panel = self.real.panel()
        self.addCleanup(self.panel.close)

    def test_the_client_raises_board_unreachable_for_each_change_and_not_for_a_read(self):
        for change in [lambda: self.panel.set(PIDPiezoP=3),
                       lambda: self.panel.switch(Lock=True),
                       lambda: self.panel.step("PIDPiezoG", "up", 1),
                       self.panel.reset]:
            with self.assertRaises(BoardUnreachable) as e:
                change()
            self.assertIsInstance(e.exception, PanelError)
            self.assertEqual(e.exception.state, "no answer")
            self.assertIn("did not all reach the board", str(e.exception))
            self.assertFalse(e.exception.busy)
        # The window holds what it took.
        self.assertEqual(self.panel.get("PIDPiezoP", "Lock", "PIDPiezoG"),
                         {"PIDPiezoP": 3, "Lock": True, "PIDPiezoG": 110})
        self.assertEqual(self.panel.state()["link"]["state"], "no answer")

    def test_ctl_exits_3_when_a_change_did_not_reach_the_board(self):
        for args in (["set", "PIDPiezoP=3"], ["reset"], ["--json", "switch", "Lock=on"]):
            r = self.real.ctl(*args)
            self.assertEqual(r.returncode, 3, (args, r.stderr))
            self.assertIn("not all of it reached the board (Bench: no answer since", r.stderr)
        r = self.real.ctl("--json", "set", "PIDPiezoI=4")
        self.assertEqual(r.returncode, 3)
        reply = json.loads(r.stdout)
        self.assertEqual((reply["ok"], reply["reached"], reply["link"]["state"]),
                         (True, False, "no answer"))
        # A read changes nothing; a refusal is still a refusal.
        self.assertEqual(self.real.ctl("get", "PIDPiezoP").returncode, 0)
        self.assertEqual(self.real.ctl("set", "PIDPiezoP=-1").returncode, 1)


class StaleSocketTest(unittest.TestCase):
    def test_a_killed_panels_socket_is_replaced(self):
        real = RealPanel().start()
        self.addCleanup(real.close)
        real.stop(signal.SIGKILL)
        self.assertTrue(stat.S_ISSOCK(os.lstat(real.socket()).st_mode))
        with self.assertRaises(PanelError) as dead:
            real.panel()
        self.assertIsInstance(dead.exception.__cause__, ConnectionRefusedError)
        self.assertTrue(str(dead.exception).startswith("no panel answers at "))
        real.start()
        with real.panel() as p:
            self.assertEqual(p.get("PIDPiezoP"), {"PIDPiezoP": 1})
        real.stop()
        self.assertFalse(os.path.exists(real.socket()))


if __name__ == "__main__":
    unittest.main()
