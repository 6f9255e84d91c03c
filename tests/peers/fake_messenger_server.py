"""A fake messenger server for the messenger core's tests, written from the protocol description
(frames of ssi2 images, see pvsrv_proto.py), not from the core's code.

It listens on 127.0.0.1, logs users in, sends their user data in chunks, the states of their
online friends, their notes, and relays friend states between its users. Tests drive it through
its methods (server messages, add-friend requests, switch, server list) and choose a fault mode
per login id:
    "cut"        the login reply frame is cut in the middle and the connection closed
    "oversize"   a frame header announcing 65,535 bytes of body, then the body
    "garbage"    random bytes in place of the login reply, then the connection closed
    "userdata"   the connection drops after the first of two user data chunks
    "emptylist"  a server list with no entries is sent after the login
    "refuse"     the login is refused with result 3
Run alone: fake_messenger_server.py PORT   (users alice/bob with password "pw", friends)
"""
import os
import random
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pvsrv_proto as pv  # noqa: E402

STATE_ONLINE = 0
STATE_OFFLINE = 5


class User:
    def __init__(self, login_id, password, screen_name, categories=None, version=1, notes=()):
        self.login_id = login_id
        self.password = password
        self.screen_name = screen_name
        self.categories = categories or []   # [(name, [friend login ids])]
        self.version = version
        self.notes = list(notes)             # inbox, box 0
        self.code = pv.idcode(login_id)


