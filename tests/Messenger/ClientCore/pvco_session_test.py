#!/usr/bin/env python3
"""Sessions between two cores on one machine: two hosts (pvco_host) in their own folders and
domains load libpvco.so, each starts its core, both log in to the fake messenger server as
friends; the server relays invitations and runs the session server the sessions meet on.
Usage: pvco_session_test.py <bin dir> [unittest names...]"""
import os
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ClientDLL"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
import pvco_process_test as base  # noqa: E402
import pvsrv_proto as pv  # noqa: E402
from fake_messenger_server import FakeMessengerServer, User  # noqa: E402

os.environ["PVCO_SESSION_HOST_ADDRESS"] = "127.0.0.1"
NEEDS_WINDOW, CHAT_LINE, WHITEBOARD = 6, 310, 340



class Harness(unittest.TestCase):
    """The process tests' set-up (folders, domains, hosts, cores, clean-up) without their tests."""
    setUp = base.PvcoTest.setUp
    tearDown = base.PvcoTest.tearDown
    domain = base.PvcoTest.domain
    host = base.PvcoTest.host
    driver_core = base.PvcoTest.driver_core

class FramePeer:
    """One end of a session connection played here: whole frames in, decoded; frames out."""
    DECODE = {56: lambda r: {"file": r.dword(), "name": r.string(), "size": r.dword(), "created": r.blob(),
                             "written": r.blob()},
              59: lambda r: {"file": r.dword(), "offset": r.dword(), "data": r.blob()}}

    def __init__(self, sock):
        self.sock = sock
        self.sock.settimeout(60)
        self.pending = b""

    def read(self, wanted=None, timeout=60):
        """The next frame (of one of the WANTED types, others are skipped): (type, fields)."""
        end = time.monotonic() + timeout
        while True:
            if time.monotonic() > end:
                raise AssertionError("no frame of the types %s came" % wanted)
            got = pv.split_frame(self.pending)
            if got:
                t, image, self.pending = got
                if wanted and t not in wanted:
                    continue
                if t in self.DECODE:
                    body, tc = pv.open_image(image)
                    return t, self.DECODE[t](pv.Reader(body, tc))
                return t, pv.decode(t, image)[0]
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise AssertionError("the core closed the session connection")
            self.pending += chunk

    def send(self, t, writer):
        self.sock.sendall(pv.frame(t, writer.image()))


def filetime(ns):
    """A file's write time as the cores send it (100 ns units since 1601) from Unix nanoseconds."""
    return ns // 100 + 116444736000000000


class SessionBase(Harness):
    DIRECT = False

    def setUp(self):
        super().setUp()
        self.srv = FakeMessengerServer([User("alice", "pw", "Alice", [("Friends", ["bob"])]),
                                        User("bob", "pw", "Bob", [("Friends", ["alice"])])], direct=self.DIRECT)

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

    def session_conn(self, login):
        """The session server's connection of that user's session (the only one it has)."""
        def find():
            with self.srv.session_server.lock:
                found = [c for c, (_, f) in self.srv.session_server.members.items() if f["login_id"] == login]
            return found[0] if found else None
        self.assertTrue(base.wait_for(find))
        return find()

    def window(self, h):
        """The session id of the first session that asked this host for a window; registers one."""
        self.assertTrue(base.wait_for(lambda: h.msgs(NEEDS_WINDOW)), h.msgs())
        sid = h.msgs(NEEDS_WINDOW)[0][1]
        h.cmd("regsession %d" % sid)
        return sid

