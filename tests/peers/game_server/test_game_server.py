"""Tests of the local game server with scripted clients (loopback only).

Every wait is for a packet or a closed connection; "nothing arrived" is checked by a ping that
the server answers in order (Client.nothing_pending)."""
import os
import socket
import struct
import subprocess
import sys
import unittest
import zlib

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _HERE)
from testclient import (Client, Packet, ServerThread, dev_login, enter_lobby, enter_packet,  # noqa: E402
                        login_packet, player, read_login_answer, udp_register, C, gp)
import wire  # noqa: E402

MB, MW, MD = C["FIELD_MASK_BYTE"], C["FIELD_MASK_WORD"], C["FIELD_MASK_DWORD"]


def unmask(payload, fmt):
    """Plain values of a masked payload laid out as `fmt` (struct codes B, H, I only), read
    with struct and the three masks, not with the server's reader."""
    vals = struct.unpack(">" + fmt, payload[:struct.calcsize(">" + fmt)])
    masks = {"B": MB, "H": MW, "I": MD}
    return tuple(v ^ masks[f] for v, f in zip(vals, fmt))


def mask(plain, fmt):
    """A plain (mode 0) payload laid out as `fmt` (B, H, I fields, then raw bytes) in its
    masked (mode 1) form."""
    n = struct.calcsize(">" + fmt)
    vals = struct.unpack(">" + fmt, plain[:n])
    masks = {"B": MB, "H": MW, "I": MD}
    return struct.pack(">" + fmt, *(v ^ masks[f] for v, f in zip(vals, fmt))) + plain[n:]


class PacketLayoutTest(unittest.TestCase):
    """Server packets against byte vectors written by hand from the packet tables."""

    class Sink:
        def __init__(self):
            self.sent = []
            self.in_lobby, self.room, self.in_stage = True, None, True

        def send(self, pkt):
            self.sent.append(pkt.payload())

    def setUp(self):
        import server as gsrv
        self.gsrv = gsrv
        self.srv = gsrv.Server(channels=1)
        self.ch = self.srv.channels[0]
        self.sink = self.Sink()
        self.ch.conns.append(self.sink)
        self.room = gsrv.Room(self.ch, 5, 0x11223344, b"hi", b"", 1, 0, 0)
        self.room.number = 0x1234

    def test_room_changed(self):
        self.room.playing = True
        self.room.chosen_map = 2
        self.srv.room_changed(self.room, 0x13)
        golden = bytes.fromhex("4e 0005 11223344 13 01 00000002 0002 6869")
        self.assertEqual(self.sink.sent, [mask(golden, "BHIBBIH")])

    def test_room_counts_and_room_added(self):
        self.srv.room_changed(self.room, 0x80 | 0x08 | 0x04)
        golden = bytes.fromhex("4e 0005 11223344 8c 00 06 1234")
        self.assertEqual(self.sink.sent, [mask(golden, "BHIBBBH")])
        # 75: id, key, title, private, item, option, playing, map, players, capacity, number
        golden = bytes.fromhex("4b 0005 11223344 0002") + b"hi" + bytes.fromhex(
            "00 01 00 00 00000000 00 06 1234")
        got = self.srv.room_added(self.room).payload()
        self.assertEqual(got, mask(golden[:9], "BHIH") + b"hi" + mask(golden[11:], "BBBBIBBH"))


class ServerCase(unittest.TestCase):
    server_args = {}

    def setUp(self):
        self.srv = ServerThread(**self.server_args)
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.srv.stop()

    def lobby(self, n):
        players, port = player(self.srv, n)
        c = enter_lobby(port, players)
        c.players = players
        self.clients.append(c)
        return c

    def room_of(self, master, title=b"room", password=b"", item=1):
        master.send(Packet(64).string(title).string(password).byte(item).byte(1).byte(0))
        r = master.expect(72)
        self.assertEqual(r.byte(), 0)
        rid, key = r.word(), r.dword()
        master.send(Packet(77))
        master.expect(95)
        return rid, key

    def join(self, c, rid, key, password=b""):
        c.send(Packet(65).word(rid).dword(key).string(password).byte(1))
        self.assertEqual(c.expect(73).byte(), 0)
        c.send(Packet(77))
        c.expect(95)


class LoginAndEntryTest(ServerCase):
    def test_login_answers_by_credentials(self):
        cases = [((b"tester1", b"vytest1"), 0), ((b"tester1", b"wrong"), 1),
                 ((b"nobody1", b"vytest1"), 1), ((b"TESTER2", b"vytest2"), 0)]
        for creds, want in cases:
            with self.subTest(creds=creds):
                c = Client(self.srv.login_port)
                c.send(login_packet([creds]))
                result, players = read_login_answer(c.expect(3))
                self.assertEqual(result, want)
                if want == 0:
                    self.assertEqual(len(players), 1)
                    self.assertNotEqual(players[0][1], 0, "ticket must not be 0")
                c.close()

    def test_two_local_players_get_two_entries(self):
        c = Client(self.srv.login_port)
        c.send(login_packet([(b"tester3", b"vytest3"), (b"tester4", b"vytest4")]))
        result, players = read_login_answer(c.expect(3))
        self.assertEqual(result, 0)
        self.assertEqual([p[0] for p in players], [1003, 1004])
        c.close()

    def test_game_server_answer_names_channel_zero(self):
        c = Client(self.srv.login_port)
        c.send(login_packet([(b"tester1", b"vytest1")]))
        c.expect(3)
        c.send(Packet(12).byte(50))
        payload = c.expect(7).b
        self.assertEqual(unmask(payload, "BBBIIH"),
                         (7, 1, 50, 0, 0x7F000001, self.srv.port(0)))
        c.close()

    def test_game_server_request_before_login_closes(self):
        c = Client(self.srv.login_port)
        self.clients.append(c)
        c.send(Packet(12).byte(50))
        self.assertTrue(c.expect_closed())

    def test_entry_sends_71_64_and_counts(self):
        players, port = player(self.srv, 1)
        c = Client(port)
        self.clients.append(c)
        c.send(enter_packet(players))
        c.expect(71)
        c.expect(64)
        r = c.expect(13)
        self.assertEqual(r.word(), 2)
        self.assertEqual([r.word(), r.word()], [1, 0])

    def test_entry_refused_without_the_issued_ticket(self):
        players, port = player(self.srv, 1)
        uid, serial, ticket = players[0]
        for bad in ([(uid, serial, ticket ^ 1)], [(uid, serial + 1, ticket)],
                    [(b"tester5", 1005, ticket)]):
            with self.subTest(bad=bad):
                c = Client(port)
                self.clients.append(c)
                c.send(enter_packet(bad))
                self.assertTrue(c.expect_closed())

    def test_launcher_started_player_enters_with_preset_ticket(self):
        self.srv.call(self.srv.server.preset_ticket, b"tester6", 77, 0xCAFE)
        c = Client(self.srv.port(1))
        self.clients.append(c)
        c.send(enter_packet([(b"tester6", 77, 0xCAFE)]))
        c.expect(64)

    def test_channel_list_blob_and_checksum(self):
        players, port = player(self.srv, 1)
        c = Client(port)
        self.clients.append(c)
        c.send(enter_packet(players))
        c.expect(71)
        c.send(Packet(9).dword(0))
        r = c.expect(10)
        self.assertEqual(r.byte(), 1)
        n = r.dword()
        blob = r.raw(n)
        self.assertTrue(r.at_end())
        # ssi1 read with struct and zlib: 0x18, P, method, then the channel table.
        self.assertEqual(blob[0], 0x18)
        (p,) = struct.unpack_from("<I", blob, 1)
        self.assertEqual(p + 5, len(blob))
        data = blob[6:] if blob[5] == 0 else zlib.decompress(blob[10:])
        (count,) = struct.unpack_from("<H", data, 0)
        self.assertEqual(count, 2)
        pos = 2
        for i in range(count):
            (ln,) = struct.unpack_from("<I", data, pos)
            name = data[pos + 4:pos + 4 + ln]
            pos += 4 + ln
            fields = struct.unpack_from("<HHBBHBB", data, pos)
            pos += 10
            self.assertEqual(name, ("Channel %d" % (i + 1)).encode())
            self.assertEqual(fields[3], 50)   # game id
            self.assertEqual(fields[6], 1)    # display group of kind 0
        self.assertEqual(pos, len(data))
        # The client's copy is current: the answer says so and carries no blob.
        c.send(Packet(9).dword(zlib.adler32(blob[5:], 0)))
        r = c.expect(10)
        self.assertEqual(r.byte(), 0)
        self.assertTrue(r.at_end())

    def test_channel_move_by_request_and_reentry(self):
        players, port = player(self.srv, 2)
        c = Client(port)
        self.clients.append(c)
        c.send(enter_packet(players))
        c.expect(64)
        c.send(Packet(6).byte(50).dword(1).word(0))
        self.assertEqual(unmask(c.expect(6).b, "BBBIIH"), (6, 1, 50, 1, 0x7F000001,
                                                          self.srv.port(1)))
        c.send(Packet(6).byte(50).dword(9).word(0))
        self.assertEqual(c.expect(6).byte(), 0)
        c.close()
        c2 = Client(self.srv.port(1))
        self.clients.append(c2)
        c2.send(enter_packet(players))
        c2.expect(64)

    def test_moved_lobby_player_enters_without_ticket_once(self):
        a = self.lobby(1)
        conn = self.srv.server.accounts[b"tester1"].conn
        self.srv.call(self.srv.server.move_to_channel, conn, 1)
        self.assertEqual(a.expect(6).byte(), 1)
        plain = [(uid, serial, None) for uid, serial, _t in a.players]
        c = Client(self.srv.port(1))
        self.clients.append(c)
        c.send(enter_packet(plain, with_ticket=False, fresh=0))
        c.expect(64)
        again = Client(self.srv.port(1))
        self.clients.append(again)
        again.send(enter_packet(plain, with_ticket=False, fresh=0))
        self.assertTrue(again.expect_closed())

    def test_ping_is_answered(self):
        a = self.lobby(1)
        a.send(Packet(20).dword(123456))
        r = a.expect(20)
        self.assertEqual((r.dword(), r.dword()), (123456, 0))

    def test_back_button_redirects_to_login_server(self):
        a = self.lobby(1)
        a.send(Packet(12).byte(1).word(0))
        self.assertEqual(unmask(a.expect(7).b, "BBBIIH"),
                         (7, 1, 1, 0, 0x7F000001, self.srv.login_port))