class Connection:
    def __init__(self, server, sock):
        self.server, self.sock = server, sock
        self.user = None
        self.host_port = 0
        self.lock = threading.Lock()
        self.received = []                   # (type, fields, image valid)
        self.closed = threading.Event()

    def send(self, msg_type, writer):
        data = pv.frame(msg_type, writer.image(seed=random.randrange(1, 1 << 31)))
        self.send_raw(data)

    def send_raw(self, data):
        with self.lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class SessionServer:
    """The server's session server: connections join sessions by key and the server relays the
    session messages among the members of each session, as a session host does."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.groups = {}                     # key -> [Connection]
        self.members = {}                    # Connection -> (key, member fields)
        self.lock = threading.Lock()
        self.joins = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(Connection(self, sock),), daemon=True).start()

    def _serve(self, conn):
        data = b""
        try:
            while True:
                chunk = conn.sock.recv(65536)
                if not chunk:
                    break
                data += chunk
                while True:
                    got = pv.split_frame(data)
                    if not got:
                        break
                    t, image, data = got
                    if 56 <= t <= 60:
                        # File messages pass unchanged between the two members of a session.
                        self._relay_raw(conn, pv.frame(t, image))
                        continue
                    try:
                        fields, _ = pv.decode(t, image)
                    except pv.BadImage:
                        continue
                    if not self._handle(conn, t, fields):
                        conn.close()
        except OSError:
            pass
        self._remove(conn)

    def _relay_raw(self, conn, data):
        with self.lock:
            if conn not in self.members:
                return
            others = self._others(conn)
            if len(others) == 1:
                others[0].send_raw(data)

    def _others(self, conn):
        key = self.members[conn][0]
        return [c for c in self.groups.get(key, []) if c is not conn]

    def _handle(self, conn, t, f):
        with self.lock:
            if t == 1:
                return True
            if t == 50:
                self.joins.append(f)
                group = self.groups.setdefault(f["key"], [])
                reply = pv.Writer().dword(f["key"])
                if group:
                    reply.byte(1).byte(0).byte(len(group))
                    for other in group:
                        m = self.members[other][1]
                        reply.idcode(m["idcode"]).string(m["login_id"]).string(m["screen_name"]).string(m["alias"]).dword(m["value"])
                        other.send(55, pv.Writer().byte(0).idcode(f["idcode"]).dword(f["value"]).string(f["login_id"])
                                   .string(f["screen_name"]).string(f["alias"]))
                else:
                    reply.byte(0)
                group.append(conn)
                self.members[conn] = (f["key"], f)
                conn.send(51, reply)
                return True
            if conn not in self.members:
                return False
            if t == 52:
                others = self._others(conn)
                if not others:
                    conn.send(52, pv.chat("_SYSTEM_", "메시지를 보낼 수 없습니다."))
                for o in others:
                    o.send(52, pv.chat(self.members[conn][1]["login_id"], f["text"]))
                return True
            if t == 53:
                return len(self._others(conn)) > 0 and f["value"] == 0
            if t == 61:
                for c in self.groups[self.members[conn][0]]:
                    c.send(61, pv.Writer().blob(f["data"]))
                return True
            if t == 55:
                return True
            return False

    def _remove(self, conn):
        with self.lock:
            if conn not in self.members:
                return
            key, fields = self.members.pop(conn)
            group = self.groups.get(key, [])
            if conn in group:
                group.remove(conn)
            # The others learn that the member left (member info, kind 1).
            for o in group:
                o.send(55, pv.Writer().byte(1).idcode(fields["idcode"]).dword(0).string(fields["login_id"])
                       .string(fields["screen_name"]).string(fields["alias"]))
            if not group:
                self.groups.pop(key, None)

    def close(self):
        self.listener.close()
        with self.lock:
            for c in list(self.members):
                c.close()


class FakeMessengerServer:
    def __init__(self, users, chunk_size=65000, faults=None, user_data_for=None, direct=False, answer_apart=False):
        # direct: friend states carry the friends' session host addresses and ask for connection
        # checks, so sessions can go from core to core without the session server.
        # answer_apart: the login reply names a session server of its own (login_session_server);
        # a chat's request for a session server is answered with session_server.
        self.direct = direct
        self.users = {u.login_id.lower(): u for u in users}
        self.chunk_size = chunk_size
        self.faults = faults or {}           # login id -> fault mode
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self.online = {}                     # login id -> Connection
        self.logins = []                     # decoded login messages
        self.messages = []                   # (login id, type, fields, valid)
        self.cond = threading.Condition()
        self.stop = False
        self.session_server = SessionServer()
        self.login_session_server = SessionServer() if answer_apart else self.session_server
        threading.Thread(target=self._accept, daemon=True).start()

    # ---------------------------------------------------------------- plumbing
    def _accept(self):
        while not self.stop:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            conn = Connection(self, sock)
            with self.cond:
                self.connections.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        data = b""
        try:
            while True:
                chunk = conn.sock.recv(65536)
                if not chunk:
                    break
                data += chunk
                while True:
                    got = pv.split_frame(data)
                    if not got:
                        break
                    msg_type, image, data = got
                    try:
                        fields, valid = pv.decode(msg_type, image)
                    except pv.BadImage:
                        fields, valid = {}, False
                    self._record(conn, msg_type, fields, valid)
                    self._handle(conn, msg_type, fields)
        except OSError:
            pass
        finally:
            self._gone(conn)

    def _record(self, conn, msg_type, fields, valid):
        with self.cond:
            who = conn.user.login_id if conn.user else None
            self.messages.append((who, msg_type, fields, valid))
            if msg_type == 2:
                self.logins.append(fields)
            self.cond.notify_all()

    def _gone(self, conn):
        conn.closed.set()
        try:
            conn.sock.close()
        except OSError:
            pass
        with self.cond:
            user = conn.user
            if user and self.online.get(user.login_id.lower()) is conn:
                del self.online[user.login_id.lower()]
                for other in self._friends_online(user):
                    other.send(6, pv.friend_state(user.code, 1, status=STATE_OFFLINE << 16))
            self.cond.notify_all()

    def wait(self, pred, timeout=30.0):
        end = time.monotonic() + timeout
        with self.cond:
            while not pred():
                left = end - time.monotonic()
                if left <= 0:
                    return pred()
                self.cond.wait(left)
            return pred()

    def close(self):
        self.stop = True
        self.session_server.close()
        if self.login_session_server is not self.session_server:
            self.login_session_server.close()
        self.listener.close()
        for c in list(self.connections):
            c.close()

    # ---------------------------------------------------------------- protocol
    def _friends_online(self, user):
        out = []
        for name, friends in user.categories:
            for login in friends:
                c = self.online.get(login.lower())
                if c and c not in out:
                    out.append(c)
        return out

    def _handle(self, conn, msg_type, f):
        if msg_type == 2:
            self._login(conn, f)
        elif msg_type == 19:
            conn.close()
        elif msg_type == 8 and conn.user:
            pass  # a sent note: recorded, not delivered
        elif msg_type == 9 and conn.user:
            conn.send(10, pv.Writer().dword(f["session"]).dword(pv.address_word("127.0.0.1"))
                      .word(self.session_server.port))
        elif msg_type == 11 and conn.user:
            # An invitation goes to the invited user, naming the inviter.
            with self.cond:
                target = next((c for c in self.online.values() if c.user.code == f["idcode"]), None)
            if target:
                target.send(11, pv.Writer().idcode(conn.user.code).dword(f["key"]).dword(f["type"])
                            .string(f["address"]).word(f["port"]).byte(f["group"]))

    def _login(self, conn, f):
        user = self.users.get(f.get("login_id", "").lower())
        fault = self.faults.get(f.get("login_id", "").lower())
        if fault == "cut":
            data = pv.frame(3, pv.login_reply(0, 1).image())
            conn.send_raw(data[:len(data) // 2])
            conn.close()
            return
        if fault == "oversize":
            conn.send_raw(struct.pack(">HH", 65535, 3) + bytes(65535))
            return
        if fault == "garbage":
            conn.send_raw(bytes(random.Random(7).randrange(256) for _ in range(3000)))
            conn.close()
            return
        if not user or user.password != f.get("password") or fault == "refuse":
            conn.send(3, pv.login_reply(3))
            return
        conn.user = user
        conn.host_port = f.get("host_port", 0)
        with self.cond:
            old = self.online.get(user.login_id.lower())
            self.online[user.login_id.lower()] = conn
        if old:
            old.close()
        conn.send(3, pv.login_reply(0, user.code, 1000 * (len(self.logins) + 1), user.screen_name,
                                    pv.address_word("127.0.0.1"), self.login_session_server.port))
        cats = []
        for name, friends in user.categories:
            entries = []
            for login in friends:
                fr = self.users.get(login.lower())
                code = fr.code if fr else pv.idcode(login)
                entries.append((code, 0, login, fr.screen_name if fr else login, ""))
            cats.append((name, entries))
        chunks = pv.user_data_chunks(pv.user_data_image(user.login_id, user.version, cats), self.chunk_size)
        if fault == "userdata" and len(chunks) > 1:
            conn.send(4, chunks[0])
            conn.close()
            return
        for c in chunks:
            conn.send(4, c)
        loop = pv.address_word("127.0.0.1")

        def check(receiver):
            # direct: True for every user, or the login ids whose cores are told to check.
            on = self.direct is True or (self.direct and receiver.user.login_id in self.direct)
            return (32 | 64) if on else 0
        for other in self._friends_online(user):
            conn.send(6, pv.friend_state(other.user.code, 1 | 8 | check(conn), status=STATE_ONLINE << 16,
                                         screen_name=other.user.screen_name, outside=loop, local=loop,
                                         port=other.host_port))
            other.send(6, pv.friend_state(user.code, 1 | 8 | check(other), status=STATE_ONLINE << 16,
                                          screen_name=user.screen_name, outside=loop, local=loop,
                                          port=conn.host_port))
        conn.send(8, pv.note_list(0, 1, 1, user.notes))
        conn.send(8, pv.note_list(1, 1, 1, []))
        if fault == "emptylist":
            conn.send(18, pv.server_list_message([]))

    # ---------------------------------------------------------------- test controls
    def conn_of(self, login_id):
        with self.cond:
            return self.online.get(login_id.lower())

    def send_server_message(self, login_id, value, text):
        self.conn_of(login_id).send(17, pv.Writer().dword(value).string(text))

    def send_add_friend_request(self, login_id, asking, text):
        self.conn_of(login_id).send(13, pv.Writer().string(asking).string(text))

    def send_friend_state(self, login_id, writer):
        self.conn_of(login_id).send(6, writer)

    def send_note(self, login_id, note, listing=0):
        self.conn_of(login_id).send(8, pv.note_list(0, 0, listing, [note]))

    def send_notes(self, login_id, box, notes, complete=1, listing=1):
        self.conn_of(login_id).send(8, pv.note_list(box, complete, listing, notes))

    def send_server_list(self, login_id, entries):
        self.conn_of(login_id).send(18, pv.server_list_message(entries))

    def switch(self, login_id, address, port):
        """Sends the switch message and closes the connection, as a server hands a user on."""
        c = self.conn_of(login_id)
        c.send(16, pv.Writer().string(address).word(port))
        c.close()

    def drop(self, login_id):
        self.conn_of(login_id).close()

    def received(self, msg_type, login_id=None):
        with self.cond:
            return [m for m in self.messages if m[1] == msg_type and (login_id is None or m[0] == login_id)]


def main(argv):
    port = int(argv[0]) if argv else 34567
    users = [User("alice", "pw", "Alice", [("Friends", ["bob"])]),
             User("bob", "pw", "Bob", [("Friends", ["alice"])])]
    srv = FakeMessengerServer(users)
    # Serve on the asked port by re-binding a second listener in front.
    front = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    front.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    front.bind(("127.0.0.1", port))
    front.listen(16)
    srv.listener.close()
    srv.listener = front
    srv.port = port
    threading.Thread(target=srv._accept, daemon=True).start()
    print("LISTENING %d" % port, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        srv.close()


if __name__ == "__main__":
    main(sys.argv[1:])
