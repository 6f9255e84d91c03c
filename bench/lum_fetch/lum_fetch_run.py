"""Runs one measurement of the download agent's neighbour fetch in network namespaces and
prints it as "key value" lines: a 64 MiB file fetched from a neighbour agent (the LAN set-up of
tests/agents/download/net; the whole fetch and its data phase alone), a plain TCP request/response ping-pong of the same sizes between
the same two namespaces, and curl fetching the file from nginx in the neighbour's namespace.

    lum_fetch_run.py HOST_PROGRAM PINGPONG_PROGRAM [SIZE_MIB]

With LUM_FETCH_PERF=DIR, `perf record -g` follows each agent during the measured round and the
ping-pong's two ends, writing DIR/fetcher.data, neighbour.data, pp_ask.data and pp_serve.data.
"""
import os
import shutil
import signal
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
        argv = ["perf", "record", "-q", "-g", "-p", str(pid), "-o", os.path.join(folder, name + ".data")]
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


def main():
    host, pingpong = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    why = lumnet.why_not_runnable()
    if why:
        print("skip " + why)
        return 0
    size = mib << 20
    out = {"size": size}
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
        # The neighbour computes a file's CRC-32 once; a first small fetch would not warm it,
        # so the first round is a warm-up and the second is measured.
        for round_ in ("warm", "measured"):
            target = os.path.join(a2dir, "big.pak")
            if os.path.exists(target):
                os.remove(target)
            perf = [perf_start(a2.proc.pid, "fetcher"), perf_start(a1.proc.pid, "neighbour")] \
                if round_ == "measured" else []
            cpu1, cpu2 = cpu_seconds(a1.proc.pid), cpu_seconds(a2.proc.pid)
            t0 = time.monotonic()
            job = a2.request("big.pak", 1)
            assert a2.result(job, 600) == 0
            wall = time.monotonic() - t0
            perf_stop(perf)
            out[round_ + "_wall"] = wall
            out[round_ + "_data"] = data_phase(target)
            out[round_ + "_cpu_fetcher"] = cpu_seconds(a2.proc.pid) - cpu2
            out[round_ + "_cpu_neighbour"] = cpu_seconds(a1.proc.pid) - cpu1
        assert os.path.getsize(os.path.join(a2dir, "big.pak")) == size
        out["answer_window"] = 0.1
        a1.quit()
        a2.quit()

        # The protocol's limit: one 10-byte request, one 4110-byte answer, per 4096 bytes.
        server = net.spawn("a1", [pingpong, "--serve", lumnet.LAN["a1"], "39001"], a1dir, stdout=subprocess.PIPE,
                           text=True)
        assert server.stdout.readline().strip() == "listening"
        ask = ["ip", "netns", "exec", net.ns["a2"], pingpong, "--ask", lumnet.LAN["a1"], "39001", str(size // CHUNK)]
        if os.environ.get("LUM_FETCH_PERF"):
            folder = os.environ["LUM_FETCH_PERF"]
            perf = [perf_start(server.pid, "pp_serve")]
            ask = ["perf", "record", "-q", "-g", "-o", os.path.join(folder, "pp_ask.data"), "--"] + ask
        else:
            perf = []
        client = subprocess.run(ask, capture_output=True, text=True, timeout=600)
        perf_stop(perf)
        assert client.returncode == 0, client.stderr
        out["pingpong"] = float(client.stdout.split()[0])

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
    for k, v in out.items():
        print(k, v)
    return 0


if __name__ == "__main__":
    sys.exit(main())