class LobbyTest(ServerCase):
    def test_created_room_is_announced_and_joined_with_password(self):
        a, b = self.lobby(1), self.lobby(2)
        a.send(Packet(64).string(b"secret room").string(b"pw12").byte(0).byte(1).byte(0))
        r = a.expect(72)
        self.assertEqual(r.byte(), 0)
        rid, key = r.word(), r.dword()
        self.assertEqual((r.byte(), r.byte(), r.byte()), (0, 1, 1))
        added = b.expect(75)
        self.assertEqual((added.word(), added.dword(), added.string()), (rid, key, b"secret room"))
        self.assertEqual((added.byte(), added.byte(), added.byte(), added.byte()), (1, 0, 1, 0))
        self.assertEqual((added.dword(), added.byte(), added.byte(), added.word()),
                         (0, 1, 6, rid - 50))
        for pw, want in ((b"nope", 1), (b"pw12", 0)):
            b.send(Packet(65).word(rid).dword(key).string(pw).byte(1))
            self.assertEqual(b.expect(73).byte(), want)
        b.send(Packet(65).word(rid).dword(key ^ 1).string(b"pw12").byte(1))

    def test_join_refusals(self):
        a, b = self.lobby(1), self.lobby(2)
        rid, key = self.room_of(a)
        for rid_, key_ in ((rid, key ^ 5), (rid + 1, key), (849, 0)):
            b.send(Packet(65).word(rid_).dword(key_).string(b"").byte(1))
            self.assertEqual(b.expect(73).byte(), 2)

    def test_quick_join_finds_room_or_asks_to_create(self):
        a, b = self.lobby(1), self.lobby(2)
        b.send(Packet(66).byte(1))
        self.assertEqual(b.expect(74).byte(), 2)
        rid, key = self.room_of(a)
        b.send(Packet(66).byte(1))
        r = b.expect(74)
        self.assertEqual((r.byte(), r.word()), (0, rid))

    def test_room_details_and_changes_reach_the_lobby(self):
        a, b, c = self.lobby(1), self.lobby(2), self.lobby(3)
        rid, key = self.room_of(a)
        self.join(b, rid, key)
        changed = c.expect(78)
        self.assertEqual((changed.word(), changed.dword(), changed.byte(), changed.byte()),
                         (rid, key, 0x04, 2))
        c.send(Packet(73).word(rid).dword(key))
        r = c.expect(76)
        self.assertEqual((r.byte(), r.byte()), (1, 0))
        rows = []
        for _ in range(6):
            if r.byte():
                rows.append((r.word(), r.string(), r.word(), r.byte()))
        self.assertEqual([x[1] for x in rows], [b"tester1", b"tester2"])
        c.send(Packet(73).word(rid).dword(key + 1))
        self.assertEqual(c.expect(76).byte(), 0)
        # Both leave: the room goes away.
        a.send(Packet(67))
        b.send(Packet(67))
        removed = c.expect(79)
        self.assertEqual((removed.word(), removed.dword()), (rid, key))

    def test_chat_goes_to_the_lobby_and_whispers_to_one(self):
        a, b = self.lobby(1), self.lobby(2)
        a.send(Packet(24).string(b"hello all"))
        for c in (a, b):
            self.assertEqual(c.expect(25).string(), b"tester1 : hello all")
        a.send(Packet(28).string(b"TESTER2").string(b"psst"))
        self.assertEqual(b.expect(27).string(), b"tester1 : psst")
        a.send(Packet(28).string(b"tester5").string(b"anyone"))
        r = a.expect(28)
        self.assertEqual((r.byte(), r.string()), (0, b"tester5"))

    def test_room_chat_stays_in_the_room(self):
        a, b, c = self.lobby(1), self.lobby(2), self.lobby(3)
        rid, key = self.room_of(a)
        self.join(b, rid, key)
        a.send(Packet(24).string(b"in here"))
        self.assertEqual(b.expect(25).string(), b"tester1 : in here")
        self.assertTrue(c.nothing_pending(25, 1))

    def test_user_list_info_and_where(self):
        a, b = self.lobby(1), self.lobby(2)
        a.send(Packet(68).word(0))
        r = a.expect(67)
        self.assertEqual((r.word(), r.byte()), (0, 2))
        self.assertEqual(r.string(), b"tester1")
        a.send(Packet(74).string(b"tester2"))
        r = a.expect(69)
        self.assertEqual((r.byte(), r.string(), r.byte(), r.dword(), r.word()),
                         (1, b"tester2", 50, 0, 0xFFFF))
        a.send(Packet(74).string(b"nosuchid"))
        self.assertEqual(a.expect(69).byte(), 0)
        a.send(Packet(72).string(b"tester2"))
        r = a.expect(68)
        self.assertEqual((r.byte(), r.string(), r.string(), r.byte()), (1, b"tester2", b"tester2", 0))
        r.dword(), r.dword(), r.dword(), r.dword(), r.word(), r.dword()
        self.assertEqual((r.byte(), r.dword(), r.string(), r.word(), r.string()),
                         (50, 0, b"", 0xFFFF, b""))
        self.assertEqual(r.byte(), 1)
        r.string(), r.string(), r.string()
        self.assertEqual(r.byte(), 0)
        for _ in range(6 + 5):
            r.dword()
        self.assertTrue(r.at_end())

    def test_invitation_carries_room_and_password(self):
        a, b = self.lobby(1), self.lobby(2)
        rid, key = self.room_of(a, password=b"pw")
        a.send(Packet(29).word(rid).dword(key).string(b"tester2"))
        r = b.expect(29)
        self.assertEqual((r.word(), r.dword(), r.string(), r.string()),
                         (rid, key, b"tester1", b"pw"))

    def test_operator_commands_need_the_right(self):
        op, user = self.lobby(1), self.lobby(2)
        user.send(Packet(25).string(b"hi all"))
        user.expect(30)
        op.send(Packet(25).string(b"maintenance soon"))
        self.assertEqual(user.expect(26).string(), b"maintenance soon")
        # "/exp 100 abc?" and "/nkbonus win", then the list, then "/all off".
        op.send(Packet(33).byte(2).word(100).string(b"abc?"))
        op.expect(30)
        op.send(Packet(33).byte(4).byte(2))
        op.expect(30)
        op.send(Packet(34))
        r = op.expect(33)
        self.assertEqual(r.word(), 2)
        self.assertEqual((r.byte(), r.word(), r.string()), (2, 100, b"abc?"))
        self.assertEqual((r.byte(), r.byte()), (4, 2))
        op.send(Packet(33).byte(5).byte(5).dword(0))
        op.expect(30)
        op.send(Packet(34))
        self.assertEqual(op.expect(33).word(), 0)
        user.send(Packet(32).string(b"tester1"))
        user.expect(30)
        op.send(Packet(32).string(b"tester2"))
        self.assertTrue(user.expect_closed())

    def test_my_info_round_trip(self):
        a = self.lobby(1)
        a.send(Packet(70).byte(0))
        r = a.expect(66)
        self.assertEqual((r.byte(), r.string()), (0, b"tester1"))
        a.send(Packet(71).byte(0).string(b"").string(b"Nick").string(b"").byte(0).byte(1)
               .string(b"hello").byte(1).string(b"ten").word(0).word(0).word(0).byte(0))
        self.assertEqual(a.expect(65).byte(), 1)
        a.send(Packet(70).byte(0))
        r = a.expect(66)
        self.assertEqual((r.byte(), r.string()), (0, b"Nick"))
        a.send(Packet(70).byte(1))
        self.assertTrue(a.expect_closed())


