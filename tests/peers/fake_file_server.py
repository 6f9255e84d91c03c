#!/usr/bin/env python3
"""A fake download-agent file server (standard library only).

Serves the files below --root over the agent packet format: Register -> RegisterOk (after an
optional StatusNotice), FileInfoQuery -> FileInfo or NotAvailable, RemoteListQuery ->
RemoteList of the --remote addresses, RequestFile -> FileStart, DataRequest -> FileData of
at most 4096 bytes; it records DownloadReport, Finished and Close.

Every event goes to --log as one JSON object per line (flushed at once), e.g.
  {"ev": "register", "from": "10.201.0.12", "address": "10.201.0.12", "app": 90, "version": 1}
  {"ev": "request", "name": "a.pak"}   {"ev": "data", "offset": 4096}   {"ev": "report", "code": 3, ...}

Faults, each "--fault MODE[:COUNT]" (COUNT times, default 1, "always" for ever):
  silent      a RequestFile gets no answer
  close       a DataRequest makes the server close the connection
  badcrc16    a FileData goes out with a wrong CRC-16
  badcrc32    a whole round's data is sent with one byte flipped
  disagree    FileStart announces another size and CRC-32 than the file has
  drift       as disagree, with values that also differ from every earlier FileStart's
  staleinfo   FileInfo announces another size and CRC-32 than the file has
  empty       a FileData carries no bytes
  notavailable  RequestFile and FileInfoQuery get NotAvailable
  refuse      Register gets RegisterRefused

--hold PATH: while the file PATH exists, a FileInfoQuery or RequestFile is answered only once it
is gone (logged once per query as {"ev": "held", "name": ...}), so that a test can look at a
client before a file reaches it.
"""
import argparse
import json
import os
import socket
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lum_proto as P  # noqa: E402

CHUNK = 4096


