#!/usr/bin/env python3
"""Sessions between two cores on one machine: two hosts (pvco_host) in their own folders and
domains load libpvco.so, each starts its core, both log in to the fake messenger server as
friends; the server relays invitations and runs the session server the sessions meet on.
Usage: pvco_session_test.py <bin dir> [unittest names...]"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ClientDLL"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
import pvco_process_test as base  # noqa: E402
import pvsrv_proto as pv  # noqa: E402
from fake_messenger_server import FakeMessengerServer, User  # noqa: E402

os.environ["PVCO_SESSION_HOST_ADDRESS"] = "127.0.0.1"
NEEDS_WINDOW, CHAT_LINE, WHITEBOARD = 6, 310, 340


class SessionTest(base.PvcoTest):
    def setUp(self):
        super().setUp()
        self.srv = FakeMessengerServer([User("alice", "pw", "Alice", [("Friends", ["bob"])]),
                                        User("bob", "pw", "Bob", [("Friends", ["alice"])])])

    def tearDown(self):
        self.srv.close()
        super().tearDown()

    def user(self, login):
        folder = os.path.join(self.dir, login)
        os.makedirs(os.path.join(folder, "PVDATA"))
        with open(os.path.join(folder, "PVDATA", "Server.cfg"), "wb") as f:
            f.write(pv.server_list_file([(0, "127.0.0.1", self.srv.port)]))
        h = base.Proc([os.path.join(base.BIN, "pvco_host")], folder)
        self.procs.append(h)
        h.expect("READY")
        h.cmd("register")
        h.cmd("init 1 " + self.domain())
        self.assertEqual(h.cmd("login acc-%s %s pw 1 0" % (login, login)), "1")
        self.assertTrue(base.wait_for(lambda: h.msgs(0)))
        return h

    def window(self, h):
        """The session id of the first session that asked this host for a window; registers one."""
        self.assertTrue(base.wait_for(lambda: h.msgs(NEEDS_WINDOW)), h.msgs())
        sid = h.msgs(NEEDS_WINDOW)[0][1]
        h.cmd("regsession %d" % sid)
        return sid

    def test_chat_both_ways_through_the_session_server(self):
        alice, bob = self.user("alice"), self.user("bob")
        bob_code = pv.idcode("bob")
        # Both see the other online before the chat starts.
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).startswith("1 0000")))
        self.assertEqual(alice.cmd("chat %d" % bob_code), "1")
        a = self.window(alice)
        self.assertTrue(self.srv.session_server.joins)
        # The line waits in the session until bob has joined, then goes out once.
        self.assertEqual(alice.cmd("chatsend %d alice hello bob" % a), "1")
        self.assertTrue(base.wait_for(lambda: alice.msgs(CHAT_LINE)))
        self.assertEqual(alice.cmd("chatget %d" % a), "1 [alice] [] [hello bob]")
        b = self.window(bob)
        self.assertTrue(base.wait_for(lambda: bob.cmd("chatget %d" % b) == "1 [alice] [] [hello bob]"))
        self.assertEqual(bob.cmd("chatget %d" % b), "0 [] [] []")
        self.assertEqual(bob.cmd("members %d" % b), "1 1 alice")
        info = bob.cmd("sessioninfo %d" % b).split()
        self.assertEqual(info[:3], ["1", "1", "3"])   # a chat, in session
        self.assertEqual(int(info[3]), pv.idcode("alice"))
        # And back.
        self.assertEqual(bob.cmd("chatsend %d bob hi alice" % b), "1")
        self.assertTrue(base.wait_for(lambda: len(alice.msgs(CHAT_LINE)) >= 2))
        self.assertEqual(alice.cmd("chatget %d" % a), "1 [bob] [] [hi alice]")
        # A second chat request for bob reuses the session.
        self.assertEqual(alice.cmd("chat %d" % bob_code), "1")
        self.assertEqual(len(self.srv.received(9, "alice")), 1)

    def test_a_whiteboard_block_is_relayed(self):
        alice, bob = self.user("alice"), self.user("bob")
        bob_code = pv.idcode("bob")
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).startswith("1 0000")))
        self.assertEqual(alice.cmd("wb %d" % bob_code), "1")
        b = self.window(bob)
        a = self.window(alice)
        self.assertTrue(base.wait_for(lambda: alice.cmd("sessioninfo %d" % a).split()[2] == "3"))
        alice.cmd("wbsend %d 32768" % a)
        self.assertTrue(base.wait_for(lambda: bob.msgs(WHITEBOARD)))
        self.assertEqual(bob.cmd("wbget %d 40" % b), "1 40 pattern")
        self.assertEqual(bob.cmd("wbget %d 40" % b), "1 0 pattern")
        # A block longer than 32768 bytes is not sent.
        alice.cmd("wbsend %d 32769" % a)
        alice.cmd("wbsend %d 5" % a)
        self.assertTrue(base.wait_for(lambda: len(bob.msgs(WHITEBOARD)) >= 2))
        self.assertEqual(bob.cmd("wbget %d 100" % b), "1 5 pattern")


if __name__ == "__main__":
    base.BIN = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