class DownloadServerListTest(ServerCase):
    def test_list_on_first_lobby_entry_then_again_as_213(self):
        self.srv.server.download_servers = ("127.77.1.2", "10.0.0.9")
        c = self.lobby(1)
        r = c.pop_seen(42)
        self.assertIsNotNone(r)
        self.assertEqual((r.byte(), r.dword(), r.dword()), (2, 0x7F4D0102, 0x0A000009))
        c.send(Packet(224))
        r = c.expect(213)
        self.assertEqual((r.byte(), r.dword(), r.dword()), (2, 0x7F4D0102, 0x0A000009))

    def test_no_list_without_a_file_server(self):
        c = self.lobby(1)
        self.assertIsNone(c.pop_seen(42))
        self.assertTrue(c.nothing_pending(42, 7))

    def test_worn_shop_items_go_out_in_the_slot_record(self):
        self.srv.server.wear = {b"tester1": (100, 1)}
        a = self.lobby(1)
        self.room_of(a)
        r = a.pop_seen(81) or a.expect(81)
        r.byte(), r.dword(), r.byte(), r.byte(), r.byte(), r.string(), r.byte()
        r.word(), r.word(), r.dword(), r.dword(), r.word()
        self.assertEqual([r.dword() for _ in range(12)], [100] + [0xFFFFFFFF] * 11)
        self.assertEqual([r.dword() for _ in range(5)], [1, 0, 0, 0, 0])


class WaitingRoomTest(ServerCase):
    def test_entering_the_stage_gives_the_room(self):
        a, b = self.lobby(1), self.lobby(2)
        a.send(Packet(64).string(b"abc").string(b"").byte(1).byte(1).byte(0))
        r = a.expect(72)
        r.byte()
        rid, key = r.word(), r.dword()
        a.send(Packet(77))
        info = a.expect(129)
        self.assertEqual((info.word(), info.word(), info.dword(), info.string()),
                         (rid, rid - 50, key, b"abc"))
        slot = a.expect(81)
        self.assertEqual((slot.byte(), slot.dword(), slot.byte(), slot.byte(), slot.byte(),
                          slot.string()), (0, 1001, 3, 2, 0, b"tester1"))
        slot.byte(), slot.word(), slot.word(), slot.dword(), slot.dword(), slot.word()
        for _ in range(12 + 5):
            slot.dword()
        slot.word(), slot.word()
        self.assertTrue(slot.at_end())
        self.assertEqual(a.expect(85).byte(), 0)
        self.join(b, rid, key)
        joined = a.expect(81)
        self.assertEqual((joined.byte(), joined.dword(), joined.byte(), joined.byte(),
                          joined.byte()), (1, 1002, 3, 2, 1))

    def test_team_map_title_and_closing_slots(self):
        a, b = self.lobby(1), self.lobby(2)
        rid, key = self.room_of(a)
        self.join(b, rid, key)
        b.send(Packet(76).byte(0).byte(1).byte(2))
        for c in (a, b):
            r = c.expect(83)
            self.assertEqual((r.byte(), r.byte()), (1, 2))
        b.send(Packet(76).byte(0).byte(0).byte(1))     # not b's slot: ignored
        self.assertTrue(b.nothing_pending(83, 2))
        a.send(Packet(78).byte(1).dword(3).byte(0).byte(1))
        r = b.expect(95)
        self.assertEqual((r.byte(), r.dword(), r.dword(), r.byte()), (1, 3, 3, 0))
        a.send(Packet(78).byte(1).dword(999).byte(0).byte(1))   # no such map
        self.assertTrue(b.nothing_pending(95, 3))
        a.send(Packet(78).byte(0).dword(5))
        r = b.expect(95)
        self.assertEqual((r.byte(), r.dword()), (0, 5))
        b.send(Packet(81).string(b"mine"))                 # not the master
        a.send(Packet(81).string(b"new title"))
        self.assertEqual(b.expect(90).string(), b"new title")
        a.send(Packet(76).byte(1).byte(4))
        r = b.expect(83)
        self.assertEqual((r.byte(), r.byte()), (4, 10))
        a.send(Packet(76).byte(1).byte(4))
        r = b.expect(83)
        self.assertEqual((r.byte(), r.byte()), (4, 11))

    def test_start_rules(self):
        a, b = self.lobby(1), self.lobby(2)
        rid, key = self.room_of(a)
        a.send(Packet(82).word(rid))
        self.assertEqual(a.expect(91).byte(), 2)
        self.join(b, rid, key)
        for c in (a, b):
            c.send(Packet(76).byte(0).byte(self.slot_of(c)).byte(1))
        a.expect(83)
        a.expect(83)
        a.send(Packet(82).word(rid))
        self.assertEqual(a.expect(91).byte(), 3)
        b.send(Packet(82).word(rid))                        # not the master
        self.assertTrue(b.nothing_pending(91, 4))

    def slot_of(self, c):
        return 0 if c is self.clients[0] else 1

    def test_kick_vote(self):
        a, b, c = self.lobby(1), self.lobby(2), self.lobby(3)
        rid, key = self.room_of(a)
        self.join(b, rid, key)
        self.join(c, rid, key)
        a.send(Packet(79).byte(2).dword(1003))
        self.assertEqual(a.expect(89).byte(), 0)
        q = b.expect(88)
        self.assertEqual((q.dword(), q.string()), (1003, b"tester3"))
        a.send(Packet(79).byte(2).dword(1003))
        self.assertEqual(a.expect(89).byte(), 1)
        b.send(Packet(80).dword(1003).byte(1))
        r = a.expect(89)
        self.assertEqual((r.byte(), r.string()), (2, b"tester3"))
        self.assertEqual(c.expect(89).byte(), 5)
        left = a.expect(82)
        self.assertEqual((left.byte(), left.dword(), left.byte(), left.byte()), (2, 1003, 11, 1))

    def test_kick_vote_refused(self):
        a, b, c = self.lobby(1), self.lobby(2), self.lobby(3)
        rid, key = self.room_of(a)
        self.join(b, rid, key)
        self.join(c, rid, key)
        a.send(Packet(79).byte(2).dword(1003))
        b.expect(88)
        b.send(Packet(80).dword(1003).byte(0))
        r = c.expect(89)
        self.assertEqual((r.byte(), r.string()), (3, b"tester3"))

    def test_master_leaving_hands_the_room_on(self):
        a, b = self.lobby(1), self.lobby(2)
        rid, key = self.room_of(a)
        self.join(b, rid, key)
        a.close()
        r = b.expect(82)
        self.assertEqual((r.byte(), r.dword(), r.byte(), r.byte()), (0, 1001, 11, 0))
        self.assertEqual(b.expect(85).byte(), 1)