class SessionTest(SessionBase):
    def test_chat_both_ways_through_the_session_server(self):
        alice, bob = self.user("alice"), self.user("bob")
        bob_code = pv.idcode("bob")
        # Both see the other online before the chat starts.
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).startswith("1 0000")))
        self.assertEqual(alice.cmd("chat %d" % bob_code), "1")
        a = self.window(alice)
        self.assertTrue(base.wait_for(lambda: self.srv.session_server.joins))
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
        # A second chat request for bob reuses the session: the host is asked for its window again.
        self.assertEqual(alice.cmd("chat %d" % bob_code), "1")
        self.assertEqual(len(self.srv.received(9, "alice")), 1)
        self.assertTrue(base.wait_for(lambda: len(alice.msgs(NEEDS_WINDOW)) == 2), alice.msgs(NEEDS_WINDOW))
        self.assertEqual(alice.msgs(NEEDS_WINDOW)[1][1], a)
        # A session server named for a session alice does not have leaves her chat with bob in
        # her friend list (the friend state after it shows that the core has read it; a new
        # category makes the library fetch the list from the core).
        self.srv.conn_of("alice").send(10, pv.Writer().dword(a + 1000).dword(pv.address_word("127.0.0.1")).word(1))
        self.srv.send_friend_state("alice", pv.friend_state(bob_code, 8, screen_name="Bobby"))
        self.assertTrue(base.wait_for(lambda: "[Bobby]" in alice.cmd("friend %d" % bob_code)))
        notices = len(alice.msgs(1))
        self.assertEqual(alice.cmd("category Extra"), "1")
        self.assertTrue(base.wait_for(lambda: len(alice.msgs(1)) > notices))
        self.assertIn(" chat=%d " % a, alice.cmd("friend %d" % bob_code))

    def test_a_chat_that_failed_after_lines_passed_is_made_again_by_the_next_line(self):
        alice, bob = self.user("alice"), self.user("bob")
        bob_code = pv.idcode("bob")
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).startswith("1 0000")))
        self.assertEqual(alice.cmd("chat %d" % bob_code), "1")
        a = self.window(alice)
        self.assertEqual(alice.cmd("chatsend %d alice hello" % a), "1")
        b = self.window(bob)
        self.assertTrue(base.wait_for(lambda: bob.cmd("chatget %d" % b) == "1 [alice] [] [hello]"))
        self.assertEqual(bob.cmd("chatsend %d bob hi" % b), "1")
        self.assertTrue(base.wait_for(lambda: len(alice.msgs(CHAT_LINE)) >= 2))
        # The session server loses alice's connection: her chat has carried lines, so it fails
        # (state 7) and stays; bob's stays in the session.
        conn = self.session_conn("alice")
        joined = len(self.srv.session_server.joins)
        conn.close()
        self.assertTrue(base.wait_for(lambda: alice.cmd("sessioninfo %d" % a).split()[:3] == ["1", "1", "7"]),
                        alice.cmd("sessioninfo %d" % a))
        # Her next line makes the chat again: the same session joins again under its key, and
        # the line reaches bob, once.
        self.assertEqual(alice.cmd("chatsend %d alice again" % a), "1")
        self.assertTrue(base.wait_for(lambda: len(self.srv.session_server.joins) > joined))
        self.assertEqual(self.srv.session_server.joins[-1]["login_id"], "alice")
        self.assertEqual(self.srv.session_server.joins[-1]["key"], self.srv.session_server.joins[0]["key"])
        self.assertTrue(base.wait_for(lambda: bob.cmd("chatget %d" % b) == "1 [alice] [] [again]"))
        self.assertEqual(bob.cmd("chatget %d" % b), "0 [] [] []")
        self.assertTrue(base.wait_for(lambda: alice.cmd("sessioninfo %d" % a).split()[:3] == ["1", "1", "3"]))
        # The same on bob's side, who joined the chat: his next line makes it again too.
        joined = len(self.srv.session_server.joins)
        self.session_conn("bob").close()
        self.assertTrue(base.wait_for(lambda: bob.cmd("sessioninfo %d" % b).split()[:3] == ["1", "1", "7"]),
                        bob.cmd("sessioninfo %d" % b))
        self.assertEqual(bob.cmd("chatsend %d bob back" % b), "1")
        self.assertTrue(base.wait_for(lambda: len(self.srv.session_server.joins) > joined))
        self.assertEqual(self.srv.session_server.joins[-1]["login_id"], "bob")
        self.assertTrue(base.wait_for(lambda: alice.cmd("chatget %d" % a) == "1 [bob] [] [back]"))
        # Failed again, with bob gone offline (5) meanwhile: the line cannot be sent, alice gets
        # the system line, and nothing joins.
        self.session_conn("alice").close()
        self.assertTrue(base.wait_for(lambda: alice.cmd("sessioninfo %d" % a).split()[:3] == ["1", "1", "7"]))
        self.srv.send_friend_state("alice", pv.friend_state(bob_code, 1, status=5 << 16))
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).startswith("1 0005")))
        while alice.cmd("chatget %d" % a) != "0 [] [] []":
            pass
        joined = len(self.srv.session_server.joins)
        self.assertEqual(alice.cmd("chatsend %d alice lost" % a), "1")
        line = base.wait_for(lambda: (lambda l: l if l[0] == "1" else None)(alice.cmd("chathex %d" % a).split()))
        self.assertTrue(line)
        self.assertEqual(bytes.fromhex(line[1].rstrip(".")), b"_SYSTEM_")
        self.assertEqual(bytes.fromhex(line[2].rstrip(".")).decode("cp949"), "메시지를 보낼 수 없습니다!")
        self.assertEqual(len(self.srv.session_server.joins), joined)

    def test_no_chat_is_made_while_busy_nor_with_a_friend_that_is_flagged_busy_or_offline(self):
        alice = self.user("alice")
        alice_code, bob_code = pv.idcode("alice"), pv.idcode("bob")

        def friend_state(status):
            self.srv.send_friend_state("alice", pv.friend_state(bob_code, 1, status=status))
            self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).startswith("1 %08x" % status)))

        def own_state(status):
            self.srv.send_friend_state("alice", pv.friend_state(alice_code, 1, status=status))
            self.assertTrue(base.wait_for(lambda: alice.cmd("status") == str(status)))
        # bob's state in the high half, his flags in the low byte.
        for status in (0x00000001, 0x00000002, 0x00040000, 0x00050000):
            friend_state(status)
            self.assertEqual(alice.cmd("chat %d" % bob_code), "0", hex(status))
        friend_state(0)
        own_state(4)
        self.assertEqual(alice.cmd("chat %d" % bob_code), "0")
        own_state(0)
        self.assertEqual(alice.cmd("chat %d" % bob_code), "1")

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
        # From a peer, a block longer than 32768 bytes is dropped, not delivered cut.
        conn = self.session_conn("bob")
        seen = len(bob.msgs(WHITEBOARD))
        for n in (32769, 6):
            conn.send(61, pv.Writer().blob(bytes((i * 7) & 0xFF for i in range(n))))
        self.assertTrue(base.wait_for(lambda: len(bob.msgs(WHITEBOARD)) > seen))
        self.assertEqual(bob.cmd("wbget %d 40000" % b), "1 6 pattern")

    def test_of_two_crossing_chat_invitations_the_greater_idcode_keeps_its_session(self):
        hosts = {"alice": self.user("alice"), "bob": self.user("bob")}
        code = {n: pv.idcode(n) for n in hosts}
        high, low = sorted(hosts, key=lambda n: code[n], reverse=True)
        self.assertTrue(base.wait_for(lambda: hosts[high].cmd("friend %d" % code[low]).startswith("1 0000")))
        # Each has a chat with the other: high opened it, low joined it on the invitation.
        self.assertEqual(hosts[high].cmd("chat %d" % code[low]), "1")
        h = self.window(hosts[high])
        self.assertEqual(hosts[high].cmd("chatsend %d %s hi" % (h, high)), "1")
        lw = self.window(hosts[low])
        self.assertTrue(base.wait_for(lambda: hosts[low].cmd("chatget %d" % lw) == "1 [%s] [] [hi]" % high))
        joins = lambda: [(j["login_id"], j["key"]) for j in self.srv.session_server.joins]

        def invite(to, sender, key, group):
            self.srv.conn_of(to).send(11, pv.Writer().idcode(code[sender]).dword(key).dword(1).string("127.0.0.1")
                                      .word(self.srv.session_server.port).byte(group))
        # Crossing invitations, as when both open a chat at the same moment.
        invite(high, low, 7001, 0)
        invite(low, high, 7002, 0)
        # low's chat takes high's key and joins again under it; high keeps its own session.
        self.assertTrue(base.wait_for(lambda: (low, 7002) in joins()), joins())
        # A group invitation after it gets a session of its own: high joins that one, and the
        # crossing invitation before it left no join.
        invite(high, low, 7003, 1)
        self.assertTrue(base.wait_for(lambda: (high, 7003) in joins()), joins())
        self.assertNotIn((high, 7001), joins())
        # The group session has not taken the place of the chat with low in high's friend list
        # (read from the core: a new category makes the library fetch the list again).
        notices = len(hosts[high].msgs(1))
        self.assertEqual(hosts[high].cmd("category Extra"), "1")
        self.assertTrue(base.wait_for(lambda: len(hosts[high].msgs(1)) > notices))
        self.assertIn(" chat=%d " % h, hosts[high].cmd("friend %d" % code[low]))

    def test_an_invitation_naming_the_session_server_by_host_name_joins_it(self):
        bob = self.user("bob")
        self.assertTrue(base.wait_for(lambda: bob.cmd("friend %d" % pv.idcode("alice")).startswith("1 ")))
        # The name is looked up off the core's loop; the session connects with its answer.
        self.srv.conn_of("bob").send(11, pv.Writer().idcode(pv.idcode("alice")).dword(5151).dword(1)
                                    .string("localhost").word(self.srv.session_server.port).byte(0))
        self.assertTrue(base.wait_for(lambda: [(j["login_id"], j["key"]) for j in self.srv.session_server.joins]
                                      == [("bob", 5151)]), self.srv.session_server.joins)

    def test_members_hold_the_state_itself(self):
        alice, bob = self.user("alice"), self.user("bob")
        alice_code, bob_code = pv.idcode("alice"), pv.idcode("bob")
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).startswith("1 0000")))
        # alice is away (2): her core learns its own state from the server.
        self.srv.send_friend_state("alice", pv.friend_state(alice_code, 1, status=2))
        self.assertTrue(base.wait_for(lambda: alice.cmd("status") == "2"))
        self.assertEqual(alice.cmd("chat %d" % bob_code), "1")
        a = self.window(alice)
        self.assertTrue(base.wait_for(lambda: self.srv.session_server.joins))
        self.assertEqual(self.srv.session_server.joins[0]["value"], 2)
        self.assertEqual(alice.cmd("chatsend %d alice hi" % a), "1")
        b = self.window(bob)
        self.assertTrue(base.wait_for(lambda: bob.cmd("chatget %d" % b) == "1 [alice] [] [hi]"))
        self.assertTrue(base.wait_for(lambda: bob.cmd("memberstates %d" % b) == "1 1 alice:2"))
        # A member's new state (3, in a game) is kept as it is and named in the chat's system line.
        self.session_conn("bob").send(55, pv.Writer().byte(2).idcode(alice_code).dword(3).string("alice")
                                      .string("Alice").string(""))
        self.assertTrue(base.wait_for(lambda: bob.cmd("memberstates %d" % b) == "1 1 alice:3"))
        # The line comes by its own callback, which may follow the member's.
        line = base.wait_for(lambda: (lambda l: l if l[0] == "1" else None)(bob.cmd("chathex %d" % b).split()))
        self.assertTrue(line)
        self.assertEqual(bytes.fromhex(line[1].rstrip(".")), b"_SYSTEM_")
        self.assertTrue(bytes.fromhex(line[2].rstrip(".")).decode("cp949").endswith("님의 상태가 게임중(으)로 바뀌었습니다."),
                        bytes.fromhex(line[2].rstrip(".")).decode("cp949"))
        # alice becomes busy (4): her sessions close; the chat is gone from her core.
        self.srv.send_friend_state("alice", pv.friend_state(alice_code, 1, status=4))
        self.assertTrue(base.wait_for(lambda: alice.cmd("sessioninfo %d" % a).split()[0] == "0"),
                        alice.cmd("sessioninfo %d" % a))



