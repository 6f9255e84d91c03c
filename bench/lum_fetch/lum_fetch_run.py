"""Runs one measurement of the download agent's neighbour fetch in network namespaces and
prints it as "key value" lines: a 64 MiB file fetched from a neighbour agent (the LAN set-up of
tests/agents/download/net; the whole fetch and its data phase alone), a plain TCP request/response ping-pong of the same sizes between
the same two namespaces, and curl fetching the file from nginx in the neighbour's namespace.

    lum_fetch_run.py HOST_PROGRAM PINGPONG_PROGRAM [SIZE_MIB] [--runs N]

After a warm-up fetch, N rounds (default 1) of one fetch and one ping-pong each; with N > 1 a
"round" line per round. ratio = ping-pong / (whole fetch - answer window), data_ratio =
ping-pong / data phase; ratio_median and data_ratio_median are taken over the rounds, and the
measured_* keys are those of the round with the median ratio; ratio_best and data_ratio_best
set the fastest fetch against the fastest ping-pong (the least disturbed on a busy machine).

With LUM_FETCH_PERF=DIR, `perf record -g` (or the options in LUM_FETCH_PERF_ARGS) follows each agent during the measured round and the
ping-pong's two ends, writing DIR/fetcher.data, neighbour.data, pp_ask.data and pp_serve.data.
With LUM_FETCH_SPLIT=CPUS:CPUS (taskset lists) the neighbour's end and the fetcher's end run on
separate cores, as on two machines.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "agents", "download", "net"))
import lumnet  # noqa: E402

CHUNK = 4096
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def data_phase(path):
    """Seconds from the first DataRequest to the last chunk written: the temporary file is
    created just before the first request and written for the last time when the last chunk
    is in; the move keeps both times (birth and modification, file system clock)."""
    r = subprocess.run(["stat", "-c", "%.9W %.9Y", path], capture_output=True, text=True, check=True)
    born, written = (float(v) for v in r.stdout.split())
    return written - born if born > 0 else -1.0


def perf_start(pid, name):
    """perf record following one process (None without LUM_FETCH_PERF)."""
    folder = os.environ.get("LUM_FETCH_PERF")
    if not folder:
        return None
    os.makedirs(folder, exist_ok=True)
    if os.environ.get("LUM_FETCH_STRACE"):
        argv = ["strace", "-c", "-f", "-p", str(pid), "-o", os.path.join(folder, name + ".strace")]
    else:
        argv = ["perf", "record", "-q"] + os.environ.get("LUM_FETCH_PERF_ARGS", "-g").split() + \
               ["-p", str(pid), "-o", os.path.join(folder, name + ".data")]
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # perf attaches before the measured work starts
    return p


def perf_stop(procs):
    for p in procs:
        if p:
            p.send_signal(signal.SIGINT)
    for p in procs:
        if p:
            p.wait(60)


def fetch(a2, a2dir, a1, measured):
    """One fetch of big.pak by a2 from its neighbour a1: wall and data seconds, CPU of both."""
    target = os.path.join(a2dir, "big.pak")
    if os.path.exists(target):
        os.remove(target)
    perf = [perf_start(a2.proc.pid, "fetcher"), perf_start(a1.proc.pid, "neighbour")] if measured else []
    cpu1, cpu2 = cpu_seconds(a1.proc.pid), cpu_seconds(a2.proc.pid)
    t0 = time.monotonic()
    job = a2.request("big.pak", 1)
    assert a2.result(job, 600) == 0
    wall = time.monotonic() - t0
    perf_stop(perf)
    return {"wall": wall, "data": data_phase(target), "cpu_fetcher": cpu_seconds(a2.proc.pid) - cpu2,
            "cpu_neighbour": cpu_seconds(a1.proc.pid) - cpu1}


def ping_pong(net, pingpong, a1dir, count, port, profile):
    """Seconds of `count` request/answer rounds of the protocol's sizes between a2 and a1."""
    server = net.spawn("a1", [pingpong, "--serve", lumnet.LAN["a1"], str(port)], a1dir, stdout=subprocess.PIPE,
                       text=True)
    assert server.stdout.readline().strip() == "listening"
    ask = ["ip", "netns", "exec", net.ns["a2"], pingpong, "--ask", lumnet.LAN["a1"], str(port), str(count)]
    split = os.environ.get("LUM_FETCH_SPLIT")
    if split:
        subprocess.run(["taskset", "-a", "-p", "-c", split.split(":")[0], str(server.pid)], check=True,
                       stdout=subprocess.DEVNULL)
        ask = ["taskset", "-c", split.split(":")[1]] + ask
    perf = []
    if profile and os.environ.get("LUM_FETCH_PERF"):
        perf = [perf_start(server.pid, "pp_serve")]
        ask = ["perf", "record", "-q"] + os.environ.get("LUM_FETCH_PERF_ARGS", "-g").split() + ["-o", os.path.join(os.environ["LUM_FETCH_PERF"], "pp_ask.data"),
               "--"] + ask
    client = subprocess.run(ask, capture_output=True, text=True, timeout=600)
    perf_stop(perf)
    assert client.returncode == 0, client.stderr
    server.wait(30)
    return float(client.stdout.split()[0])