class MatchBase(ServerCase):
    def setUp(self):
        super().setUp()
        self.a, self.b = self.lobby(1), self.lobby(2)
        self.rid, self.key = self.room_of(self.a)
        self.join(self.b, self.rid, self.key)

    def start(self):
        self.a.send(Packet(82).word(self.rid))
        for c in (self.a, self.b):
            r = c.expect(91)
            self.assertEqual(r.byte(), 0)
            self.assertEqual(r.dword(), 0)


class MapListTest(unittest.TestCase):
    def test_the_map_list_is_grouped_as_the_client_groups_it(self):
        import tempfile
        import server as gsrv
        sys.path.insert(0, os.path.join(_HERE, "..", "..", "..", "tools"))
        import packbuilder as pb
        names = ["kwmap/Sea_1", "kwmap/Sea_2", "kwmap/Sky_1", "kwmap/Random_3", "kwmap/SeaBig_1",
                 "kwmap/Lake", "itemdesc/x"]
        with tempfile.TemporaryDirectory() as d:
            base = os.path.join(d, "Kw")
            pb.write_pack(base, [pb.Entry(n, b"x") for n in names], pb.MOUNT_KEYS["game"])
            maps = gsrv.map_list_from_pack(base)
            count = gsrv.map_count_from_pack(base)
        # Random_3 joins "Random", SeaBig_1 joins "Sea" (its name holds "Sea"), Lake founds a
        # group of its own; every group has its "Random" entry first.
        groups = {}
        for g, placeholder in maps:
            groups.setdefault(g, []).append(placeholder)
        self.assertEqual(groups, {b"Random": [True, False], b"Sea": [True, False, False, False],
                                  b"Sky": [True, False], b"Lake": [True, False]})
        self.assertEqual(maps[0], (b"Random", True))
        self.assertEqual(len(maps), count)


class RoundChoiceTest(ServerCase):
    """The map of a round and its seeds when the server knows the client's map list."""
    MAPS = [(b"Random", True), (b"easy", True), (b"easy", False), (b"easy", False),
            (b"hard", True), (b"hard", False), (b"empty", True)]
    server_args = {"maps": MAPS}

    class LowestDraw:
        """Stands in for the server's generator: always the lowest value allowed."""
        def randrange(self, a, b=None):
            return 0 if b is None else a

        def choice(self, seq):
            return seq[0]

        def getrandbits(self, n):
            return 1

    def setUp(self):
        super().setUp()
        self.a, self.b = self.lobby(1), self.lobby(2)
        self.rid, self.key = self.room_of(self.a)
        self.join(self.b, self.rid, self.key)

    def choose(self, m):
        self.a.send(Packet(78).byte(1).dword(m).byte(1).byte(0))
        r = self.a.expect(95)
        self.assertEqual((r.byte(), r.dword()), (1, m))

    def start(self):
        self.a.send(Packet(82).word(self.rid))
        r = self.b.expect(91)
        self.assertEqual(r.byte(), 0)
        return r.dword(), r.word(), r.word()

    def test_a_random_choice_is_played_on_a_real_map(self):
        cases = [(0, {2, 3, 5}), (1, {2, 3}), (4, {5}), (3, {3})]
        for chosen, allowed in cases:
            with self.subTest(chosen=chosen):
                self.choose(chosen)
                played, _, _ = self.start()
                self.assertIn(played, allowed)
                self.a.expect(91)
                # One board is stuck: the round ends; both acknowledge and are back in the room.
                self.b.send(Packet(101).byte(0).byte(1).word(10))
                for c in (self.a, self.b):
                    c.expect(126)
                    c.send(Packet(94))
                for c in (self.a, self.b):
                    c.expect(127)

    def test_a_group_without_maps_cannot_start(self):
        self.choose(6)
        self.a.send(Packet(82).word(self.rid))
        self.assertEqual(self.a.expect(91).byte(), 1)

    def test_seeds_are_never_zero(self):
        self.srv.server.rng = self.LowestDraw()
        self.choose(2)
        self.assertEqual(self.start(), (2, 1, 1))


class RoundTimeLimitTest(MatchBase):
    server_args = {"round_seconds": 0.2}

    def test_the_best_score_wins_when_time_is_up(self):
        self.start()
        self.b.send(Packet(104).byte(1).byte(3).byte(1).byte(3))
        self.a.send(Packet(97).byte(0).word(40).byte(1).byte(2))
        for c in (self.a, self.b):
            ends = {}
            for _ in range(2):
                r = c.expect(107)
                slot, tick = r.byte(), r.word()
                ends[slot] = tick
            # Both boards stop: after the last reported tick (40 for slot 0), and not before
            # the tick the round has reached (30 ms a tick from the start).
            self.assertEqual(sorted(ends), [0, 1])
            self.assertGreater(ends[0], 40)
            self.assertGreaterEqual(ends[1], 6)
            r = c.expect(126)
            r.byte()
            rows = []
            for _ in range(6):
                if r.byte():
                    rows.append((r.dword(), r.byte()))
                    r.raw(2 + 2 + 2 + 4 + 4 + 1 + 1 + 1 + 2 + 2)
            self.assertEqual(rows, [(1001, 6), (1002, 5)])


class JoinRunningMatchTest(MatchBase):
    """A third player enters the room while the first two play."""

    def enter_third(self):
        c = self.lobby(3)
        self.join(c, self.rid, self.key)
        return c

    def test_the_owners_are_asked_and_the_answer_goes_on_as_a_snapshot_and_a_skip(self):
        self.start()
        c = self.enter_third()
        reqs = [x.expect(125).dword() for x in (self.a, self.b)]
        self.assertEqual(reqs[0], reqs[1])
        # Board 1 answers: state 1, phase 2, tick 0x0123, then the rest of its body.
        body = Packet(0).byte(1).byte(2).word(0x0123).byte(1).byte(2).word(0x0102).word(0x0304).buf[1:]
        self.b.send(Packet(84).dword(reqs[0]).byte(1).byte(1).raw(body))
        r = c.expect(93)
        self.assertEqual((r.byte(), r.byte()), (1, 1))
        self.assertEqual(r.rest(), body)
        skip = self.a.expect(94)
        self.assertEqual((skip.byte(), skip.byte(), skip.word(), skip.dword()), (1, 1, 0x0123, 0))
        self.assertTrue(skip.at_end())
        # Neither the owner nor the newcomer (whose copy starts from the snapshot) gets the skip.
        self.assertTrue(self.b.nothing_pending(94, 9))
        self.assertTrue(c.nothing_pending(94, 9))
        # From now on the newcomer's copies hear of the boards as the others do.
        self.b.send(Packet(97).byte(1).word(0x0130).byte(1).byte(2))
        self.assertEqual(c.expect(100).byte(), 1)

    def test_a_board_that_ended_comes_finished_and_its_owner_is_not_asked(self):
        d = self.lobby(4)
        self.join(d, self.rid, self.key)
        self.a.send(Packet(82).word(self.rid))
        for x in (self.a, self.b, d):
            self.assertEqual(x.expect(91).byte(), 0)
        d.send(Packet(101).byte(0).byte(2).word(40))   # board 2 is stuck; two boards play on
        self.a.expect(107)
        c = self.enter_third()
        r = c.expect(93)
        self.assertEqual((r.byte(), r.byte(), r.byte(), r.byte()), (1, 2, 3, 4))
        self.a.expect(125)
        self.b.expect(125)
        self.assertTrue(d.nothing_pending(125, 9))

    def test_a_room_showing_its_result_is_not_entered(self):
        self.start()
        self.b.send(Packet(101).byte(0).byte(1).word(10))
        self.a.expect(126)
        c = self.lobby(3)
        c.send(Packet(65).word(self.rid).dword(self.key).string(b"").byte(1))
        self.assertEqual(c.expect(73).byte(), 2)