class FileTest(SessionBase):
    def wait_events(self, h, sid, pred, timeout=120):
        return base.wait_for(lambda: pred(h.cmd("events %d" % sid).split()), timeout=timeout)

    def test_a_100_mb_file_is_sent_received_and_resumed_after_the_sender_was_killed(self):
        alice, bob = self.user("alice"), self.user("bob")
        bob_code = pv.idcode("bob")
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).startswith("1 0000")))
        source = os.path.join(self.dir, "alice", "big.bin")
        with open(source, "wb") as f:
            for _ in range(100):
                f.write(os.urandom(1 << 20))
        self.assertEqual(alice.cmd("upload %d %s" % (bob_code, source)), "1")
        a = self.window(alice)
        b = self.window(bob)
        self.assertTrue(self.wait_events(bob, b, lambda e: len(e) >= 3 and e[2].startswith("1:3:104857600:0:big.bin")))
        bob.cmd("getfile %d 1" % b)
        target = os.path.join(self.dir, "bob", "big.bin")
        # Kill the sending core once a part has arrived.
        # (Looked at every millisecond: the whole file takes a tenth of a second on a quick machine.)
        self.assertTrue(base.wait_for(lambda: os.path.exists(target) and os.path.getsize(target) > 20 << 20, timeout=120,
                                      step=0.001))
        pid = base.read_block(self.domains[0])["pid"]
        os.kill(pid, 9)
        self.assertTrue(base.wait_for(lambda: not base.alive(pid)))
        part = os.path.getsize(target)
        self.assertLess(part, 100 << 20)
        # A new core for alice offers the file again; bob resumes where the data stopped.
        alice.kill()
        folder = os.path.join(self.dir, "alice")
        h = base.Proc([os.path.join(base.BIN, "pvco_host")], folder)
        self.procs.append(h)
        h.expect("READY")
        h.cmd("register")
        h.cmd("init 1 " + self.domain())
        self.assertEqual(h.cmd("login acc-alice alice pw 1 0"), "1")
        self.assertTrue(base.wait_for(lambda: h.cmd("friend %d" % bob_code).startswith("1 0000")))
        self.assertEqual(h.cmd("upload %d %s" % (bob_code, source)), "1")
        self.assertTrue(self.wait_events(bob, b, lambda e: len(e) >= 3 and e[2].startswith("1:3:")))
        bob.cmd("getfile %d 1" % b)
        self.assertTrue(self.wait_events(bob, b, lambda e: len(e) >= 3 and e[2].startswith("1:5:104857600:104857600:")),
                        bob.cmd("events %d" % b))
        import filecmp
        self.assertTrue(filecmp.cmp(source, target, shallow=False))
        # The resumed transfer asked for the rest only.
        self.assertGreater(part, 0)

    def events(self, h, sid):
        """{file number: (state, size, done, name)} of a file session."""
        out = {}
        for e in h.cmd("events %d" % sid).split()[2:]:
            number, state, size, done, name = e.split(":", 4)
            out[int(number)] = (int(state), int(size), int(done), name)
        return out

    def test_the_sender_serves_offsets_completes_on_the_last_acknowledgement_and_its_requests(self):
        import socket
        alice = self.user("alice")
        bob_code = pv.idcode("bob")
        content = os.urandom(100000)
        first = os.path.join(self.dir, "alice", "first.bin")
        with open(first, "wb") as f:
            f.write(content)
        self.assertEqual(alice.cmd("upload %d %s" % (bob_code, first)), "1")
        a = self.window(alice)
        self.assertEqual(a, 1001)   # the first session of a core
        self.assertTrue(base.wait_for(lambda: self.srv.session_server.joins))
        # bob is played here: he joins alice's session on the session server.
        key = self.srv.session_server.joins[0]["key"]
        bob = FramePeer(socket.create_connection(("127.0.0.1", self.srv.session_server.port)))
        bob.send(50, pv.join(key, bob_code, "bob", "Bob"))
        t, offer = bob.read({56})
        self.assertEqual((offer["file"], offer["name"], offer["size"]), (1, "first.bin", 100000))
        # Two blocks go out on the request; each acknowledgement releases the block 64 KB on.
        bob.send(57, pv.Writer().dword(1).dword(0))
        blocks = [bob.read({59})[1] for _ in range(2)]
        self.assertEqual([(b["offset"], b["data"]) for b in blocks], [(0, content[:32768]), (32768, content[32768:65536])])
        bob.send(60, pv.Writer().dword(1).dword(0))
        self.assertEqual(bob.read({59})[1]["offset"], 65536)
        bob.send(60, pv.Writer().dword(1).dword(32768))
        last = bob.read({59})[1]
        self.assertEqual((last["offset"], last["data"]), (98304, content[98304:]))
        bob.send(60, pv.Writer().dword(1).dword(65536))
        self.assertTrue(base.wait_for(lambda: self.events(alice, a)[1][0] == 1))     # still sending
        bob.send(60, pv.Writer().dword(1).dword(98304))
        self.assertTrue(base.wait_for(lambda: self.events(alice, a)[1] == (2, 100000, 100000, "first.bin")),
                        self.events(alice, a))

        # Request 120: a second file; asked for at 40000, the data starts exactly there.
        second = os.path.join(self.dir, "alice", "second.bin")
        with open(second, "wb") as f:
            f.write(content[:70000])
        self.assertEqual(alice.cmd("sendfile %d %s" % (a, second)), "2")
        self.assertEqual(bob.read({56})[1]["file"], 2)
        bob.send(57, pv.Writer().dword(2).dword(40000))
        block = bob.read({59})[1]
        self.assertEqual((block["file"], block["offset"], block["data"]), (2, 40000, content[40000:70000]))
        # The same name again is that file again.
        self.assertEqual(alice.cmd("sendfile %d %s" % (a, second)), "2")
        # Request 122 cancels it and tells the receiver; 121 offers it again.
        alice.cmd("cancelupload %d 2" % a)
        self.assertEqual(bob.read({58})[1], {"file": 2, "state": 200})
        self.assertTrue(base.wait_for(lambda: self.events(alice, a)[2][0] == 200))
        alice.cmd("sendagain %d 2" % a)
        self.assertEqual(bob.read({56})[1]["file"], 2)
        self.assertTrue(base.wait_for(lambda: self.events(alice, a)[2][:3] == (0, 70000, 0)))
        # Request 123 leaves an offered file alone and forgets a cancelled one.
        alice.cmd("removeupload %d 2" % a)
        alice.cmd("cancelupload %d 2" % a)
        self.assertEqual(bob.read({58})[1], {"file": 2, "state": 200})
        self.assertTrue(base.wait_for(lambda: self.events(alice, a)[2][0] == 200))
        alice.cmd("removeupload %d 2" % a)
        self.assertTrue(base.wait_for(lambda: 2 not in self.events(alice, a)))
        # At most 128 files: the 128th is taken, the 129th refused.
        numbers = []
        for i in range(128):
            path = os.path.join(self.dir, "alice", "f%03d.bin" % i)
            with open(path, "wb") as f:
                f.write(b"x")
            numbers.append(int(alice.cmd("sendfile %d %s" % (a, path))))
        self.assertEqual(numbers[:127], list(range(3, 130)))
        self.assertEqual(numbers[127], 0)
        self.assertTrue(base.wait_for(lambda: len(self.events(alice, a)) == 128))
        bob.sock.close()

    def test_whole_blocks_and_an_empty_file_complete_on_the_sender_at_the_last_acknowledgement(self):
        """Files whose last block is a whole 32 KB block (or that have no data at all) complete on
        the acknowledgement of their last block, not before and not never."""
        import socket
        alice = self.user("alice")
        bob_code = pv.idcode("bob")
        sizes = {1: 32768, 2: 65536, 3: 98304, 4: 0}
        contents, paths = {}, {}
        for n, size in sizes.items():
            contents[n] = os.urandom(size)
            paths[n] = os.path.join(self.dir, "alice", "whole%d.bin" % n)
            with open(paths[n], "wb") as f:
                f.write(contents[n])
        self.assertEqual(alice.cmd("upload %d %s" % (bob_code, paths[1])), "1")
        a = self.window(alice)
        self.assertTrue(base.wait_for(lambda: self.srv.session_server.joins))
        key = self.srv.session_server.joins[0]["key"]
        bob = FramePeer(socket.create_connection(("127.0.0.1", self.srv.session_server.port)))
        bob.send(50, pv.join(key, bob_code, "bob", "Bob"))
        self.assertEqual(bob.read({56})[1]["file"], 1)
        for n in (2, 3, 4):
            self.assertEqual(alice.cmd("sendfile %d %s" % (a, paths[n])), str(n))
            self.assertEqual(bob.read({56})[1]["size"], sizes[n])
        for n, size in sizes.items():
            name = os.path.basename(paths[n])
            bob.send(57, pv.Writer().dword(n).dword(0))
            # The request sends two blocks (one when the file has no more: none of data when empty).
            first = [bob.read({59})[1] for _ in range(1 if size <= 32768 else 2)]
            offsets = [b["offset"] for b in first]
            self.assertEqual([b["data"] for b in first], [contents[n][o:o + 32768] for o in offsets], n)
            # Each acknowledgement but the last releases the block 64 KB on while there is one.
            while offsets:
                offset = offsets.pop(0)
                self.assertTrue(base.wait_for(lambda: self.events(alice, a)[n][0] == 1), (n, self.events(alice, a)))
                bob.send(60, pv.Writer().dword(n).dword(offset))
                if offset + 65536 < size:
                    block = bob.read({59})[1]
                    self.assertEqual((block["offset"], block["data"]), (offset + 65536, contents[n][offset + 65536:offset + 98304]))
                    offsets.append(offset + 65536)
            self.assertTrue(base.wait_for(lambda: self.events(alice, a)[n] == (2, size, size, name)),
                            (n, self.events(alice, a)))
        bob.sock.close()

    def test_the_receiver_resumes_at_the_exact_offset_and_serves_its_requests(self):
        import socket
        bob = self.user("bob")
        alice_code = pv.idcode("alice")
        content = os.urandom(100000)
        inbox = os.path.join(self.dir, "bob", "in")
        os.mkdir(inbox)
        now = (int(time.time()) - 3600) * 10**9 + 1234500
        # A partial file of the offered write time, and one of another time.
        with open(os.path.join(inbox, "part.bin"), "wb") as f:
            f.write(content[:40000])
        os.utime(os.path.join(inbox, "part.bin"), ns=(now, now))
        with open(os.path.join(inbox, "other.bin"), "wb") as f:
            f.write(b"stale" * 1000)
        os.utime(os.path.join(inbox, "other.bin"), ns=(now - 10**9, now - 10**9))
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(30)
        self.srv.conn_of("bob").send(11, pv.Writer().idcode(alice_code).dword(4343).dword(2).string("127.0.0.1")
                                    .word(listener.getsockname()[1]).byte(0))
        conn, _ = listener.accept()
        alice = FramePeer(conn)
        self.assertEqual(alice.read({50})[1]["key"], 4343)
        alice.send(51, pv.Writer().dword(4343).byte(1).byte(0).byte(1).idcode(alice_code).string("alice")
                   .string("Alice").string("").dword(0))
        stamp = struct.pack("<Q", filetime(now))
        for number, name in ((1, "part.bin"), (2, "other.bin")):
            alice.send(56, pv.Writer().dword(number).string(name).dword(100000).blob(stamp).blob(stamp))
        b = self.window(bob)
        self.assertTrue(base.wait_for(lambda: len(self.events(bob, b)) == 2))
        # Requests 133 and 134: the download directory.
        self.assertEqual(bob.cmd("dldir %d %s" % (b, inbox)), "[%s]" % inbox)
        # Request 130: the partial file resumes at its exact size, the other starts at 0.
        bob.cmd("getfile %d 1" % b)
        self.assertEqual(alice.read({57})[1], {"file": 1, "start": 40000})
        bob.cmd("getfile %d 2" % b)
        self.assertEqual(alice.read({57})[1], {"file": 2, "start": 0})
        part = os.path.join(inbox, "part.bin")
        for offset in range(40000, 100000, 32768):
            alice.send(59, pv.Writer().dword(1).dword(offset).blob(content[offset:offset + 32768]))
            self.assertEqual(alice.read({60})[1], {"file": 1, "offset": offset})
            # Between blocks the partial file carries the offered write time, so a receiving core
            # that ends here resumes it.
            if offset == 40000:
                self.assertTrue(base.wait_for(lambda: os.stat(part).st_mtime_ns == now), os.stat(part).st_mtime_ns)
                self.assertEqual(os.path.getsize(part), 72768)
        self.assertTrue(base.wait_for(lambda: self.events(bob, b)[1] == (5, 100000, 100000, "part.bin")))
        with open(os.path.join(inbox, "part.bin"), "rb") as f:
            self.assertEqual(f.read(), content)
        # Request 132 leaves a file that is being received; 131 cancels it and tells the sender.
        bob.cmd("removedownload %d 2" % b)
        bob.cmd("cancelfile %d 2" % b)
        self.assertEqual(alice.read({58})[1], {"file": 2, "state": 200})
        self.assertTrue(base.wait_for(lambda: self.events(bob, b)[2][0] == 200))
        with open(os.path.join(inbox, "other.bin"), "rb") as f:
            self.assertEqual(f.read(), b"")       # started again, not appended to
        bob.cmd("removedownload %d 2" % b)
        self.assertTrue(base.wait_for(lambda: 2 not in self.events(bob, b)))
        # At most 128 files: the 129th offer is refused with 104 and not listed.
        for number in range(3, 131):
            alice.send(56, pv.Writer().dword(number).string("n%d.bin" % number).dword(1).blob(stamp).blob(stamp))
        self.assertEqual(alice.read({58})[1], {"file": 130, "state": 104})
        self.assertTrue(base.wait_for(lambda: len(self.events(bob, b)) == 128))
        self.assertNotIn(130, self.events(bob, b))
        conn.close()
        listener.close()

    def test_a_hostile_sender_writes_nothing_outside_and_nothing_out_of_bounds(self):
        import socket
        bob = self.user("bob")
        alice_code = pv.idcode("alice")
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(30)
        # "alice" (a friend) offers files; her session endpoint is played here.
        self.srv.conn_of("bob").send(11, pv.Writer().idcode(alice_code).dword(4242).dword(2).string("127.0.0.1")
                                    .word(listener.getsockname()[1]).byte(0))
        conn, _ = listener.accept()
        pending = [b""]

        def read_frame():
            while True:
                got = pv.split_frame(pending[0])
                if got:
                    t, image, pending[0] = got
                    return t, pv.decode(t, image)[0]
                chunk = conn.recv(65536)
                if not chunk:
                    raise AssertionError("the core closed the session connection")
                pending[0] += chunk
        conn.settimeout(30)
        t, join = read_frame()
        self.assertEqual((t, join["key"]), (50, 4242))
        send = lambda t, w: conn.sendall(pv.frame(t, w.image()))
        send(51, pv.Writer().dword(4242).byte(1).byte(0).byte(1).idcode(alice_code).string("alice").string("Alice")
             .string("").dword(0))
        names = ["../escape.txt", "..", ".", "", "a\\b\\c.txt", "bad\x01name", "ok.txt", "/etc/evil"]
        for i, name in enumerate(names, 1):
            send(56, pv.Writer().dword(i).string(name).dword(10).blob(bytes(8)).blob(bytes(8)))
        refused = set()
        while len(refused) < 4:
            t, f = read_frame()
            if t == 58:
                self.assertEqual(f["state"], 100)
                refused.add(f["file"])
        b = self.window(bob)

        def file_states():
            events = bob.cmd("events %d" % b).split()[2:]
            return {int(e.split(":")[0]): (int(e.split(":")[1]), e.split(":", 4)[4]) for e in events}
        # The last two offers come after the last refusal: wait until the session lists all eight.
        self.assertTrue(base.wait_for(lambda: len(file_states()) == len(names)), file_states())
        states = file_states()
        # Names are cut to their last component; what is left must name a file.
        self.assertEqual(refused, {2, 3, 4, 6})
        self.assertEqual({n for n, (st, _) in states.items() if st == 100}, {2, 3, 4, 6})
        self.assertEqual(states[1], (3, "escape.txt"))
        self.assertEqual(states[5], (3, "c.txt"))
        self.assertEqual(states[7], (3, "ok.txt"))
        self.assertEqual(states[8], (3, "evil"))
        # Data beyond what was asked for, or beyond the offered size, is refused.
        bob.cmd("getfile %d 7" % b)
        while True:
            t, f = read_frame()
            if t == 57:
                break
        send(59, pv.Writer().dword(7).dword(5).blob(b"12345"))
        bob.cmd("getfile %d 5" % b)
        send(59, pv.Writer().dword(5).dword(0).blob(b"0123456789A"))
        self.assertTrue(base.wait_for(lambda: [e.split(":")[1] for e in bob.cmd("events %d" % b).split()[2:]
                                               if e.split(":")[0] in ("5", "7")] == ["102", "102"]),
                        bob.cmd("events %d" % b))
        folder = os.path.join(self.dir, "bob")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "escape.txt")))
        for name in ("ok.txt", "c.txt"):
            path = os.path.join(folder, name)
            self.assertTrue(not os.path.exists(path) or os.path.getsize(path) == 0, name)
        conn.close()
        listener.close()