class Server:
    def __init__(self, args):
        self.root = args.root
        self.hold_path = getattr(args, "hold", None)
        self.remotes = args.remote or []
        self.faults = {}
        for f in args.fault or []:
            mode, _, count = f.partition(":")
            self.faults[mode] = 1 << 30 if count == "always" else int(count or 1)
        self.lock = threading.Lock()
        self.log_file = open(args.log, "a", buffering=1) if args.log else None
        self.next_id = 1000
        self.known = {}  # (path, inode, size, mtime) -> (size, CRC-32)
        self.drifted = 0  # FileStarts that drifted so far

    def log(self, **event):
        event["t"] = time.monotonic()  # when it happened (CLOCK_MONOTONIC seconds)
        line = json.dumps(event, sort_keys=True)
        with self.lock:
            if self.log_file:
                self.log_file.write(line + "\n")
                self.log_file.flush()
            else:
                print(line, flush=True)

    def fault(self, mode):
        """True (and one use spent) when the fault is still due."""
        with self.lock:
            left = self.faults.get(mode, 0)
            if left <= 0:
                return False
            self.faults[mode] = left - 1
        self.log(ev="fault", mode=mode)
        return True

    def hold(self, name):
        if self.hold_path and os.path.exists(self.hold_path):
            self.log(ev="held", name=name)
            while os.path.exists(self.hold_path):
                time.sleep(0.05)   # a file that a test removes: nothing to wait on but polling

    def path_of(self, name):
        parts = [p for p in name.replace("\\", "/").split("/") if p]
        if not parts or any(p in ("..", ".") for p in parts) or ":" in name:
            return None
        path = os.path.join(self.root, *parts)
        return path if os.path.isfile(path) else None

    def values(self, path):
        """Size and CRC-32 of the file, computed once per version of it (a file that is
        rewritten has another size, time or inode) and read in blocks, not whole."""
        st = os.stat(path)
        key = (path, st.st_ino, st.st_size, st.st_mtime_ns)
        with self.lock:
            known = self.known.get(key)
        if known is not None:
            return known
        crc, size = 0, 0
        with open(path, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                crc = zlib.crc32(block, crc)
                size += len(block)
        with self.lock:
            self.known[key] = (size, crc & 0xFFFFFFFF)
        return size, crc & 0xFFFFFFFF

    def serve(self, sock, peer):
        stream = P.Stream(sock)
        served = None  # (path, corrupt)
        try:
            while True:
                try:
                    packet = stream.recv()
                except ValueError as e:
                    self.log(ev="bad-packet", error=str(e))
                    return
                if packet is None:
                    self.log(ev="disconnect", peer=peer)
                    return
                t, payload = packet
                r = P.Reader(payload)
                if t == P.REGISTER:
                    address, app, version = r.string(), r.u32(), r.u32()
                    self.log(ev="register", peer=peer, address=address, app=app, version=version)
                    if self.fault("refuse"):
                        stream.send(P.REGISTER_REFUSED)
                        continue
                    stream.send(P.STATUS_NOTICE, P.u8(1) + P.string("welcome") + P.u32(7, 8) + P.u8(2) + P.u8(3))
                    with self.lock:
                        self.next_id += 1
                        rid = self.next_id
                    stream.send(P.REGISTER_OK, P.u32(rid))
                elif t == P.FILE_INFO_QUERY:
                    name, app, version = r.string(), r.u32(), r.u32()
                    self.log(ev="info", peer=peer, name=name)
                    self.hold(name)
                    path = self.path_of(name)
                    if path is None or self.fault("notavailable"):
                        stream.send(P.NOT_AVAILABLE, P.u32(0))
                        continue
                    size, crc = self.values(path)
                    if self.fault("staleinfo"):
                        size, crc = size + 1, crc ^ 0x1234
                    stream.send(P.FILE_INFO, P.string(name) + P.u32(size, crc))
                elif t == P.REMOTE_LIST_QUERY:
                    self.log(ev="remotelist", peer=peer)
                    stream.send(P.REMOTE_LIST, P.u32(len(self.remotes)) + b"".join(P.u32(P.address(a)) for a in self.remotes))
                elif t == P.REQUEST_FILE:
                    name, app, version = r.string(), r.u32(), r.u32()
                    self.log(ev="request", peer=peer, name=name)
                    self.hold(name)
                    if self.fault("silent"):
                        continue
                    path = self.path_of(name)
                    if path is None or self.fault("notavailable"):
                        stream.send(P.NOT_AVAILABLE, P.u32(0))
                        continue
                    size, crc = self.values(path)
                    if self.fault("disagree"):
                        size, crc = size + 1, crc ^ 0x4321
                    if self.fault("drift"):
                        with self.lock:
                            self.drifted += 1
                            n = self.drifted
                        size, crc = size + n, crc ^ (0x1111 * n)
                    served = (path, self.fault("badcrc32"))
                    stream.send(P.FILE_START, P.string(name) + P.u32(size, crc))
                elif t == P.DATA_REQUEST:
                    offset = r.u32()
                    self.log(ev="data", peer=peer, offset=offset)
                    if served is None:
                        stream.send(P.NOT_AVAILABLE, P.u32(0))
                        continue
                    if self.fault("close"):
                        return
                    with open(served[0], "rb") as f:
                        f.seek(offset)
                        data = f.read(CHUNK)
                    if served[1] and data:
                        data = bytes([data[0] ^ 0xFF]) + data[1:]
                    if self.fault("empty"):
                        data = b""
                    stream.send(P.FILE_DATA, P.u32(offset) + P.blob(data), bad_crc=self.fault("badcrc16"))
                elif t == P.FINISHED:
                    self.log(ev="finished", peer=peer)
                    served = None
                elif t == P.DOWNLOAD_REPORT:
                    code, name, app, version = r.u32(), r.string(), r.u32(), r.u32()
                    self.log(ev="report", peer=peer, code=code, name=name, app=app, version=version)
                elif t == P.CLOSE:
                    self.log(ev="close", peer=peer)
                    served = None
                else:
                    self.log(ev="unknown", peer=peer, type=t)
        except (OSError, ValueError) as e:
            self.log(ev="error", peer=peer, error=str(e))
        finally:
            sock.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--addr", default="0.0.0.0")
    ap.add_argument("--port", type=int, default=P.DEF["SERVER_TCP_PORT"])
    ap.add_argument("--root", required=True)
    ap.add_argument("--remote", action="append", help="address for the RemoteList (repeatable)")
    ap.add_argument("--fault", action="append", help="MODE[:COUNT|always] (repeatable)")
    ap.add_argument("--log", help="JSON lines of events (default: standard output)")
    ap.add_argument("--hold", help="answer no file query while this file exists")
    args = ap.parse_args()
    server = Server(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.addr, args.port))
    listener.listen(16)
    server.log(ev="listening", port=listener.getsockname()[1])
    while True:
        sock, peer = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=server.serve, args=(sock, peer[0]), daemon=True).start()


if __name__ == "__main__":
    main()