def main():
    args = sys.argv[1:]
    runs = 1
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    host, pingpong = os.path.abspath(args[0]), os.path.abspath(args[1])
    mib = int(args[2]) if len(args) > 2 else 64
    why = lumnet.why_not_runnable()
    if why:
        print("skip " + why)
        return 0
    size = mib << 20
    out = {"size": size}
    rounds = []
    with lumnet.Net() as net:
        a1dir, a2dir = net.folder("a1"), net.folder("a2")
        with open(os.path.join(a1dir, "big.pak"), "wb") as f:
            f.write(os.urandom(size))
        shutil.copy(os.path.join(a1dir, "big.pak"), os.path.join(net.folder("srv"), "big.pak"))
        net.server(net.folder("srv"))
        # Priority 0 never asks neighbours; priority 1 with priority 0's pause (none) does.
        a1 = net.agent("a1", a1dir, host, "--answer-ms", "100")
        a2 = net.agent("a2", a2dir, host, "--answer-ms", "100", "--delay-ms", "1=0")
        a1.result(2)
        a2.result(2)
        split = os.environ.get("LUM_FETCH_SPLIT")
        if split:
            # "CPUS_NEIGHBOUR:CPUS_FETCHER": each end on its own cores, as on two machines.
            cpus = split.split(":")
            subprocess.run(["taskset", "-a", "-p", "-c", cpus[0], str(a1.proc.pid)], check=True,
                           stdout=subprocess.DEVNULL)
            subprocess.run(["taskset", "-a", "-p", "-c", cpus[1], str(a2.proc.pid)], check=True,
                           stdout=subprocess.DEVNULL)
        # The neighbour computes a file's CRC-32 once; a first small fetch would not warm it,
        # so the first round is a warm-up and the next ones are measured. Each measured fetch is
        # paired with its own ping-pong, so that both see about the same load.
        for k, v in fetch(a2, a2dir, a1, False).items():
            out["warm_" + k] = v
        for r in range(runs):
            # Every other round the ping-pong goes first: neither is always the one after.
            if r % 2:
                pp = ping_pong(net, pingpong, a1dir, size // CHUNK, 39001 + r, False)
                f = fetch(a2, a2dir, a1, False)
            else:
                f = fetch(a2, a2dir, a1, r == 0)
                pp = ping_pong(net, pingpong, a1dir, size // CHUNK, 39001 + r, r == 0)
            f["pingpong"] = pp
            rounds.append(f)
        assert os.path.getsize(os.path.join(a2dir, "big.pak")) == size
        a1.quit()
        a2.quit()

        conf = os.path.join(net.tmp, "nginx.conf")
        with open(conf, "w") as f:
            f.write("daemon off; master_process off; pid %s/nginx.pid; error_log %s/nginx.err;\n"
                    "events {}\nhttp { access_log off; sendfile on; client_body_temp_path %s;\n"
                    "  proxy_temp_path %s; fastcgi_temp_path %s; uwsgi_temp_path %s; scgi_temp_path %s;\n"
                    "  server { listen %s:8080; root %s; } }\n"
                    % ((net.tmp,) * 7 + (lumnet.LAN["a1"], a1dir)))
        if shutil.which("nginx") and shutil.which("curl"):
            # One process (no master): killing it leaves no worker behind holding our pipes.
            net.spawn("a1", ["nginx", "-c", conf], a1dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            curl = subprocess.run(["ip", "netns", "exec", net.ns["a2"], "curl", "-s", "-o", "/dev/null", "-w",
                                   "%{time_total} %{size_download}", "http://%s:8080/big.pak" % lumnet.LAN["a1"]],
                                  capture_output=True, text=True, timeout=600)
            t, n = curl.stdout.split()
            if int(n) == size:
                out["curl"] = float(t)
    answer_window = 0.1
    for f in rounds:
        # The whole fetch less the neighbours' answer window, which is configured waiting.
        f["ratio"] = f["pingpong"] / (f["wall"] - answer_window)
        f["data_ratio"] = f["pingpong"] / f["data"] if f["data"] > 0 else -1.0
    # Single keys: the round with the median ratio (the only one with --runs 1).
    mid = sorted(rounds, key=lambda f: f["ratio"])[len(rounds) // 2]
    for k in ("wall", "data", "cpu_fetcher", "cpu_neighbour"):
        out["measured_" + k] = mid[k]
    out["answer_window"] = answer_window
    out["pingpong"] = mid["pingpong"]
    if runs > 1:
        for i, f in enumerate(rounds):
            print("round %d wall %.3f data %.3f pingpong %.3f ratio %.3f data_ratio %.3f cpu %.2f %.2f"
                  % (i, f["wall"], f["data"], f["pingpong"], f["ratio"], f["data_ratio"], f["cpu_fetcher"],
                     f["cpu_neighbour"]))
        out["runs"] = runs
    # The least disturbed of each on a busy machine: the fastest fetch against the fastest ping-pong.
    out["ratio_best"] = min(f["pingpong"] for f in rounds) / (min(f["wall"] for f in rounds) - answer_window)
    out["data_ratio_best"] = min(f["pingpong"] for f in rounds) / min(f["data"] for f in rounds)
    out["ratio_median"] = statistics.median(f["ratio"] for f in rounds)
    out["data_ratio_median"] = statistics.median(f["data_ratio"] for f in rounds)
    for k, v in out.items():
        print(k, v)
    return 0


if __name__ == "__main__":
    sys.exit(main())