class DirectTest(SessionBase):
    """The friends' session hosts reach each other: sessions run core to core."""
    DIRECT = True

    def test_chat_goes_core_to_core_once_the_checks_have_found_the_hosts(self):
        alice, bob = self.user("alice"), self.user("bob")
        bob_code, alice_code = pv.idcode("bob"), pv.idcode("alice")
        # Each core's check reaches the other's host: bob can be reached and has reached alice.
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).endswith("accepted=1 canconnect=1 type=3")),
                        alice.cmd("friend %d" % bob_code))
        self.assertTrue(base.wait_for(lambda: bob.cmd("friend %d" % alice_code).endswith("accepted=1 canconnect=1 type=3")))
        self.assertEqual(alice.cmd("chat %d" % bob_code), "1")
        a = self.window(alice)
        self.assertEqual(alice.cmd("chatsend %d alice direct hello" % a), "1")
        b = self.window(bob)
        self.assertTrue(base.wait_for(lambda: bob.cmd("chatget %d" % b) == "1 [alice] [] [direct hello]"))
        self.assertEqual(bob.cmd("chatsend %d bob direct reply" % b), "1")
        self.assertTrue(base.wait_for(lambda: alice.cmd("chatget %d" % a).endswith("[direct reply]")))
        # Nothing went through the server's session server.
        self.assertEqual(self.srv.session_server.joins, [])