class MatchTest(MatchBase):
    def test_datagram_registration_is_acknowledged_and_shared(self):
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind(("127.0.0.1", 0))
        u.settimeout(10)
        try:
            u.sendto(udp_register(u, 1002, self.rid, self.key), ("127.0.0.1",
                                                                 self.srv.port(0) + 1))
            data, _ = u.recvfrom(4096)
            # One record, sequence 0, payload kind 4, CRC over everything gives 0.
            self.assertEqual(data[:6], bytes([6, 0, 0, 0, 0, 4]))
            self.assertEqual(gp.crc32_msb(0, data), 0)
            r = self.a.expect(84)
            port = u.getsockname()[1]
            self.assertEqual((r.byte(), r.byte()), (0, 1))
            self.assertEqual([(r.dword(), r.word()) for _ in range(3)],
                             [(0x7F000001, port), (0x7F000001, port), (0, 0)])
            # A registration with the wrong room key is not answered: the next one is.
            u.sendto(udp_register(u, 1002, self.rid, self.key ^ 1, seq=1),
                     ("127.0.0.1", self.srv.port(0) + 1))
            u.sendto(udp_register(u, 1001, self.rid, self.key, seq=2),
                     ("127.0.0.1", self.srv.port(0) + 1))
            data, _ = u.recvfrom(4096)
            self.assertEqual(data[:6], bytes([6, 1, 0, 0, 0, 4]))
        finally:
            u.close()

    def test_board_reports_are_relayed_to_the_others(self):
        self.start()
        cases = [  # client type, body after the slot byte, server type, body it must carry
            (97, bytes.fromhex("0010 0b 0c"), 100, bytes.fromhex("0010 0b 0c")),
            (98, bytes.fromhex("0011 02 01 05 01 06"), 102, bytes.fromhex("0011 02 01 05 01 06")),
            (102, bytes.fromhex("0012 03"), 108, bytes.fromhex("0012 03")),
            (117, bytes.fromhex("0013"), 123, bytes.fromhex("0013")),
            (118, bytes.fromhex("0014 00000a01 08 0102030405060708"), 124,
             bytes.fromhex("0014 00000a01 08 0102030405060708")),
        ]
        for ctype, body, stype, want in cases:
            with self.subTest(ctype=ctype):
                self.b.send(Packet(ctype).byte(1).raw(self._mask_tick(body)))
                r = self.a.expect(stype)
                self.assertEqual(r.byte(), 1)
                self.assertEqual(r.rest(), self._mask_tick(want))
        self.assertTrue(self.b.nothing_pending(100, 9))

    @staticmethod
    def _mask_tick(body):
        # Fields are masked on the wire: the tick word and following bytes as the client's
        # appenders write them (byte fields masked, raw data of 118 as it is).
        out = bytearray(body)
        out[0] ^= MW >> 8
        out[1] ^= MW & 0xFF
        return bytes(out)

    def test_shift_lines_gets_a_sender_byte_for_direction_two(self):
        self.start()
        self.b.send(Packet(115).byte(1).word(5).byte(1).byte(2).byte(2))
        r = self.a.expect(121)
        self.assertEqual((r.byte(), r.word(), r.byte(), r.byte(), r.byte(), r.byte()),
                         (1, 5, 1, 2, 2, 1))
        self.assertTrue(r.at_end())

    def test_report_for_a_foreign_slot_closes_the_sender(self):
        self.start()
        self.b.send(Packet(97).byte(0).word(1).byte(1).byte(2))
        self.assertTrue(self.b.expect_closed())
        r = self.a.expect(82)
        self.assertEqual(r.byte(), 1)

    def test_attack_reaches_the_target_owner(self):
        self.start()
        # Six byte fields, each masked on the wire like any byte the client writes.
        self.b.send(Packet(100).byte(1).byte(3).byte(0).byte(0).byte(0).byte(0).byte(0))
        r = self.a.expect(104)
        self.assertEqual((r.byte(), r.byte(), r.byte()), (0, 1, 3))
        self.assertTrue(r.at_end())
        # Nothing for the sender itself, nor for slots that got no balls.
        self.assertTrue(self.b.nothing_pending(104, 1))

    def test_item_use_is_announced(self):
        self.start()
        self.a.send(Packet(105).byte(0).byte(1).byte(2))
        r = self.b.expect(111)
        self.assertEqual((r.byte(), r.byte(), r.byte()), (0, 1, 2))

    def test_round_ends_with_result_and_return_to_the_room(self):
        self.start()
        self.a.send(Packet(104).byte(0).byte(4).byte(2).byte(4))
        self.b.send(Packet(101).byte(0).byte(1).word(300))
        for c in (self.a, self.b):
            r = c.expect(107)
            self.assertEqual((r.byte(), r.word()), (1, 300))
        fin = self.a.expect(107)
        self.assertEqual(fin.byte(), 0)
        groups = self.a.expect(87)
        self.assertEqual((groups.byte(), groups.dword()), (0, 1))
        present = [(g, groups.dword()) for g in range(9) if groups.byte()]
        self.assertEqual(present, [(3, 8), (4, 0)])     # both alone: groups 3 + slot
        self.assertTrue(groups.at_end())
        results = {}
        for c in (self.a, self.b):
            r = c.expect(126)
            self.assertEqual(r.byte(), 0)
            rows = []
            for _ in range(6):
                if r.byte():
                    rows.append((r.dword(), r.byte(), r.word(), r.word(), r.word(), r.dword(),
                                 r.dword(), r.byte(), r.byte(), r.byte(), r.word(), r.word()))
            self.assertTrue(r.at_end())
            results[c] = rows
        self.assertEqual(results[self.a], results[self.b])
        rows = results[self.a]
        self.assertEqual([(x[0], x[1]) for x in rows], [(1001, 5), (1002, 6)])
        self.assertEqual(rows[0][2], 8)           # 4 balls in a chain of 2
        self.assertEqual((rows[0][5], rows[0][6]), (30, 1100))
        self.assertEqual((rows[1][5], rows[1][6]), (10, 1020))
        self.a.send(Packet(94))
        self.assertTrue(self.a.nothing_pending(127, 5))
        self.b.send(Packet(94))
        for c in (self.a, self.b):
            r = c.expect(127)
            self.assertEqual((r.dword(), r.byte()), (0, 0))
        # The room can start again.
        self.start()

    def test_leaving_after_the_result_does_not_hold_the_room(self):
        self.start()
        self.b.send(Packet(101).byte(0).byte(1).word(10))
        self.a.expect(126)
        self.b.expect(126)
        self.a.send(Packet(94))
        self.b.close()
        self.a.expect(127)

    def test_leaving_player_ends_the_round(self):
        self.start()
        self.b.close()
        r = self.a.expect(126)
        r.byte()
        self.assertEqual(r.byte(), 1)
        self.assertEqual((r.dword(), r.byte()), (1001, 5))

    def test_board_information_goes_to_the_asker(self):
        self.start()
        room = self.srv.server.channels[0].rooms[self.rid]
        conn_a = room.slots[0][0]

        def ask():
            room.info_requests[7] = conn_a
        self.srv.call(ask)
        self.b.send(Packet(84).dword(7).byte(1).byte(1).raw(b"\x01\x02\x03"))
        r = self.a.expect(93)
        self.assertEqual((r.byte(), r.byte(), r.rest()), (1, 1, b"\x01\x02\x03"))


