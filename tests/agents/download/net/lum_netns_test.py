"""Download agents on a namespaced LAN: fetching from neighbours found by multicast, from
remote clients the file server names, and from the file server, with the fixed ports and the
group 225.2.1.8. Usage: lum_netns_test.py HOST_PROGRAM SCENARIO (SCENARIO "probe" is the
responder client this script runs inside a namespace for the "responder" scenario)."""
import json
import os
import socket
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lumnet  # noqa: E402
from lumnet import ADDRESS, LAN, REMOTE  # noqa: E402

sys.path.insert(0, lumnet.PEERS)
import lum_proto as P  # noqa: E402

SCENARIOS = {}


def scenario(f):
    SCENARIOS[f.__name__] = f
    return f


def content(n, seed):
    out = bytearray()
    x = seed
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += struct.pack("<I", x)
    return bytes(out[:n])


def put(folder, name, data):
    path = os.path.join(folder, *name.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def reports(server, name=None, count=1):
    """The DownloadReports the server has logged, once there are at least `count` (the report
    may reach the server's log a moment after the agent posted its result)."""
    def now():
        return [(e["code"], e["peer"]) for e in server.events("report") if name is None or e["name"] == name]
    try:
        lumnet.wait_for(lambda: len(now()) >= count, 30, "%d report(s)" % count)
    except AssertionError:
        pass
    time.sleep(0.1)
    return now()


def start_agent(net, host, program, *options):
    agent = net.agent(host, net.folder(host), program, *options)
    # The list file's job (id 2) ends first: the server has no list file.
    assert agent.result(2) == 1
    return agent


@scenario
def neighbour(net, program):
    data = content(200_000, 1)
    srv_root = net.folder("srv")
    put(srv_root, "maps\\f.pak", data)
    server = net.server(srv_root)
    put(net.folder("a1"), "maps\\f.pak", data)
    a1 = start_agent(net, "a1", program)
    # A second neighbour, whose data would fail the check, answers a second after a1: the
    # neighbours are asked in the order their answers came.
    a4dir = net.folder("a4")
    put(a4dir, "maps\\f.pak", data)
    nlog = os.path.join(net.tmp, "a4.log")
    net.spawn("a4", [lumnet.PYTHON, os.path.join(lumnet.PEERS, "fake_lum_neighbour.py"), "--root", a4dir,
                     "--log", nlog, "--answer-delay-ms", "1000"], a4dir)
    lumnet.wait_for(lambda: lumnet.read_log(nlog), 30, "the fake neighbour")
    a2 = start_agent(net, "a2", program, "--answer-ms", "3000")
    job = a2.request("maps\\f.pak", 1)
    assert a2.result(job) == 0
    assert read(a2.path("maps\\f.pak")) == data
    # Found by multicast and fetched from a1; the server only heard the report.
    assert reports(server, "maps\\f.pak") == [(1, LAN["a2"])], server.events()
    assert not [e for e in server.events("request") if e["name"] == "maps\\f.pak"]
    asked = [e["ev"] for e in lumnet.read_log(nlog) if e.get("name") == "maps\\f.pak"]
    assert asked == ["whohas"], asked
    a1.quit()
    a2.quit()


@scenario
def remote(net, program):
    data = content(50_000, 2)
    srv_root = net.folder("srv")
    put(srv_root, "r.pak", data)
    server = net.server(srv_root, remotes=[REMOTE["a3"]])
    put(net.folder("a3"), "r.pak", data)
    a3 = start_agent(net, "a3", program)
    a2 = start_agent(net, "a2", program)
    job = a2.request("r.pak", 2)
    assert a2.result(job) == 0
    assert read(a2.path("r.pak")) == data
    assert server.events("remotelist"), server.events()
    assert reports(server, "r.pak") == [(2, LAN["a2"])], server.events()
    a3.quit()
    a2.quit()


@scenario
def server(net, program):
    srv_root = net.folder("srv")
    s = put(srv_root, "s.pak", content(30_000, 3))
    t = put(srv_root, "sub\\t.pak", content(9_000, 4))
    server = net.server(srv_root)
    a2 = start_agent(net, "a2", program)
    now = a2.request("s.pak", 0)
    assert a2.result(now) == 0
    assert server.events("remotelist") == [], "priority 0 goes straight to the server"
    later = a2.request("sub\\t.pak", 3)
    assert a2.result(later) == 0
    assert read(a2.path("s.pak")) == read(s) and read(a2.path("sub\\t.pak")) == read(t)
    # Priority 3: no neighbour answered, the remote list was empty, then the server.
    assert len(server.events("remotelist")) == 1
    assert reports(server, count=2) == [(3, LAN["a2"]), (3, LAN["a2"])]
    # Fetched and verified, but it cannot be put in place (a file stands where its folder
    # would go): that is a failure, not a success.
    put(srv_root, "blocked\\u.pak", content(5_000, 12))
    put(a2.install, "blocked", b"a file, not a folder")
    job = a2.request("blocked\\u.pak", 0)
    assert a2.result(job) == 1
    assert reports(server, count=3)[2] == (3, LAN["a2"])
    # A file that is in place with the values the server gives is not fetched again, whatever
    # the priority.
    have = content(7_000, 18)
    put(srv_root, "have.pak", have)
    put(a2.install, "have.pak", have)
    for priority in (0, 3):
        assert a2.result(a2.request("have.pak", priority)) == 0
    assert len([e for e in server.events("info") if e["name"] == "have.pak"]) == 2
    assert not [e for e in server.events("request") if e["name"] == "have.pak"]
    # What a fetched file does to one in place depends on the kind of job: a request leaves it
    # as it is, a replace puts the fetched one there (also over a read-only file), an update
    # leaves the fetched one in the temporary folder.
    new = content(6_000, 19)
    put(srv_root, "k.pak", new)
    put(srv_root, "u.pak", new)
    os.chmod(put(a2.install, "k.pak", b"an older version"), 0o444)
    assert a2.result(a2.request("k.pak", 0, 0)) == 0
    assert read(a2.path("k.pak")) == b"an older version"
    assert a2.result(a2.request("k.pak", 0, 1)) == 0
    assert read(a2.path("k.pak")) == new
    assert a2.result(a2.request("u.pak", 0, 2)) == 0
    assert not os.path.exists(a2.path("u.pak"))
    a2.quit()


@scenario
def boundaries(net, program):
    """Sizes at the edges: files that are a whole number of 4096-byte chunks, from the file
    server and from a neighbour, end with their last chunk (no request past the end), and an
    empty file, which the file server can only announce with size 0, fails (size 0 means
    unknown) rather than ending done with no file."""
    whole = content(2 * 4096, 16)
    srv_root = net.folder("srv")
    put(srv_root, "w.pak", whole)
    put(srv_root, "n.pak", content(3 * 4096, 17))
    put(srv_root, "empty.pak", b"")
    server = net.server(srv_root)
    put(net.folder("a1"), "n.pak", content(3 * 4096, 17))
    a1 = start_agent(net, "a1", program)
    a2 = start_agent(net, "a2", program)
    job = a2.request("w.pak", 0)
    assert a2.result(job) == 0
    assert read(a2.path("w.pak")) == whole
    assert [e["offset"] for e in server.events("data")] == [0, 4096], server.events("data")
    job = a2.request("n.pak", 1)
    assert a2.result(job) == 0
    assert read(a2.path("n.pak")) == content(3 * 4096, 17)
    assert reports(server, "n.pak") == [(1, LAN["a2"])], server.events()
    job = a2.request("empty.pak", 0)
    assert a2.result(job) == 1
    assert not os.path.exists(a2.path("empty.pak"))
    a1.quit()
    a2.quit()


@scenario
def resume(net, program):
    srv_root = net.folder("srv")
    data = content(40_000, 5)
    names = ("part.pak", "long.pak", "wrong.pak", "whole.pak")
    for name in names:
        put(srv_root, name, data)
    server = net.server(srv_root)
    a2dir = net.folder("a2")
    put(a2dir, "LUMPreloadTemp\\part.pak", data[:12_388])
    put(a2dir, "LUMPreloadTemp\\long.pak", data + b"extra")
    put(a2dir, "LUMPreloadTemp\\wrong.pak", b"\0" * len(data))
    put(a2dir, "LUMPreloadTemp\\whole.pak", data)
    # Queued before the start: an agent with no job empties its temporary folder.
    a2 = net.agent("a2", a2dir, program, "--no-start")
    jobs = {name: a2.request(name, 0) for name in names}
    a2.send("start")
    for name, job in jobs.items():
        assert a2.result(job) == 0, name
        assert read(a2.path(name)) == data, name
    firsts = []
    for e in server.events():
        if e["ev"] == "request":
            firsts.append(None)
        elif e["ev"] == "data" and firsts[-1] is None:
            firsts[-1] = e["offset"]
    # A shorter temporary file is resumed; a longer or a complete but wrong one starts at 0; a
    # complete one with the right CRC-32 is taken as it is, without a data request.
    assert firsts == [12_388, 0, 0, None], firsts
    a2.quit()


BAD_NEIGHBOURS = [
    # (what the neighbour does wrong, the reports the file server gets, what the neighbour is
    # told after its answer)
    # Its data fails the CRC-32 check: reported, and the next source (with no remote clients,
    # the server) delivers.
    ("flip", [4, 3], ["request", "finished"]),
    # It has nothing to send after all: the next source delivers, and nothing is reported.
    ("notavailable", [3], ["request", "notavailable"]),
    # It has another version of the file: it is told Close and the next source delivers.
    ("othervalues", [3], ["request", "close"]),
    # Its answer is for another file: it is not asked.
    ("othername", [3], []),
]


@scenario
def badneighbour(net, program):
    data = content(30_000, 6)
    srv_root = net.folder("srv")
    a1dir = net.folder("a1")
    server = net.server(srv_root)
    # Its answer comes a second into the agent's window of three: answers are taken for the
    # whole window, not only at its start.
    a2 = start_agent(net, "a2", program, "--answer-ms", "3000")
    failures = []
    for mode, codes, events in BAD_NEIGHBOURS:
        name = mode + ".pak"
        put(srv_root, name, data)
        put(a1dir, name, data)
        nlog = os.path.join(net.tmp, "neighbour-%s.log" % mode)
        fake = net.spawn("a1", [lumnet.PYTHON, os.path.join(lumnet.PEERS, "fake_lum_neighbour.py"), "--root", a1dir,
                                "--log", nlog, "--answer-delay-ms", "1000", "--mode", mode], a1dir)
        lumnet.wait_for(lambda: lumnet.read_log(nlog), 30, "the fake neighbour")
        got = a2.result(a2.request(name, 1))
        got_codes = [c for c, _ in reports(server, name, len(codes))]
        told = [e["ev"] for e in lumnet.read_log(nlog) if e["ev"] not in ("listening", "whohas")]
        if got != 0 or read(a2.path(name)) != data or got_codes != codes or told != events:
            failures.append((mode, got, got_codes, lumnet.read_log(nlog)))
        fake.kill()
        fake.wait()
    assert not failures, json.dumps(failures, indent=1)
    a2.quit()


@scenario
def badremote(net, program):
    """A remote client named by the file server whose data fails the CRC-32 check: the query
    goes to it three times, the mismatch is reported as the remote's (code 5) and the file
    server delivers."""
    data = content(30_000, 15)
    srv_root = net.folder("srv")
    put(srv_root, "g.pak", data)
    server = net.server(srv_root, remotes=[REMOTE["a3"]])
    a3dir = net.folder("a3")
    put(a3dir, "g.pak", data)
    rlog = os.path.join(net.tmp, "remote.log")
    net.spawn("a3", [lumnet.PYTHON, os.path.join(lumnet.PEERS, "fake_lum_neighbour.py"), "--root", a3dir,
                     "--log", rlog], a3dir)
    lumnet.wait_for(lambda: lumnet.read_log(rlog), 30, "the fake remote client")
    a2 = start_agent(net, "a2", program, "--delay-ms", "2=5")
    job = a2.request("g.pak", 2)
    assert a2.result(job) == 0
    assert read(a2.path("g.pak")) == data
    assert reports(server, "g.pak", 2) == [(5, LAN["a2"]), (3, LAN["a2"])], server.events()
    whohas = [e for e in lumnet.read_log(rlog) if e["ev"] == "whohas" and e["name"] == "g.pak"]
    assert len(whohas) == 3 and all(e["peer"] == LAN["a2"] for e in whohas), whohas
    a2.quit()


@scenario
def preempt(net, program):
    big = content(1_000_000, 7)
    small = content(20_000, 8)
    srv_root = net.folder("srv")
    put(srv_root, "big.pak", big)
    put(srv_root, "small.pak", small)
    server = net.server(srv_root)
    put(net.folder("a1"), "big.pak", big)
    a1 = start_agent(net, "a1", program)
    # Priority 1: the most urgent one that still looks for neighbours first (also when the job
    # starts again with the values it knows) and that a priority-0 request still preempts.
    a2 = start_agent(net, "a2", program, "--delay-ms", "1=10")
    slow = a2.request("big.pak", 1)
    temp = os.path.join(a2.install, "LUMPreloadTemp", "big.pak")
    lumnet.wait_for(lambda: os.path.exists(temp) and os.path.getsize(temp) >= 40_000, 60, "the slow download")
    urgent = a2.request("small.pak", 0)
    assert a2.result(urgent) == 0
    assert slow not in a2.results, "the priority-0 job ran first"
    assert a2.result(slow, 60) == 0
    assert a2.order.index(urgent) < a2.order.index(slow)
    assert read(a2.path("big.pak")) == big and read(a2.path("small.pak")) == small
    # big.pak came from the neighbour both times, small.pak from the server.
    assert reports(server, count=2) == [(3, LAN["a2"]), (1, LAN["a2"])], server.events()
    a1.quit()
    a2.quit()


@scenario
def killed(net, program):
    big = content(600_000, 9)
    srv_root = net.folder("srv")
    put(srv_root, "big.pak", big)
    server = net.server(srv_root)
    put(net.folder("a1"), "big.pak", big)
    a1 = start_agent(net, "a1", program)
    a2 = start_agent(net, "a2", program, "--delay-ms", "1=5")
    job = a2.request("big.pak", 1)
    temp = os.path.join(a2.install, "LUMPreloadTemp", "big.pak")
    lumnet.wait_for(lambda: os.path.exists(temp) and os.path.getsize(temp) >= 20_000, 60, "the download to start")
    a1.kill()
    assert a2.result(job, 60) == 0
    assert read(a2.path("big.pak")) == big
    assert reports(server) == [(3, LAN["a2"])], server.events()
    first = [e["offset"] for e in server.events("data")][0]
    assert first >= 20_000, "the server's part resumes where the neighbour stopped (%d)" % first
    a2.quit()


@scenario
def tempdeleted(net, program):
    big = content(600_000, 13)
    srv_root = net.folder("srv")
    put(srv_root, "big.pak", big)
    server = net.server(srv_root)
    put(net.folder("a1"), "big.pak", big)
    a1 = start_agent(net, "a1", program)
    a2 = start_agent(net, "a2", program, "--delay-ms", "3=5")
    job = a2.request("big.pak", 3)
    temp = os.path.join(a2.install, "LUMPreloadTemp", "big.pak")
    lumnet.wait_for(lambda: os.path.exists(temp) and os.path.getsize(temp) >= 40_000, 60, "the download to start")
    # The same name again merges into the running job; then the temporary file is deleted
    # under it. The fetcher must notice and start the file over instead of writing on into the
    # deleted one (whose data would never reach the file it checks).
    assert a2.request("BIG.PAK", 3) == job
    os.remove(temp)
    assert a2.result(job, 60) == 0
    assert read(a2.path("big.pak")) == big
    # Started over: from the neighbour again, or from the server when the neighbour was
    # still busy with the abandoned transfer. Never a whole file that failed its check.
    got = [c for c, _ in reports(server)]
    assert got in ([1], [3]), got
    a1.quit()
    a2.quit()


FAULTS = [
    # (faults, expected result, expected report codes)
    (["silent:1"], 0, [3]),
    (["close:1"], 0, [3]),
    (["badcrc16:1"], 0, [3]),
    (["badcrc32:1"], 0, [6, 3]),
    (["badcrc32:2"], 0, [6, 6, 3]),
    (["staleinfo:1"], 0, [3]),
    (["empty:1"], 0, [3]),
    (["notavailable:1"], 1, []),
    (["refuse:1"], 0, [3]),
    # A server that refuses every registration is asked for nothing, and each job fails as soon
    # as it is refused: the agents here wait longer for an answer to a registration than this
    # test waits for a result.
    (["refuse:always"], 1, []),
]
# A file server that keeps failing is tried again without a limit, every round further apart.
# (A server that keeps disagreeing is taken at its word once; its data then never reaches the
# size it announced, which sends the job round again.)
ENDLESS = ["close:always", "badcrc16:always", "badcrc32:always", "empty:always", "disagree:always"]
PAUSES_MS = [50, 100, 200, 400, 400]  # the agents run with --retry-ms 50 --retry-max-ms 400


@scenario
def faults(net, program):
    data = content(3 * 4096 + 17, 10)
    srv_root = net.folder("srv")
    put(srv_root, "x.pak", data)
    failures = []
    for i, (modes, want, codes) in enumerate(FAULTS):
        server = net.server(srv_root, modes, name="server%d" % i)
        install = net.folder("a2-%d" % i)
        agent = net.agent("a2", install, program, "--register-ms", "600000")
        agent.result(2)
        job = agent.request("x.pak", 0)
        got = agent.result(job)
        got_codes = [c for c, _ in reports(server, count=len(codes))]
        ok = got == want and got_codes == codes and (want != 0 or read(agent.path("x.pak")) == data)
        if want == 1:
            ok = ok and not os.path.exists(agent.path("x.pak"))
        if "refuse:always" in modes:
            ok = ok and not [e for e in server.events() if e["ev"] in ("info", "remotelist", "request", "data")]
        agent.quit()
        # The fetcher says Close to a file server only where it leaves it for the neighbours.
        ok = ok and not server.events("close")
        if not ok:
            failures.append((modes, got, got_codes, server.events()))
        server.stop()
    for i, mode in enumerate(ENDLESS):
        server = net.server(srv_root, [mode], name="endless%d" % i)
        agent = net.agent("a2", net.folder("e2-%d" % i), program)
        agent.result(2)
        job = agent.request("x.pak", 0)
        # The first disagreement starts over at once, with the server's values.
        skip = 1 if mode.startswith("disagree") else 0
        rounds = len(PAUSES_MS) + 1 + skip
        lumnet.wait_for(lambda: len(server.events("request")) >= rounds, 60, "%d rounds of %s" % (rounds, mode))
        times = [e["t"] for e in server.events("request")][skip:]
        gaps = [round((b - a) * 1000) for a, b in zip(times, times[1:])][:len(PAUSES_MS)]
        ok = all(g >= p for g, p in zip(gaps, PAUSES_MS)) and job not in agent.results
        ok = ok and not server.events("close")
        agent.quit()
        if not ok:
            failures.append(([mode], gaps, agent.results, server.events()))
        server.stop()
    assert not failures, json.dumps(failures, indent=1)


@scenario
def disagree(net, program):
    """A file server that answers the same file with other values again, and other values
    each time, fails the job at its second answer: the job asks twice, then no more. For an
    urgent job that goes straight to the server and for one that looks for neighbours first."""
    srv_root = net.folder("srv")
    put(srv_root, "x.pak", content(3 * 4096 + 17, 14))
    failures = []
    for priority in (0, 3):
        server = net.server(srv_root, ["drift:always"], name="drift%d" % priority)
        agent = net.agent("a2", net.folder("d2-%d" % priority), program)
        agent.result(2)
        job = agent.request("x.pak", priority)
        # Until the job ends, or it is plain that it asks on and on.
        end = time.monotonic() + 60
        while job not in agent.results and len(server.events("request")) <= 2 and time.monotonic() < end:
            try:
                agent._expect("result ", 0.2)
            except AssertionError:
                pass
        requests = len(server.events("request"))
        got = agent.results.get(job)
        if got != 1 or requests != 2 or os.path.exists(agent.path("x.pak")) or server.events("data"):
            failures.append((priority, got, requests, server.events()))
        agent.quit()
        server.stop()
    assert not failures, json.dumps(failures, indent=1)


@scenario
def endlessterminate(net, program):
    """A job pausing between rounds of a broken file server ends with the agent, at once."""
    srv_root = net.folder("srv")
    put(srv_root, "x.pak", content(5000, 12))
    server = net.server(srv_root, ["badcrc32:always"])
    agent = net.agent("a2", net.folder("a2"), program, "--retry-ms", "600000", "--retry-max-ms", "600000")
    agent.result(2)
    job = agent.request("x.pak", 0)
    lumnet.wait_for(lambda: server.events("report") and server.events("finished"), 60, "a round with a wrong CRC")
    # Now in a pause of ten minutes: stopping the agent must not wait it out.
    agent.send("terminate")
    agent._expect("terminate ", 20)
    assert agent.results.get(job, 1) == 1, "ended as failed, if reported at all"
    assert len(server.events("request")) == 1
    agent.quit()


@scenario
def responder(net, program):
    a1dir = net.folder("a1")
    data = content(10_000, 11)
    put(a1dir, "ok.pak", data)
    put(a1dir, "sub\\inner.pak", b"inner")
    secret = put(net.tmp, "secret.txt", b"not for peers")
    os.symlink(secret, os.path.join(a1dir, "link_out"))
    os.symlink(os.path.join(a1dir, "ok.pak"), os.path.join(a1dir, "link_in"))
    server = net.server(net.folder("srv"))
    a1 = start_agent(net, "a1", program)
    cpu = a1.cpu_seconds()
    probe = subprocess.run(["ip", "netns", "exec", net.ns["a2"], lumnet.PYTHON, os.path.abspath(__file__), program,
                            "probe", ADDRESS["a1"]], capture_output=True, text=True, timeout=120)
    assert probe.returncode == 0, probe.stdout + probe.stderr
    got = json.loads(probe.stdout)
    crc = zlib.crc32(data) & 0xFFFFFFFF
    expected_whohas = {"ok.pak/90/1": True, "ok.pak/91/1": False, "ok.pak/90/7": True, "sub\\inner.pak/90/1": True,
                       "..\\secret.txt/90/1": False, "link_out/90/1": False, "sub/90/1": False, "missing.pak/90/1": False}
    assert got["whohas"] == expected_whohas, got["whohas"]
    refused = [0, 0]
    expected_start = {"ok.pak/90/1": [len(data), crc], "OK.PAK/0/0": [len(data), crc], "ok.pak/90/7": refused,
                      "ok.pak/91/1": refused, "link_in/90/1": [len(data), crc], "link_out/90/1": refused,
                      "..\\secret.txt/90/1": refused, "/etc/passwd/90/1": refused, "c:\\x/90/1": refused,
                      "*.pak/90/1": refused, "sub/90/1": refused, "missing.pak/90/1": refused}
    assert got["filestart"] == expected_start, got["filestart"]
    assert got["data0"] == data[:4096].hex()
    assert got["data_end"] == ""
    assert got["chunks"] == [[o, data[o:o + 4096].hex()] for o in [4096, 8192, 4096, 0, 4096, 100, 8192, 8192]]
    assert got["second_client_waits"] is True
    assert got["second_client_served_after"] is True
    assert got["whohas_while_serving"] is False
    assert got["served_after_query"] is True
    assert got["late_answer"] is False
    assert got["whohas_after_service"] is True
    # While one client is served and another waits in the backlog, the responder sleeps in
    # its wait instead of spinning on the waiting connection.
    assert a1.cpu_seconds() - cpu < 0.8, a1.cpu_seconds() - cpu
    a1.quit()
    del server


def probe(target):
    """The responder's client, run inside a2's namespace."""
    out = {"whohas": {}, "filestart": {}}
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("", P.DEF["FETCHER_UDP_PORT"]))
    udp.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    def ask(key, window=3.0):
        name, app, version = key.rsplit("/", 2)
        udp.sendto(P.frame(P.WHO_HAS, P.string(name) + P.u32(int(app), int(version))),
                   (P.DEF["MULTICAST_GROUP"], P.DEF["RESPONDER_UDP_PORT"]))
        # An answer ends the wait at once; a busy machine may be slow to give one, so only a
        # question that stays unanswered costs the whole window.
        end = time.monotonic() + window
        answered = False
        try:
            while not answered and time.monotonic() < end:
                udp.settimeout(max(0.01, end - time.monotonic()))
                data, (host, _) = udp.recvfrom(70000)
                parsed = P.parse_datagram(data)
                if parsed and parsed[0] == P.I_HAVE_IT and host == target and P.Reader(parsed[1]).string() == name:
                    answered = True
            # Whatever else comes for this question is not taken for an answer to the next.
            udp.settimeout(0.5)
            while answered:
                udp.recvfrom(70000)
        except socket.timeout:
            pass
        return answered

    for key in ["ok.pak/90/1", "ok.pak/91/1", "ok.pak/90/7", "sub\\inner.pak/90/1", "..\\secret.txt/90/1",
                "link_out/90/1", "sub/90/1", "missing.pak/90/1"]:
        out["whohas"][key] = ask(key)

    def connect():
        s = socket.create_connection((target, P.DEF["RESPONDER_TCP_PORT"]), timeout=30)
        return P.Stream(s)

    for key in ["ok.pak/90/1", "OK.PAK/0/0", "ok.pak/90/7", "ok.pak/91/1", "link_in/90/1", "link_out/90/1",
                "..\\secret.txt/90/1", "/etc/passwd/90/1", "c:\\x/90/1", "*.pak/90/1", "sub/90/1",
                "missing.pak/90/1"]:
        name, app, version = key.rsplit("/", 2)
        c = connect()
        c.send(P.REQUEST_FILE, P.string(name) + P.u32(int(app), int(version)))
        t, payload = c.recv()
        assert t == P.FILE_START, t
        r = P.Reader(payload)
        r.string()
        out["filestart"][key] = [r.u32(), r.u32()]
        c.send(P.CLOSE, P.u8(0))
        c.sock.close()

    c = connect()
    c.send(P.REQUEST_FILE, P.string("ok.pak") + P.u32(90, 1))
    _, payload = c.recv()
    r = P.Reader(payload)
    r.string()
    size = r.u32()
    c.send(P.DATA_REQUEST, P.u32(0))
    t, payload = c.recv()
    r = P.Reader(payload)
    assert t == P.FILE_DATA and r.u32() == 0
    out["data0"] = r.blob().hex()
    # In order, the short last chunk, back again, and an offset off the chunk grid: each answer
    # holds the bytes asked for, whatever the responder had readied for the next request.
    out["chunks"] = []
    for offset in [4096, 8192, 4096, 0, 4096, 100, 8192, 8192]:
        c.send(P.DATA_REQUEST, P.u32(offset))
        t, payload = c.recv()
        r = P.Reader(payload)
        assert t == P.FILE_DATA, t
        out["chunks"].append([r.u32(), r.blob().hex()])
    c.send(P.DATA_REQUEST, P.u32(size))
    t, payload = c.recv()
    r = P.Reader(payload)
    assert t == P.FILE_DATA and r.u32() == size
    out["data_end"] = r.blob().hex()
    # A query that comes while a client is served is read and dropped, also once the client
    # has asked for more (and the responder has woken up since); the service goes on.
    out["whohas_while_serving"] = ask("ok.pak/90/1", 1.0)
    c.send(P.DATA_REQUEST, P.u32(0))
    t, payload = c.recv()
    out["served_after_query"] = t == P.FILE_DATA and P.Reader(payload).u32() == 0
    udp.settimeout(0.5)
    try:
        udp.recvfrom(70000)
        out["late_answer"] = True
    except socket.timeout:
        out["late_answer"] = False
    # One client at a time: a second one waits in the backlog until the first is done.
    second = connect()
    second.send(P.REQUEST_FILE, P.string("ok.pak") + P.u32(90, 1))
    second.sock.settimeout(1.5)
    try:
        second.recv()
        out["second_client_waits"] = False
    except socket.timeout:
        out["second_client_waits"] = True
    c.send(P.FINISHED, P.u8(0))
    second.sock.settimeout(30)
    t, _ = second.recv()
    out["second_client_served_after"] = t == P.FILE_START
    # Once no client is served, queries are answered again.
    second.send(P.FINISHED, P.u8(0))
    second.sock.close()
    out["whohas_after_service"] = ask("ok.pak/90/1")
    print(json.dumps(out))


def main():
    program, name = sys.argv[1], sys.argv[2]
    if name == "probe":
        probe(sys.argv[3])
        return 0
    why = lumnet.why_not_runnable()
    if why:
        print("SKIPPED: " + why)
        return lumnet.SKIP
    with lumnet.Net() as net:
        started = time.monotonic()
        SCENARIOS[name](net, program)
        print("%s: ok (%.1f s)" % (name, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