class GroupTest(SessionBase):
    """Three friends whose session hosts reach each other."""
    DIRECT = True

    def setUp(self):
        Harness.setUp(self)
        names = ("alice", "bob", "carol")
        # The chat's own session server (the answer to its request) is not the login's: the
        # session moves to the one named for it.
        self.srv = FakeMessengerServer([User(n, "pw", n.title(), [("Friends", [m for m in names if m != n])])
                                        for n in names], direct=True, answer_apart=True)

    def test_inviting_a_third_friend_moves_the_chat_to_the_session_server(self):
        alice, bob, carol = self.user("alice"), self.user("bob"), self.user("carol")
        code = {n: pv.idcode(n) for n in ("alice", "bob", "carol")}
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % code["bob"]).endswith("accepted=1 canconnect=1 type=3")))
        self.assertTrue(base.wait_for(lambda: bob.cmd("friend %d" % code["alice"]).endswith("accepted=1 canconnect=1 type=3")))
        self.assertEqual(alice.cmd("chat %d" % code["bob"]), "1")
        a = self.window(alice)
        self.assertEqual(alice.cmd("chatsend %d alice two" % a), "1")
        b = self.window(bob)
        self.assertTrue(base.wait_for(lambda: bob.cmd("chatget %d" % b) == "1 [alice] [] [two]"))
        self.assertEqual(self.srv.session_server.joins, [])
        # The friends alice could invite: carol, who is online and not yet a member.
        self.assertTrue(base.wait_for(lambda: [e.split(":")[0] for e in alice.cmd("candidates %d" % a).split()[2:]] == ["carol"]),
                        alice.cmd("candidates %d" % a))
        alice.cmd("invite %d %d" % (a, code["carol"]))
        # Both members leave the host for the session server and join again there under the
        # session's key; once alice is back in, carol is invited to that key.
        joins = lambda: [(j["login_id"], j["key"]) for j in self.srv.session_server.joins]
        # (carol's core may join as soon as it is invited, before this looks.)
        self.assertTrue(base.wait_for(lambda: {"alice", "bob"} <= {n for n, _ in joins()}), joins())
        key = joins()[0][1]
        self.assertEqual([k for n, k in joins() if n != "carol"], [key, key])
        invited = lambda: [f for _, _, f, _ in self.srv.received(11, "alice") if f["idcode"] == code["carol"]]
        self.assertTrue(base.wait_for(invited))
        self.assertEqual((invited()[0]["key"], invited()[0]["type"]), (key, 1))
        # The invitation names the session server, where the session now is.
        self.assertEqual((invited()[0]["address"], invited()[0]["port"]), ("127.0.0.1", self.srv.session_server.port))
        # carol accepts: her core joins the session on the session server under its key.
        c = self.window(carol)
        self.assertTrue(base.wait_for(lambda: ("carol", key) in joins()), joins())
        sessions = {"alice": (alice, a), "bob": (bob, b), "carol": (carol, c)}
        for name, (h, sid) in sessions.items():
            others = sorted(n for n in sessions if n != name)
            self.assertTrue(base.wait_for(lambda: sorted(h.cmd("members %d" % sid).split()[2:]) == others),
                            (name, h.cmd("members %d" % sid)))
        # A line from each member reaches the other two (system lines about members in between).
        for name, (h, sid) in sessions.items():
            self.assertEqual(h.cmd("chatsend %d %s from %s" % (sid, name, name)), "1")
        for name, (h, sid) in sessions.items():
            wanted = {(n, "from " + n) for n in sessions if n != name}
            self.assertTrue(self.lines_until(h, sid, wanted), (name, self.seen))
        # carol leaves: alice and bob see her go and stay in the session with each other.
        carol.cmd("closesession %d" % c)
        for name in ("alice", "bob"):
            h, sid = sessions[name]
            other = "bob" if name == "alice" else "alice"
            self.assertTrue(base.wait_for(lambda: h.cmd("members %d" % sid).split()[1:] == ["1", other]),
                            (name, h.cmd("members %d" % sid)))
        self.assertEqual(alice.cmd("chatsend %d alice after carol" % a), "1")
        self.assertTrue(self.lines_until(bob, b, {("alice", "after carol")}), self.seen)
        self.assertEqual(self.srv.login_session_server.joins, [])

    def lines_until(self, h, sid, wanted):
        """Reads the session's chat lines until every (sender, text) of WANTED came; the system
        lines about members in between are Korean text, hence read in hex."""
        self.seen = []

        def more():
            while True:
                line = h.cmd("chathex %d" % sid).split()
                if line[0] != "1":
                    break
                sender, text = (bytes.fromhex(f.rstrip(".")).decode("cp949") for f in line[1:3])
                self.seen.append((sender, text))
            return wanted <= set(self.seen)
        return base.wait_for(more)