class LogLines:
    """A log file for the server thread: its lines, read by the test after a ping answer."""

    def __init__(self):
        self.lines = []

    def write(self, text):
        self.lines.append(text)

    def flush(self):
        pass

    def has(self, part):
        return any(part in line for line in self.lines)


class RoundEndRaceTest(MatchBase):
    """Reports that cross the result on the wire: the owner ran them before the result reached
    it, so the copies of its board need them too."""

    def setUp(self):
        self.server_args = {"log": True, "logfile": LogLines()}
        super().setUp()

    def end_with_a_winning(self):
        """Starts; A reports tick 40, B is stuck: the server decides the end. Returns A's final
        tick, read by B (who has the result; A has not read it yet)."""
        self.start()
        self.a.send(Packet(97).byte(0).word(40).byte(1).byte(2))
        self.b.expect(100)
        self.b.send(Packet(101).byte(0).byte(1).word(50))
        self.b.expect(126)
        finals = {}
        while True:
            r = self.b.pop_seen(107)
            if r is None:
                break
            slot = r.byte()
            finals[slot] = r.word()
        self.assertEqual(finals[1], 50)
        return finals[0]

    def sync(self, c):
        """Returns once the server has handled everything `c` sent so far."""
        c.send(Packet(20).dword(77))
        while True:
            t, r = c.recv()
            if t == 20 and r.dword() == 77:
                return

    def test_reports_sent_before_the_result_reach_the_others(self):
        final = self.end_with_a_winning()
        self.assertGreater(final, 40)
        cases = [   # report, what B must get: type, then the fields after the slot byte
            (Packet(98).byte(0).word(45).byte(2).byte(1).byte(5), 102, "HBBB", (45, 2, 1, 5)),
            (Packet(99).byte(0).raw(bytes(6)), 103, None, bytes(6)),
            (Packet(102).byte(0).word(46).byte(3), 108, "HB", (46, 3)),
            (Packet(115).byte(0).word(47).byte(0).byte(1).byte(1), 121, "HBBB", (47, 0, 1, 1)),
            (Packet(105).byte(0).byte(1).byte(2), 111, "BB", (1, 2)),
        ]
        for pkt, stype, fmt, want in cases:
            with self.subTest(stype=stype):
                self.a.send(pkt)
                r = self.b.expect(stype)
                self.assertEqual(r.byte(), 0)
                if fmt is None:
                    self.assertEqual(r.rest(), want)
                else:
                    self.assertEqual(tuple({"B": r.byte, "H": r.word}[f]() for f in fmt), want)
                    self.assertTrue(r.at_end())
        # A board that gets stuck before its owner saw the result already has its final tick:
        # no second stop for the copies.
        self.a.send(Packet(101).byte(0).byte(0).word(48))
        self.sync(self.a)
        self.assertTrue(self.b.nothing_pending(107, 2))

    def test_late_reports_are_dropped_and_logged(self):
        final = self.end_with_a_winning()
        # A report after the tick at which the copies stop can run nowhere.
        self.a.send(Packet(98).byte(0).word((final + 5) & 0xFFFF).byte(1).byte(1).byte(1))
        # After A acknowledged the result, nothing it sends belongs to the round.
        self.a.expect(126)
        self.a.send(Packet(94))
        self.a.send(Packet(98).byte(0).word(41).byte(1).byte(1).byte(1))
        self.a.send(Packet(99).byte(0).raw(bytes(6)))
        self.sync(self.a)
        self.assertTrue(self.b.nothing_pending(102, 1))
        self.assertIsNone(self.b.pop_seen(103))
        log = self.server_args["logfile"]
        self.assertTrue(log.has("slot 0 reported tick %d after its final tick %d"
                                % (final + 5, final)))
        self.assertTrue(log.has("slot 0 reported after the end of the round"))
        # The room comes back for both once B acknowledges too; then a report belongs to no
        # round at all.
        self.b.send(Packet(94))
        self.a.expect(127)
        self.b.expect(127)
        self.b.send(Packet(98).byte(1).word(60).byte(1).byte(1).byte(1))
        self.sync(self.b)
        self.assertTrue(self.a.nothing_pending(102, 3))
        self.assertTrue(log.has("slot 1 reported outside a round"))


class UnansweredResultTest(MatchBase):
    server_args = {"ack_seconds": 0}

    def test_result_without_acknowledgement_still_returns_to_the_room(self):
        self.start()
        self.b.send(Packet(101).byte(0).byte(1).word(10))
        self.a.expect(126)
        self.b.expect(127)          # nobody acknowledged; the room comes back all the same
        self.a.expect(127)


class SilentClientTest(ServerCase):
    server_args = {"first_request_seconds": 0.2}

    def test_client_without_a_request_is_dropped(self):
        for port in (self.srv.login_port, self.srv.port(0)):
            c = Client(port)
            self.clients.append(c)
            self.assertTrue(c.expect_closed())


class WalkTest(ServerCase):
    """Two players from the developer login to the end of a match and back, the way two
    clients walk it, with a third player watching the lobby."""

    def playing_flag(self, watcher, rid, key):
        """The playing byte of the next room change that carries one."""
        while True:
            r = watcher.expect(78)
            self.assertEqual((r.word(), r.dword()), (rid, key))
            if r.byte() & 0x01:
                return r.byte()

    def test_whole_walk(self):
        # Login, entry on channel 0, channel list, then the move to channel 1.
        players_a, port = player(self.srv, 1)
        a = Client(port)
        self.clients.append(a)
        a.send(enter_packet(players_a))
        a.expect(71)
        a.send(Packet(9).dword(0))
        self.assertEqual(a.expect(10).byte(), 1)
        a.send(Packet(6).byte(50).dword(1).word(0))
        r = a.expect(6)
        self.assertEqual(r.byte(), 1)
        r.byte(), r.dword(), r.dword()
        a.close()
        a = Client(r.word())
        self.clients.append(a)
        a.send(enter_packet(players_a))
        a.expect(64)
        a.send(Packet(224))
        a.expect(67)
        players_b, _ = player(self.srv, 2)
        b = enter_lobby(self.srv.port(1), players_b)
        watcher = enter_lobby(self.srv.port(1), player(self.srv, 3)[0])
        self.clients += [b, watcher]
        # A creates a private room; B joins it with the password; both enter the stage.
        rid, key = self.room_of(a, title=b"walk", password=b"pw")
        self.assertEqual(watcher.expect(75).word(), rid)
        self.join(b, rid, key, b"pw")
        # Both register their datagram sockets; each learns where the other listens.
        socks = []
        for c, serial, slot_other in ((a, 1001, 1), (b, 1002, 0)):
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.bind(("127.0.0.1", 0))
            u.settimeout(10)
            socks.append(u)
            u.sendto(udp_register(u, serial, rid, key), ("127.0.0.1", self.srv.port(1) + 1))
            self.assertEqual(u.recvfrom(4096)[0][5], 4)
        try:
            for c, u_other, slot_other in ((a, socks[1], 1), (b, socks[0], 0)):
                r = c.expect(84)
                self.assertEqual((r.byte(), r.byte(), r.dword(), r.word()),
                                 (0, slot_other, 0x7F000001, u_other.getsockname()[1]))
        finally:
            for u in socks:
                u.close()
        # Teams, map, start.
        a.send(Packet(76).byte(0).byte(0).byte(0))
        b.send(Packet(76).byte(0).byte(1).byte(1))
        a.send(Packet(78).byte(1).dword(2).byte(1).byte(1))
        b.expect(95)
        a.send(Packet(82).word(rid))
        starts = [c.expect(91) for c in (a, b)]
        self.assertEqual(starts[0].b, starts[1].b, "both must start with the same seeds")
        self.assertEqual((starts[0].byte(), starts[0].dword()), (0, 2))
        self.assertEqual(self.playing_flag(watcher, rid, key), 1)
        # Board traffic both ways, then B's board is stuck: A wins.
        a.send(Packet(97).byte(0).word(3).byte(10).byte(11))
        b.send(Packet(97).byte(1).word(4).byte(20).byte(21))
        r = b.expect(100)
        self.assertEqual((r.byte(), r.word(), r.byte(), r.byte()), (0, 3, 10, 11))
        r = a.expect(100)
        self.assertEqual((r.byte(), r.word(), r.byte(), r.byte()), (1, 4, 20, 21))
        b.send(Packet(101).byte(0).byte(1).word(50))
        results = []
        for c in (a, b):
            c.expect(87)
            results.append(c.expect(126).b)
            c.send(Packet(94))
        self.assertEqual(results[0], results[1])
        for c in (a, b):
            c.expect(127)
        self.assertEqual(self.playing_flag(watcher, rid, key), 0)
        # Both leave; the room disappears from the lobby.
        a.send(Packet(67))
        b.send(Packet(67))
        removed = watcher.expect(79)
        self.assertEqual((removed.word(), removed.dword()), (rid, key))


