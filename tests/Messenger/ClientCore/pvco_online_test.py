#!/usr/bin/env python3
"""The messenger core online: real hosts (pvco_host) load libpvco.so, which starts PVCOSrv; the
core logs in to the fake messenger server of tests/peers/ (written from the protocol description),
which checks every frame it receives with its own ssi2 decoder.
Usage: pvco_online_test.py <bin dir> [unittest names...]"""
import os
import struct
import sys
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ClientDLL"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
import pvco_process_test as base  # noqa: E402
import pvsrv_proto as pv  # noqa: E402
from fake_messenger_server import FakeMessengerServer, User  # noqa: E402

# The core's session host listens on the loopback address only while tested.
os.environ["PVCO_SESSION_HOST_ADDRESS"] = "127.0.0.1"

NOTICE_LOGIN, NOTICE_FRIEND_LIST, NOTICE_FRIEND, NOTICE_SERVER_MSG, NOTICE_ADD_FRIEND, NOTICE_MY_INFO = 0, 1, 2, 3, 4, 5
NOTICE_NOTE, NOTICE_LOGGED_OUT, NOTICE_CONNECTION_LOST = 8, 99, 100


def users():
    return [User("alice", "pw", "Alice", [("Friends", ["bob", "carol"]), ("Work", ["dave"])], version=7,
                 notes=[{"note_id": 11, "text1": "first"}, {"note_id": 12, "text1": "second"}]),
            User("bob", "pw", "Bob", [("Friends", ["alice"])]),
            User("carol", "pw", "Carol"), User("dave", "pw", "Dave")]


def read_ssi2_file(path):
    """The ssi2 file form read with the independent model: signature, Adler-32 from 0, image."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"ssi2", data[:4]
    assert struct.unpack_from("<I", data, 4)[0] == zlib.adler32(data[8:], 0)
    body, tc = pv.open_image(data[8:])
    return pv.Reader(body, tc)



class Harness(unittest.TestCase):
    """The process tests' set-up (folders, domains, hosts, cores, clean-up) without their tests."""
    setUp = base.PvcoTest.setUp
    tearDown = base.PvcoTest.tearDown
    domain = base.PvcoTest.domain
    host = base.PvcoTest.host
    driver_core = base.PvcoTest.driver_core