class FallbackTest(SessionBase):
    """Only alice's core checks bob's host; then bob's host moves out of reach."""
    DIRECT = {"alice"}

    def test_a_session_opens_on_the_friends_host_when_only_that_one_is_reachable(self):
        alice, bob = self.user("alice"), self.user("bob")
        bob_code = pv.idcode("bob")
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).endswith("accepted=0 canconnect=1 type=3")))
        # alice's session goes to bob's host first (bob holds no session of that key yet).
        self.assertEqual(alice.cmd("chat %d" % bob_code), "1")
        a = self.window(alice)
        self.assertEqual(alice.cmd("chatsend %d alice on your host" % a), "1")
        b = self.window(bob)
        self.assertTrue(base.wait_for(lambda: bob.cmd("chatget %d" % b) == "1 [alice] [] [on your host]"))
        self.assertEqual(self.srv.session_server.joins, [])

    def test_an_invitation_to_the_friends_host_uses_its_local_address_when_only_that_one_works(self):
        alice, bob = self.user("alice"), self.user("bob")
        alice_code, bob_code = pv.idcode("alice"), pv.idcode("bob")
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).endswith("accepted=0 canconnect=1 type=3")))
        # bob's outside address reaches nothing (his host listens on 127.0.0.1 only), his local
        # one does: alice's check ends at type 4.
        port = self.srv.conn_of("bob").host_port
        self.srv.send_friend_state("alice", pv.friend_state(bob_code, 32 | 64, outside=pv.address_word("127.0.0.2"),
                                                            local=pv.address_word("127.0.0.1"), port=port))
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).endswith("canconnect=1 type=4")),
                        alice.cmd("friend %d" % bob_code))
        # bob, whom alice's probe reached, opens the chat on his own host and invites alice there
        # ("remote" as she sees it): she joins it at his local address.
        self.assertTrue(base.wait_for(lambda: "accepted=1" in bob.cmd("friend %d" % alice_code)))
        self.assertEqual(bob.cmd("chat %d" % alice_code), "1")
        b = self.window(bob)
        self.assertEqual(bob.cmd("chatsend %d bob on my host" % b), "1")
        a = self.window(alice)
        self.assertTrue(base.wait_for(lambda: alice.cmd("chatget %d" % a) == "1 [bob] [] [on my host]"))
        self.assertEqual(self.srv.session_server.joins, [])

    def test_a_failed_direct_route_falls_back_to_the_session_server(self):
        import socket
        alice, bob = self.user("alice"), self.user("bob")
        bob_code = pv.idcode("bob")
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).endswith("accepted=0 canconnect=1 type=3")),
                        alice.cmd("friend %d" % bob_code))
        dead = socket.socket()
        dead.bind(("127.0.0.1", 0))
        port = dead.getsockname()[1]
        dead.close()
        loop = pv.address_word("127.0.0.1")
        self.srv.send_friend_state("alice", pv.friend_state(bob_code, 32, outside=loop, local=loop, port=port))
        self.assertTrue(base.wait_for(lambda: " port=%d " % port in alice.cmd("friend %d" % bob_code)))
        self.assertEqual(alice.cmd("chat %d" % bob_code), "1")
        a = self.window(alice)
        self.assertEqual(alice.cmd("chatsend %d alice via the server" % a), "1")
        b = self.window(bob)
        self.assertTrue(base.wait_for(lambda: bob.cmd("chatget %d" % b) == "1 [alice] [] [via the server]"))
        self.assertEqual(len(self.srv.session_server.joins), 2)