class RobustnessTest(ServerCase):
    def test_bad_clients_are_dropped_and_others_served(self):
        good = self.lobby(1)
        bad_inputs = [
            b"\xff" * 40,                                   # wrong sequence byte
            None,                                           # frame over the size limit
            b"",                                            # packet before the entry request
            "long",                                         # string over its limit
        ]
        for bad in bad_inputs:
            with self.subTest(bad=bad if isinstance(bad, str) else (bad or b"")[:4]):
                c = Client(self.srv.port(0))
                self.clients.append(c)
                if bad is None:
                    head = bytes([wire.gp.seq_byte(0, C["SEQ_SEND_BASE"], c.key, wire.STEP)])
                    c.send_raw(head + struct.pack(">H", 60000 ^ MW) + b"\0" * 100)
                elif bad == b"":
                    c.send(Packet(24).string(b"who am i"))
                elif bad == "long":
                    players, _ = player(self.srv, 3)
                    c.send(enter_packet(players))
                    c.expect(64)
                    c.send(Packet(24).string(b"x" * 300))
                else:
                    c.send_raw(bad)
                self.assertTrue(c.expect_closed())
                good.send(Packet(20).dword(42))
                self.assertEqual(good.expect(20).dword(), 42)

    def test_truncated_packet_closes_only_that_client(self):
        good = self.lobby(1)
        c = self.lobby(2)
        c.send(Packet(65).word(50))          # join request cut after the room id
        self.assertTrue(c.expect_closed())
        good.send(Packet(20).dword(1))
        self.assertEqual(good.expect(20).dword(), 1)

    def test_flooding_client_is_cut_off(self):
        c = self.lobby(1)
        frames = b"".join(c.codec.encode(Packet(20).dword(i).payload()) for i in range(3000))
        try:
            c.send_raw(frames)
        except OSError:
            pass
        self.assertTrue(c.expect_closed())

    def test_many_clients_in_many_rooms(self):
        # 36 clients on two channels: 6 rooms per channel, 3 players per room, and a crowd
        # that stays in the lobbies.
        n = 36
        for i in range(n):
            self.srv.call(self.srv.server.add_account, "crowd%02d" % i, "pw")
        clients = []
        for i in range(n):
            uid = ("crowd%02d" % i).encode()
            players, _port = dev_login(self.srv, [(uid, b"pw")])
            c = enter_lobby(self.srv.port(i % 2), players)
            c.uid = uid
            self.clients.append(c)
            clients.append(c)
        masters, members = clients[:12], clients[12:]
        rooms = [self.room_of(m, title=b"r%d" % k) for k, m in enumerate(masters)]
        for k, c in enumerate(members[:12]):
            self.join(c, *rooms[k])
        for k, master in enumerate(masters):
            master.send(Packet(24).string(b"room %d" % k))
            line = members[k].expect(25).string()
            self.assertEqual(line, master.uid + b" : room %d" % k)
        for ch in (0, 1):
            self.assertEqual(len(self.srv.server.channels[ch].rooms), 6)
            self.assertEqual(len(self.srv.server.channels[ch].conns), n // 2)
        # The lobby crowd saw every room of its own channel appear and none of the other's.
        watcher = members[12 + 0]    # channel 0
        seen = set()
        while len(seen) < 6:
            seen.add(watcher.expect(75).word())
        self.assertTrue(watcher.nothing_pending(75, 77))

    def test_client_that_does_not_read_loses_its_seat_and_the_room_goes_on(self):
        self.srv.call(setattr, self.srv.server, "max_sendq", 8 * 1024)
        a, c = self.lobby(1), self.lobby(2)
        rid, key = self.room_of(a)
        self.join(c, rid, key)
        # C stops reading; small socket buffers make its backlog build up in the server.
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        conn_c = self.srv.server.find_account(b"tester2").conn
        self.srv.call(lambda: conn_c.writer.get_extra_info("socket").setsockopt(
            socket.SOL_SOCKET, socket.SO_SNDBUF, 4096))
        # Whispers to C in rounds of less than the limit, each answered by a ping before the
        # next: the server's backlog for C only grows once C's socket buffers are full.
        # (80 rounds stay inside the packet budget; C's buffers fill within about ten.)
        for n in range(80):
            for _ in range(20):
                a.send(Packet(28).string(b"tester2").string(b"w" * 250))
            a.send(Packet(20).dword(n))
            t, r = a.recv()
            while t not in (20, 82):
                t, r = a.recv()
            if t == 82:
                break
            self.assertEqual(r.dword(), n)
        else:
            self.fail("the client that does not read kept its seat")
        self.assertEqual(r.byte(), 1)
        # The room is A's alone now, and it still answers.
        a.send(Packet(82).word(rid))
        self.assertEqual(a.expect(91).byte(), 2)     # too few players to start

    def test_player_whose_connection_breaks_mid_round_leaves_the_others_playing(self):
        a, b, c = self.lobby(1), self.lobby(2), self.lobby(3)
        rid, key = self.room_of(a)
        self.join(b, rid, key)
        self.join(c, rid, key)
        a.send(Packet(82).word(rid))
        for x in (a, b, c):
            self.assertEqual(x.expect(91).byte(), 0)
        # C's connection breaks (reset, no orderly close) in the middle of the round.
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        c.close()
        for x in (a, b):
            self.assertEqual(x.expect(82).byte(), 2)
        # The round goes on for the two others, to its end and back to the room.
        a.send(Packet(97).byte(0).word(7).byte(1).byte(2))
        r = b.expect(100)
        self.assertEqual((r.byte(), r.word()), (0, 7))
        b.send(Packet(101).byte(0).byte(1).word(60))
        results = []
        for x in (a, b):
            results.append(x.expect(126).b)
            x.send(Packet(94))
        self.assertEqual(results[0], results[1])
        for x in (a, b):
            x.expect(127)

    def test_wrong_packets_in_the_wrong_state(self):
        """Room and board packets outside a room cut that client off; in a room they are
        refused or ignored. The room and the others carry on."""
        a, b = self.lobby(1), self.lobby(2)
        rid, key = self.room_of(a)
        self.join(b, rid, key)
        # In the room, before any round: a start by a non-master, a result acknowledgement and
        # board reports change nothing.
        b.send(Packet(82).word(rid))
        b.send(Packet(94))
        b.send(Packet(97).byte(1).word(3).byte(1).byte(2))
        b.send(Packet(101).byte(0).byte(1).word(3))
        self.assertTrue(a.nothing_pending(91, 1))
        self.assertTrue(a.nothing_pending(100, 2))
        self.assertTrue(a.nothing_pending(107, 3))
        for pkt in (Packet(97).byte(0).word(1).byte(1).byte(2), Packet(82).word(rid),
                    Packet(100).byte(0).raw(bytes(6))):
            with self.subTest(ptype=pkt.payload()[0]):
                outsider = self.lobby(3)
                outsider.send(pkt)
                self.assertTrue(outsider.expect_closed())
                self.clients.remove(outsider)
                outsider.close()
        a.send(Packet(82).word(rid))
        for c in (a, b):
            self.assertEqual(c.expect(91).byte(), 0)

    def test_bad_datagrams_leave_the_endpoint_working(self):
        a = self.lobby(1)
        rid, key = self.room_of(a)
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind(("127.0.0.1", 0))
        u.settimeout(10)
        dest = ("127.0.0.1", self.srv.port(0) + 1)
        try:
            for junk in (b"", b"\x01", b"\xff" * 300, wire.udp_record(0, b"\x02" + b"\0" * 5),
                         wire.udp_record(0, b"\x02" * 23)[:-1] + b"\0"):
                u.sendto(junk, dest)
            u.sendto(udp_register(u, 1001, rid, key), dest)
            data, _ = u.recvfrom(4096)
            self.assertEqual(data[5], 4)
        finally:
            u.close()


class ManyRoomsTest(ServerCase):
    def test_rooms_play_rounds_at_once(self):
        """Eight rooms of two on two channels start, exchange board reports and end their
        rounds side by side; nothing crosses from one room to another."""
        rooms = 8
        for i in range(2 * rooms):
            self.srv.call(self.srv.server.add_account, "play%02d" % i, "pw")
        pairs = []
        for k in range(rooms):
            pair = []
            for j in range(2):
                uid = ("play%02d" % (2 * k + j)).encode()
                players, _port = dev_login(self.srv, [(uid, b"pw")])
                c = enter_lobby(self.srv.port(k % 2), players)
                c.serial = players[0][1]
                self.clients.append(c)
                pair.append(c)
            rid, key = self.room_of(pair[0], title=b"play%d" % k)
            self.join(pair[1], rid, key)
            pairs.append((rid, pair))
        for rid, (m, _o) in pairs:
            m.send(Packet(82).word(rid))
        for _rid, pair in pairs:
            for c in pair:
                self.assertEqual(c.expect(91).byte(), 0)
        # Every player reports a tick of its own; each copy gets exactly its room mate's.
        for k, (_rid, pair) in enumerate(pairs):
            for j, c in enumerate(pair):
                c.send(Packet(97).byte(j).word(100 * k + j).byte(1).byte(2))
        for k, (_rid, pair) in enumerate(pairs):
            for j, c in enumerate(pair):
                r = c.expect(100)
                self.assertEqual((r.byte(), r.word()), (1 - j, 100 * k + 1 - j))
        # The second player of every room is stuck: the first wins, in every room.
        for _rid, (_m, o) in pairs:
            o.send(Packet(101).byte(0).byte(1).word(500))
        for _rid, pair in pairs:
            for c in pair:
                r = c.expect(126)
                r.byte()
                rows = []
                for _ in range(6):
                    if r.byte():
                        rows.append((r.dword(), r.byte()))
                        r.raw(2 + 2 + 2 + 4 + 4 + 1 + 1 + 1 + 2 + 2)
                self.assertEqual(rows, [(pair[0].serial, 5), (pair[1].serial, 6)])
                c.send(Packet(94))
        for _rid, pair in pairs:
            for c in pair:
                c.expect(127)
                self.assertFalse([t for t, _r in c.seen if t in (100, 126)])


class RandomPacketTest(ServerCase):
    """Every packet type with random bodies, from a client in the lobby, in a waiting room and
    in a round: the sender may be cut off, the server never fails inside (no internal error),
    and the others are served on."""

    def setUp(self):
        self.server_args = {"logfile": LogLines()}
        super().setUp()

    def test_random_bodies_of_every_type_in_every_state(self):
        import random
        import server as gsrv
        from testclient import Closed
        rng = random.Random(31)
        types = sorted(set(gsrv.GAME_HANDLERS) | {0, 1, 5, 127, 200, 255})
        watcher = self.lobby(1)
        players_v, port = player(self.srv, 2)
        master = self.lobby(3)
        rid, key = self.room_of(master)
        for state in ("lobby", "room", "round"):
            for t in types:
                for _ in range(2):
                    body = bytes(rng.randrange(256) for _ in range(rng.choice((0, 1, 3, 8, 40))))
                    with self.subTest(state=state, ptype=t, body=body.hex()):
                        # Entering again closes the connection of the previous turn.
                        v = enter_lobby(port, players_v)
                        self.clients.append(v)
                        if state != "lobby":
                            self.join(v, rid, key)
                        if state == "round":
                            master.send(Packet(82).word(rid))
                            self.assertEqual(master.expect(91).byte(), 0)
                        v.send(bytes([t ^ MB]) + body)
                        try:
                            self.assertTrue(v.nothing_pending(-1, 5))
                        except (Closed, ConnectionError, OSError):
                            pass        # cut off for it: fine
                        v.close()
                        self.clients.remove(v)
                        if state == "round":
                            master.expect(126)
                            master.send(Packet(94))
                            master.expect(127)
                        master.seen.clear()
                        watcher.send(Packet(20).dword(t))
                        self.assertEqual(watcher.expect(20).dword(), t)
                        watcher.seen.clear()
        log = self.server_args["logfile"]
        self.assertFalse([l for l in log.lines if "internal error" in l])


class CommandLineTest(unittest.TestCase):
    def test_serves_and_logs_one_line_per_packet(self):
        p = subprocess.Popen([sys.executable, os.path.join(_HERE, "server.py"), "--login-port",
                              "0", "--log"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            line = p.stdout.readline().decode()
            self.assertTrue(line.startswith("READY login="), line)
            fields = dict(kv.split("=") for kv in line.split()[1:])
            c = Client(int(fields["login"]))
            c.send(login_packet([(b"tester1", b"vytest1")]))
            self.assertEqual(read_login_answer(c.expect(3))[0], 0)
            c.close()
            want = ["login conn 1 -> type 0", "login conn 1 <- type 3", "login conn 1 -> type 3"]
            got = []
            while len(got) < 3:
                text = p.stderr.readline().decode()
                if " type " in text:
                    got.append(text)
            self.assertEqual([g[:len(w)] for g, w in zip(got, want)], want)
        finally:
            p.kill()
            p.wait()
            p.stdout.close()
            p.stderr.close()


    def test_file_server_beside_it_answers_and_ends_with_it(self):
        sys.path.insert(0, os.path.join(_HERE, ".."))
        import lum_proto as P
        import tempfile
        root = tempfile.mkdtemp(prefix="gs-files-")
        p = subprocess.Popen([sys.executable, os.path.join(_HERE, "server.py"), "--login-port", "0",
                              "--file-server-root", root], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            fields = dict(kv.split("=") for kv in p.stdout.readline().decode().split()[1:])
            addr = fields["files"]
            self.assertTrue(addr.startswith("127.") and addr != "127.0.0.1", addr)
            with socket.create_connection((addr, P.DEF["SERVER_TCP_PORT"]), timeout=10) as s:
                stream = P.Stream(s)
                stream.send(P.REGISTER, P.string("127.0.0.1") + P.u32(90, 1))
                got = [stream.recv()[0] for _ in range(2)]
                self.assertEqual(got[-1], P.REGISTER_OK)
        finally:
            p.kill()
            p.wait()
            p.stdout.close()
            os.rmdir(root)
        # The file server goes with it: the address stops taking connections.
        for _ in range(200):
            try:
                socket.create_connection((addr, P.DEF["SERVER_TCP_PORT"]), timeout=1).close()
            except ConnectionRefusedError:
                return
            import time
            time.sleep(0.05)   # another process's end: look again
        self.fail("the file server outlived the game server")

if __name__ == "__main__":
    unittest.main()
