#!/usr/bin/env python3
"""The game client loads its download agent (libLUM.so) from its own folder. Started from a copy
of the program whose folder holds no agent, a file that is no library, or a library without the
agent's functions, it says so once on stderr and once in its debug output; with the real agent
beside it, it says nothing about it.

The copy runs in an empty working folder: it ends by itself when it finds no packs, after the
check.

usage: test_agent_library_e2e.py BIN_DIR [unittest arguments]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN_DIR = os.path.abspath(sys.argv[1])
del sys.argv[1]

LINE = "download agent: "


class AgentLibraryTest(unittest.TestCase):
    def run_client(self, agent):
        """Runs a copy of VyClient whose folder holds `agent` as libLUM.so (None: nothing);
        returns (stderr, debug output)."""
        with tempfile.TemporaryDirectory(prefix="vy_agent_") as work:
            bin_dir = os.path.join(work, "bin")
            os.makedirs(bin_dir)
            for name in os.listdir(BIN_DIR):
                if name == "VyClient" or (name.endswith(".so") and name != "libLUM.so"):
                    shutil.copy2(os.path.join(BIN_DIR, name), bin_dir)
            if agent is not None:
                agent(os.path.join(bin_dir, "libLUM.so"))
            run_dir = os.path.join(work, "run")
            os.makedirs(run_dir)
            debug = os.path.join(work, "debug.txt")
            env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                       XDG_CONFIG_HOME=os.path.join(work, "config"), VY_DEBUG_OUTPUT=debug,
                       VY_ONEPIPE_SUFFIX="_agent%d_%d" % (os.getpid(), id(agent) & 0xFFFF))
            env.pop("LD_PRELOAD", None)
            proc = subprocess.run([os.path.join(bin_dir, "VyClient"), "127.0.0.1"], cwd=run_dir, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            try:
                with open(debug, encoding="latin-1") as f:
                    debug_text = f.read()
            except FileNotFoundError:
                debug_text = ""
            return proc.stderr, debug_text

    def test_a_missing_broken_or_incomplete_agent_is_said_once(self):
        cases = {
            "missing": (None, "cannot be loaded"),
            "not a library": (lambda path: open(path, "w").write("not a library\n"), "cannot be loaded"),
            "no agent functions": (lambda path: shutil.copy2(os.path.join(BIN_DIR, "libplat.so"), path),
                                   "lacks 6 of its functions"),
        }
        for what, (agent, reason) in cases.items():
            with self.subTest(agent=what):
                stderr, debug = self.run_client(agent)
                for name, text in (("stderr", stderr), ("debug output", debug)):
                    lines = [l for l in text.splitlines() if l.startswith(LINE)]
                    self.assertEqual(len(lines), 1, "%s: %r" % (name, text[-2000:]))
                    self.assertIn("libLUM.so", lines[0])
                    self.assertIn(reason, lines[0])

    def test_the_real_agent_beside_the_program_is_not_mentioned(self):
        stderr, debug = self.run_client(lambda path: shutil.copy2(os.path.join(BIN_DIR, "libLUM.so"), path))
        self.assertNotIn(LINE, stderr)
        self.assertNotIn(LINE, debug)


if __name__ == "__main__":
    unittest.main()