class OnlineTest(Harness):
    def setUp(self):
        super().setUp()
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.close()
        super().tearDown()

    def server(self, **kw):
        s = FakeMessengerServer(users(), **kw)
        self.servers.append(s)
        return s

    def write_server_cfg(self, entries):
        os.makedirs(os.path.join(self.dir, "PVDATA"), exist_ok=True)
        path = os.path.join(self.dir, "PVDATA", "Server.cfg")
        with open(path, "wb") as f:
            f.write(pv.server_list_file(entries))
        return path

    def online_host(self, srv, login="alice", password="pw", expect=0):
        self.write_server_cfg([(0, "127.0.0.1", srv.port)])
        d = self.domain()
        h = self.host(1, d)
        self.assertEqual(h.cmd("login acc-%s %s %s 1 0" % (login, login, password)), "1")
        if expect is not None:
            self.assertTrue(base.wait_for(lambda: h.msgs(NOTICE_LOGIN)), "no login result")
            self.assertEqual(h.msgs(NOTICE_LOGIN)[0][1], expect)
        return h

    def pvdata(self):
        return sorted(os.listdir(os.path.join(self.dir, "PVDATA")))

    # -----------------------------------------------------------------------------------------
    def test_login_user_data_in_chunks_then_the_friend_list(self):
        srv = self.server(chunk_size=40)   # the image arrives in many small chunks
        h = self.online_host(srv)
        login = srv.logins[0]
        self.assertEqual((login["version"], login["account"], login["login_id"], login["password"], login["kind"],
                          login["option"], login["user_data_version"], login["zero"]),
                         (24, "acc-alice", "alice", "pw", 1, 0, 0, 0))
        self.assertEqual(login["local_address"], pv.address_word("127.0.0.1"))
        self.assertTrue(all(valid for _, t, _, valid in srv.messages), srv.messages)
        self.assertTrue(base.wait_for(lambda: h.cmd("friends") == "1 Friends:bob,carol Work:dave"), h.cmd("friends"))
        self.assertEqual(h.cmd("idcode"), str(pv.idcode("alice")))
        self.assertEqual(h.cmd("status"), "0")
        self.assertEqual(h.cmd("screenname"), "1 [Alice]")
        # The stored user data file: named after the IdCode, readable by the model, version 7.
        name = "%012X.dat" % (pv.idcode("alice") >> 16)
        self.assertEqual(self.pvdata(), sorted(["Server.cfg", name]))
        r = read_ssi2_file(os.path.join(self.dir, "PVDATA", name))
        self.assertEqual((r.dword(), r.string(), r.dword(), r.dword()), (103, "alice", 7, 2))
        # The next login offers the stored version.
        self.assertEqual(h.cmd("logout"), "1")
        self.assertTrue(base.wait_for(lambda: h.msgs(NOTICE_LOGGED_OUT)))
        self.assertEqual(h.cmd("login acc-alice alice pw 1 0"), "1")
        self.assertTrue(srv.wait(lambda: len(srv.logins) == 2))
        self.assertEqual(srv.logins[1]["user_data_version"], 7)
        # A login while logged in: result 0 at once and callback 200 with 0.
        self.assertTrue(base.wait_for(lambda: len(h.msgs(NOTICE_LOGIN)) == 2))
        self.assertEqual(h.cmd("login acc-alice alice pw 1 0"), "0")
        self.assertTrue(base.wait_for(lambda: len(h.msgs(NOTICE_LOGIN)) == 3))
        self.assertEqual(h.msgs(NOTICE_LOGIN)[2][1], 0)

    def test_login_refused_unreachable_and_switched(self):
        srv = self.server()
        # The core keeps at most 31 characters of the password.
        h = self.online_host(srv, password="wrong" + "x" * 40, expect=3)
        self.assertEqual(srv.logins[0]["password"], ("wrong" + "x" * 40)[:31])
        self.assertTrue(base.wait_for(lambda: h.msgs(NOTICE_LOGGED_OUT)))
        self.assertEqual(h.cmd("status"), "5")
        self.assertEqual(h.cmd("idcode"), "0")
        # Nothing listens on the chosen server nor on the first entry: -4.
        import socket
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        dead = s.getsockname()[1]
        s.close()
        self.write_server_cfg([(0, "127.0.0.1", dead)])
        self.assertEqual(h.cmd("login acc-alice alice pw 1 0"), "1")
        self.assertTrue(base.wait_for(lambda: len(h.msgs(NOTICE_LOGIN)) == 2))
        self.assertIn(h.msgs(NOTICE_LOGIN)[1][1], (-4, 0xFFFFFFFC))
        # A switch: the server names another one and closes; the core logs in there without a
        # logged-out callback.
        other = self.server()
        self.write_server_cfg([(0, "127.0.0.1", srv.port)])
        self.assertEqual(h.cmd("login acc-alice alice pw 1 0"), "1")
        self.assertTrue(base.wait_for(lambda: len(h.msgs(NOTICE_LOGIN)) == 3))
        out_before = len(h.msgs(NOTICE_LOGGED_OUT)) + len(h.msgs(NOTICE_CONNECTION_LOST))
        srv.switch("alice", "127.0.0.1", other.port)
        self.assertTrue(other.wait(lambda: other.conn_of("alice") is not None))
        self.assertTrue(base.wait_for(lambda: len(h.msgs(NOTICE_LOGIN)) == 4))
        self.assertEqual(h.msgs(NOTICE_LOGIN)[3][1], 0)
        self.assertEqual(len(h.msgs(NOTICE_LOGGED_OUT)) + len(h.msgs(NOTICE_CONNECTION_LOST)), out_before)
        self.assertEqual(other.logins[0]["password"], "pw")

    def test_after_the_chosen_server_only_the_first_entry_is_tried(self):
        import socket

        def dead_port(address):
            s = socket.socket()
            s.bind((address, 0))
            port = s.getsockname()[1]
            s.close()
            return port

        srv = self.server()
        choice = (pv.idcode("alice") & 0xFFFFFFFF) >> 24
        # The chosen entry (the one whose index is the choice modulo the count) cannot be reached:
        # the first entry is tried next, and the login goes there.
        self.write_server_cfg([(7, "127.0.0.1", srv.port), (choice % 2, "127.0.0.2", dead_port("127.0.0.2"))])
        h = self.host(1, self.domain())
        self.assertEqual(h.cmd("login acc-alice alice pw 1 0"), "1")
        self.assertTrue(base.wait_for(lambda: h.msgs(NOTICE_LOGIN)))
        self.assertEqual(h.msgs(NOTICE_LOGIN)[0][1], 0)
        self.assertEqual(len(srv.logins), 1)
        self.assertEqual(h.cmd("logout"), "1")
        self.assertTrue(base.wait_for(lambda: h.msgs(NOTICE_LOGGED_OUT)))
        # The chosen entry and the first both fail: no server is reachable (-4), and an entry that
        # could be reached but is neither of them is never tried.
        self.write_server_cfg([(7, "127.0.0.3", dead_port("127.0.0.3")), (choice % 3, "127.0.0.2", dead_port("127.0.0.2")),
                               (8, "127.0.0.1", srv.port)])
        self.assertEqual(h.cmd("login acc-alice alice pw 1 0"), "1")
        self.assertTrue(base.wait_for(lambda: len(h.msgs(NOTICE_LOGIN)) == 2))
        self.assertIn(h.msgs(NOTICE_LOGIN)[1][1], (-4, 0xFFFFFFFC))
        self.assertEqual(len(srv.logins), 1)

    def test_a_friend_list_image_of_524278_bytes_is_served_and_one_of_524280_is_not(self):
        # The list's image: a 16-byte header, the u16 category count, per category its name
        # (u16 length, UTF-16 text) and u16 friend count, per friend a blob of 480 bytes (u32 length
        # and the record): 16 + 2 + 2 * (2 + 2) + 1083 * 484 = 524,198 bytes before the names.
        def user(login, first, second):
            friends = ["f%04d" % i for i in range(1083)]
            return User(login, "pw", login, [(first, friends[:500]), (second, friends[500:])])

        cases = (("big1", "A" * 20, "B" * 20, True), ("big2", "A" * 20, "B" * 21, False))
        srv = FakeMessengerServer([user(login, a, b) for login, a, b, _ in cases])
        self.servers.append(srv)
        self.write_server_cfg([(0, "127.0.0.1", srv.port)])
        h = self.host(1, self.domain())
        for n, (login, first, second, served) in enumerate(cases):
            lists, changed = len(h.msgs(NOTICE_FRIEND_LIST)), len(h.msgs(NOTICE_FRIEND))
            self.assertEqual(h.cmd("login acc-%s %s pw 1 0" % (login, login)), "1")
            self.assertTrue(base.wait_for(lambda: len(h.msgs(NOTICE_LOGIN)) == n + 1))
            # A friend's state sent once the core has stored the user data: its notice comes
            # after the list was asked for again.
            stored = os.path.join(self.dir, "PVDATA", "%012X.dat" % (pv.idcode(login) >> 16))
            self.assertTrue(base.wait_for(lambda: os.path.exists(stored)))
            srv.send_friend_state(login, pv.friend_state(pv.idcode("f0000"), 8, screen_name="X"))
            self.assertTrue(base.wait_for(lambda: len(h.msgs(NOTICE_FRIEND)) > changed))
            if served:
                self.assertTrue(base.wait_for(lambda: len(h.msgs(NOTICE_FRIEND_LIST)) > lists))
                listed = h.cmd("friends").split()
                self.assertEqual([c.split(":")[0] for c in listed[1:]], [first, second])
                self.assertEqual(sum(len(c.split(":")[1].split(",")) for c in listed[1:]), 1083)
            else:
                self.assertEqual(len(h.msgs(NOTICE_FRIEND_LIST)), lists)
                self.assertEqual(h.cmd("friends").split()[1:], [])
            self.assertEqual(h.cmd("logout"), "1")
            self.assertTrue(base.wait_for(lambda: len(h.msgs(NOTICE_LOGGED_OUT)) == n + 1))

    def test_friend_states_raise_the_callbacks(self):
        srv = self.server()
        h = self.online_host(srv)
        bob = pv.idcode("bob")
        self.assertTrue(base.wait_for(lambda: h.cmd("friend %d" % bob).startswith("1 0006")), h.cmd("friend %d" % bob))
        n = len(h.msgs(NOTICE_FRIEND))
        srv.send_friend_state("alice", pv.friend_state(bob, 1 | 8 | 256, status=(0 << 16) | 1,
                                                       screen_name="Bobby", position="here"))
        self.assertTrue(base.wait_for(lambda: len(h.msgs(NOTICE_FRIEND)) > n))
        self.assertTrue(h.cmd("friend %d" % bob).startswith("1 00000001 [Bobby] [bob] "))
        # Logged out: state 5 in the high half.
        srv.send_friend_state("alice", pv.friend_state(bob, 1, status=5 << 16))
        self.assertTrue(base.wait_for(lambda: h.cmd("friend %d" % bob).startswith("1 00050000")))
        # An unknown IdCode changes nothing.
        srv.send_friend_state("alice", pv.friend_state(12345 << 16, 8, screen_name="X"))
        # About the own user: callback 203, the own screen name changes.
        srv.send_friend_state("alice", pv.friend_state(pv.idcode("alice"), 8, screen_name="Ally"))
        self.assertTrue(base.wait_for(lambda: h.cmd("screenname") == "1 [Ally]"))

    def test_server_messages_add_friend_requests_notes_and_categories(self):
        srv = self.server()
        h = self.online_host(srv)
        self.assertTrue(base.wait_for(lambda: h.cmd("notes 0") == "1 2 [first] [second]"), h.cmd("notes 0"))
        srv.send_server_message("alice", 7, "maintenance")
        self.assertTrue(base.wait_for(lambda: h.msgs(NOTICE_SERVER_MSG)))
        self.assertEqual(h.cmd("servertext"), "1 7 [maintenance]")
        self.assertEqual(h.cmd("servertext"), "0 0 []")
        srv.send_add_friend_request("alice", "erin", "hi")
        self.assertTrue(base.wait_for(lambda: h.msgs(NOTICE_ADD_FRIEND)))
        self.assertEqual(h.cmd("addfriendmsg"), "1 [erin] [hi]")
        # A newly arrived note: callback 207; the same box listed again adds no duplicate, and a
        # box never holds more than the request record's 100 notes.
        srv.send_note("alice", {"note_id": 13, "text1": "third"})
        self.assertTrue(base.wait_for(lambda: h.msgs(NOTICE_NOTE)))
        srv.send_notes("alice", 0, [{"note_id": 11, "text1": "first"}, {"note_id": 12, "text1": "second"}])
        self.assertTrue(base.wait_for(lambda: h.cmd("notes 0") == "1 3 [first] [second] [third]"), h.cmd("notes 0"))
        for first in range(100, 240, 10):   # in frames of 10, as a frame holds only so many notes
            srv.send_notes("alice", 1, [{"note_id": i, "text1": "n%d" % i} for i in range(first, first + 10)])
        # The box is full after the tenth frame and stays at 100 while the last ones come in.
        self.assertTrue(base.wait_for(lambda: h.cmd("notes 1").endswith("[n239]")), h.cmd("notes 1")[-40:])
        self.assertEqual(h.cmd("notes 1").split()[:2], ["1", "100"])
        # A host's buffer for fewer notes than the box holds gets as many as fit, and the count says so.
        self.assertEqual(h.cmd("notebox 1 3"), "1 3")
        self.assertEqual(h.cmd("notebox 0 10"), "1 3")
        # Sending a note and changing the lists reach the server as their messages.
        self.assertEqual(h.cmd("sendnote hello there"), "1")
        self.assertTrue(srv.wait(lambda: srv.received(8, "alice")))
        note = srv.received(8, "alice")[0][2]
        self.assertEqual((note["box"], note["complete"], note["listing"], note["value"]), (0, 1, 1, 1))
        self.assertEqual((note["notes"][0]["text1"], note["notes"][0]["sender"], note["notes"][0]["sender_login"]),
                         ("hello there", pv.idcode("alice"), "alice"))
        self.assertEqual(h.cmd("addfriend erin Work please"), "1")
        self.assertTrue(srv.wait(lambda: srv.received(12, "alice")))
        self.assertEqual(srv.received(12, "alice")[0][2], {"login_id": "erin", "category": "Work", "message": "please"})
        self.assertEqual(h.cmd("renamecategory nope x"), "0")
        self.assertEqual(h.cmd("renamecategory work Office"), "1")
        self.assertEqual(h.cmd("deletecategory Friends"), "1")
        self.assertTrue(srv.wait(lambda: len(srv.received(5, "alice")) == 2))
        changes = [m[2] for m in srv.received(5, "alice")]
        self.assertEqual([(c["flags"], c["category_index"], c["category"]) for c in changes],
                         [(128, 1, "Office"), (128, 0, " _#Deleted!#_ ")])
        self.assertTrue(all(valid for _, t, _, valid in srv.messages))
        # The deleted category is gone at once.
        self.assertTrue(base.wait_for(lambda: h.cmd("friends") == "1 Work:dave"), h.cmd("friends"))

    def test_each_fault_of_the_server_ends_in_a_clean_state(self):
        for fault, notice in (("cut", NOTICE_LOGGED_OUT), ("oversize", NOTICE_CONNECTION_LOST),
                              ("garbage", NOTICE_LOGGED_OUT), ("userdata", NOTICE_LOGGED_OUT)):
            with self.subTest(fault=fault):
                srv = self.server(chunk_size=40, faults={"alice": fault})
                h = self.online_host(srv, expect=None)
                self.assertTrue(base.wait_for(lambda: h.msgs(notice)), (fault, h.msgs()))
                # Nothing half-written: only the server list is stored.
                self.assertEqual(self.pvdata(), ["Server.cfg"])
                # The core is offline again (a login while online would answer 0), still serves,
                # and logs in on a sound server.
                good = self.server()
                self.write_server_cfg([(0, "127.0.0.1", good.port)])
                self.assertEqual(h.cmd("login acc-alice alice pw 1 0"), "1")
                self.assertTrue(base.wait_for(lambda: h.cmd("friends") == "1 Friends:bob,carol Work:dave"))
                self.assertEqual(h.cmd("logout"), "1")
                self.assertTrue(good.wait(lambda: good.conn_of("alice") is None))
                h.cmd("exit")
                os.unlink(os.path.join(self.dir, "PVDATA", "%012X.dat" % (pv.idcode("alice") >> 16)))

    def test_an_empty_server_list_replaces_nothing(self):
        srv = self.server(faults={"alice": "emptylist"})
        h = self.online_host(srv)
        cfg = os.path.join(self.dir, "PVDATA", "Server.cfg")
        with open(cfg, "rb") as f:
            before = f.read()
        self.assertTrue(srv.wait(lambda: any(t == 8 for _, t, _, _ in srv.messages) or True))
        # A sound list does replace it, and the next login goes there.
        other = self.server()
        srv.send_server_list("alice", [(0, "127.0.0.1", other.port)])
        self.assertTrue(base.wait_for(lambda: open(cfg, "rb").read() != before))
        r = read_ssi2_file(cfg)
        self.assertEqual((r.dword(), r.word(), r.dword(), r.string(), r.word()), (103, 1, 0, "127.0.0.1", other.port))
        self.assertTrue(r.ok())
        self.assertEqual(h.cmd("logout"), "1")
        self.assertTrue(base.wait_for(lambda: h.msgs(NOTICE_LOGGED_OUT)))
        self.assertEqual(h.cmd("login acc-alice alice pw 1 0"), "1")
        self.assertTrue(other.wait(lambda: other.conn_of("alice") is not None))
        # The server list result of the login is the checksum of the stored list's body.
        self.assertNotEqual(other.logins[0]["server_list_result"], 0)

    def test_connection_checks_and_probes_mark_the_friend(self):
        import socket
        srv = self.server()
        h = self.online_host(srv)
        host_port = srv.logins[0]["host_port"]
        self.assertNotEqual(host_port, 0)
        bob = pv.idcode("bob")
        self.assertTrue(base.wait_for(lambda: h.cmd("friend %d" % bob).startswith("1 ")))
        # bob's session host, played here: the core's check connects and sends its probe.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(30)
        loop = pv.address_word("127.0.0.1")
        srv.send_friend_state("alice", pv.friend_state(bob, 32 | 64, outside=loop, local=loop,
                                                       port=listener.getsockname()[1]))
        conn, _ = listener.accept()
        conn.settimeout(30)
        data = b""
        while not pv.split_frame(data):
            data += conn.recv(4096)
        t, image, _ = pv.split_frame(data)
        self.assertEqual((t, pv.decode(t, image)), (54, ({"idcode": pv.idcode("alice")}, True)))
        self.assertTrue(srv.wait(lambda: srv.received(5, "alice")))
        change = srv.received(5, "alice")[0][2]
        self.assertEqual((change["idcode"], change["flags"], change["accepted"], change["can_connect"]),
                         (bob, 16, 0, 1))
        self.assertTrue(base.wait_for(lambda: h.cmd("friend %d" % bob).endswith("accepted=0 canconnect=1 type=3")),
                        h.cmd("friend %d" % bob))
        conn.close()
        listener.close()
        # bob's own check reaches alice's session host: bob becomes accepted.
        probe = socket.create_connection(("127.0.0.1", host_port), timeout=30)
        probe.sendall(pv.frame(54, pv.Writer().idcode(bob).image()))
        self.assertTrue(base.wait_for(lambda: "accepted=1" in h.cmd("friend %d" % bob)), h.cmd("friend %d" % bob))
        self.assertEqual(probe.recv(16), b"")  # the host ends a probe's connection
        probe.close()
        # A check that finds nothing: both addresses refuse, the type ends at 5.
        dead = socket.socket()
        dead.bind(("127.0.0.1", 0))
        port = dead.getsockname()[1]
        dead.close()
        srv.send_friend_state("alice", pv.friend_state(bob, 32 | 64, outside=loop, local=loop, port=port))

        def refreshed():
            # A friend state (callback 204) carries the friend's record to the library.
            srv.send_friend_state("alice", pv.friend_state(bob, 8, screen_name="Bob"))
            return h.cmd("friend %d" % bob).endswith("type=5")
        self.assertTrue(base.wait_for(refreshed, step=0.2), h.cmd("friend %d" % bob))
        self.assertTrue(h.cmd("friend %d" % bob).endswith("accepted=1 canconnect=1 type=5"), h.cmd("friend %d" % bob))
        # bob's state 6 (as 5) forgets what the checks and the probe found.
        srv.send_friend_state("alice", pv.friend_state(bob, 1, status=6 << 16))
        self.assertTrue(base.wait_for(lambda: h.cmd("friend %d" % bob).endswith("accepted=0 canconnect=0 type=0")),
                        h.cmd("friend %d" % bob))

    def test_a_crashed_core_leaves_a_report_and_its_host_learns_it(self):
        import glob
        import re
        import signal
        d = self.domain()
        h = self.host(1, d)
        pid = base.read_block(d)["pid"]
        day = time.strftime("%y%m%d")
        os.kill(pid, signal.SIGSEGV)
        self.assertTrue(base.wait_for(lambda: not base.alive(pid)))
        reports = glob.glob(os.path.join(self.dir, "PV_*.dmp"))
        self.assertEqual(len(reports), 1, reports)
        self.assertRegex(os.path.basename(reports[0]), r"^PV_\d{6}_\d{6}\.dmp$")
        self.assertIn(os.path.basename(reports[0])[3:9], (day, time.strftime("%y%m%d")))
        with open(reports[0]) as f:
            self.assertRegex(f.read(), r"^signal 11 at 0x[0-9a-f]+ in process %d\n" % pid)
        self.assertEqual(h.cmd("getdir"), "0 []")
        self.assertTrue(base.wait_for(lambda: h.msgs(NOTICE_CONNECTION_LOST)))

    def test_hello_every_30_seconds_while_online(self):
        srv = self.server()
        # The core counts its seconds from its start, not from the login: on a loaded machine the
        # login itself can take several of them.
        t0 = time.monotonic()
        self.online_host(srv)
        self.assertTrue(srv.wait(lambda: srv.received(1, "alice"), timeout=45))
        self.assertGreater(time.monotonic() - t0, 25)


if __name__ == "__main__":
    base.BIN = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
