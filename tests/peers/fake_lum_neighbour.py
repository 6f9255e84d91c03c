#!/usr/bin/env python3
"""A fake neighbour agent (standard library only): answers WhoHas for the files below --root
on the multicast group and serves them on the responder port, but does one thing wrong, chosen
by --mode:
  flip          each file's data goes out with its first byte flipped while the true size and
                CRC-32 are announced, so the fetcher's check of the whole file fails (default)
  notavailable  the first DataRequest gets NotAvailable, then the connection is closed
  othervalues   FileStart announces another size and CRC-32 than the file has
  othername     the IHaveIt names another file than the WhoHas asked for
Events go to --log as JSON lines."""
import argparse
import json
import os
import socket
import struct
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lum_proto as P  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--root", required=True)
    ap.add_argument("--app", type=int, default=90)
    ap.add_argument("--log", required=True)
    ap.add_argument("--answer-delay-ms", type=int, default=0, help="wait this long before each IHaveIt")
    ap.add_argument("--mode", choices=["flip", "notavailable", "othervalues", "othername"], default="flip")
    args = ap.parse_args()
    log_file = open(args.log, "a", buffering=1)
    lock = threading.Lock()

    def log(**event):
        with lock:
            log_file.write(json.dumps(event, sort_keys=True) + "\n")
            log_file.flush()

    def path_of(name):
        parts = [p for p in name.replace("\\", "/").split("/") if p]
        if not parts or ".." in parts:
            return None
        p = os.path.join(args.root, *parts)
        return p if os.path.isfile(p) else None

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    udp.bind(("", P.DEF["RESPONDER_UDP_PORT"]))
    group = socket.inet_aton(P.DEF["MULTICAST_GROUP"])
    udp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, group + struct.pack("<I", 0))

    def answer_queries():
        while True:
            data, (host, _) = udp.recvfrom(70000)
            parsed = P.parse_datagram(data)
            if not parsed or parsed[0] != P.WHO_HAS:
                continue
            r = P.Reader(parsed[1])
            name, app = r.string(), r.u32()
            log(ev="whohas", name=name, peer=host)
            if app == args.app and path_of(name):
                time.sleep(args.answer_delay_ms / 1000.0)
                answered = name + ".other" if args.mode == "othername" else name
                udp.sendto(P.frame(P.I_HAVE_IT, P.string(answered)), (host, P.DEF["FETCHER_UDP_PORT"]))

    threading.Thread(target=answer_queries, daemon=True).start()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("", P.DEF["RESPONDER_TCP_PORT"]))
    listener.listen(5)
    log(ev="listening")
    while True:
        sock, peer = listener.accept()
        stream = P.Stream(sock)
        data = None
        try:
            while True:
                packet = stream.recv()
                if packet is None:
                    break
                t, payload = packet
                r = P.Reader(payload)
                if t == P.REQUEST_FILE:
                    name = r.string()
                    log(ev="request", name=name, peer=peer[0])
                    path = path_of(name)
                    if not path:
                        stream.send(P.FILE_START, P.string(name) + P.u32(0, 0))
                        break
                    data = open(path, "rb").read()
                    size, crc = len(data), zlib.crc32(data) & 0xFFFFFFFF
                    if args.mode == "othervalues":
                        size, crc = size + 1, crc ^ 1
                    stream.send(P.FILE_START, P.string(name) + P.u32(size, crc))
                    data = bytes([data[0] ^ 0xFF]) + data[1:]
                elif t == P.DATA_REQUEST:
                    offset = r.u32()
                    if args.mode == "notavailable":
                        log(ev="notavailable", peer=peer[0])
                        stream.send(P.NOT_AVAILABLE, P.u32(0))
                        break
                    stream.send(P.FILE_DATA, P.u32(offset) + P.blob(data[offset:offset + 4096]))
                elif t in (P.FINISHED, P.CLOSE):
                    log(ev="finished" if t == P.FINISHED else "close", peer=peer[0])
                    break
        except (OSError, ValueError) as e:
            log(ev="error", error=str(e))
        sock.close()


if __name__ == "__main__":
    main()
