"""The client's download-agent driver with the real libLUM.so against the fake file server, on
the namespaced LAN of the download agent's own tests: packs are fetched as containers, unpacked
into place and reported; a damaged container on disk is replaced; a pack that no server has is
reported as not obtained; a pack already in place is answered without the agent.

Usage: lum_driver_netns_test.py HOST_PROGRAM"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "agents", "download", "net"))
import lumnet  # noqa: E402
from lumnet import LAN  # noqa: E402

PYTHON = os.environ.get("VY_PYTHON", sys.executable)
CONTAINERS = os.path.join(HERE, "containers.py")


def containers(cwd, *args):
    subprocess.run([PYTHON, CONTAINERS] + [str(a) for a in args], cwd=cwd, check=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run_host(net, program, install, config, packs):
    env = dict(os.environ, XDG_CONFIG_HOME=config)
    p = net.spawn("a2", [program, "--server", LAN["srv"], "--wait-ms", "120000"] + packs, install,
                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    out, err = p.communicate(timeout=180)
    assert p.returncode == 0, (p.returncode, out, err)
    results = {}
    for line in out.splitlines():
        if line.startswith("result "):
            _, name, ready = line.split(" ")
            results[name] = int(ready)
    return results


def requested(server):
    return [e["name"] for e in server.events("request")]


def scenario(net, program):
    srv = net.folder("srv")
    containers(srv, "good", "Shop\\ball_0001_a_1", 2000, 250000, 1)
    containers(srv, "good", "Map\\m2", 700, 90000, 2)
    server = net.server(srv)
    install = net.folder("a2")
    config = tempfile.mkdtemp(prefix="lumdriver-config-", dir=net.tmp)
    # A damaged container of m2 and a stale index: both go, and m2 is fetched.
    containers(install, "damaged", "badzlib", "Map\\m2")
    with open(os.path.join(install, "Map", "m2.idx"), "wb") as f:
        f.write(b"stale")

    results = run_host(net, program, install, config, ["Shop\\ball_0001_a_1", "Map\\m2", "Shop\\missing_0009"])
    assert results == {"Shop\\ball_0001_a_1": 1, "Map\\m2": 1, "Shop\\missing_0009": 0}, results
    for name in ("Shop/ball_0001_a_1", "Map/m2"):
        for ext in (".idx", ".idd"):
            assert read(os.path.join(install, name + ext)) == read(os.path.join(srv, "orig", name + ext)), name + ext
        assert read(os.path.join(install, name + ".pak")) == read(os.path.join(srv, name + ".pak"))
    asked = requested(server)
    assert any(n.lower() == "shop\\ball_0001_a_1.pak" for n in asked), asked
    assert any(n.lower() == "map\\m2.pak" for n in asked), asked

    # A second run: the pack is in place, so the driver answers without asking anyone.
    before = len(requested(server))
    results = run_host(net, program, install, config, ["shop\\BALL_0001_A_1"])
    assert results == {"shop\\BALL_0001_A_1": 1}, results
    assert len(requested(server)) == before, requested(server)[before:]


def main():
    program = sys.argv[1]
    why = lumnet.why_not_runnable()
    if why:
        print("SKIPPED: " + why)
        return lumnet.SKIP
    with lumnet.Net() as net:
        scenario(net, program)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