class TwoClientsTest(SessionBase):
    def test_every_attached_client_gets_the_members_and_the_lines(self):
        alice, bob = self.user("alice"), self.user("bob")
        # A second host attached to alice's core (mode 2: it sees every callback first).
        second = base.Proc([os.path.join(base.BIN, "pvco_host")], alice.cwd)
        self.procs.append(second)
        second.expect("READY")
        second.cmd("register")
        second.cmd("init 2 " + self.domains[0])
        bob_code = pv.idcode("bob")
        self.assertTrue(base.wait_for(lambda: alice.cmd("friend %d" % bob_code).startswith("1 0000")))
        self.assertEqual(alice.cmd("chat %d" % bob_code), "1")
        a = self.window(alice)
        self.assertTrue(base.wait_for(lambda: second.cmd("sessioninfo %d" % a).split()[:3] == ["1", "1", "3"]))
        second.cmd("regsession %d" % a)
        self.assertEqual(second.cmd("members %d" % a), "1 1 bob")
        self.assertEqual(alice.cmd("chatsend %d alice to everyone" % a), "1")
        # Both of alice's clients get the line (notice 310).
        self.assertTrue(base.wait_for(lambda: alice.msgs(CHAT_LINE) and second.msgs(CHAT_LINE)))
        self.assertEqual(second.cmd("chatget %d" % a), "1 [alice] [] [to everyone]")
        self.assertEqual(alice.cmd("chatget %d" % a), "1 [alice] [] [to everyone]")
        b = self.window(bob)
        self.assertTrue(base.wait_for(lambda: bob.cmd("chatget %d" % b) == "1 [alice] [] [to everyone]"))


if __name__ == "__main__":
    base.BIN = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
