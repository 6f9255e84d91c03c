"""Runs lum_host in a scratch installation folder with no file server reachable: the library
must load, take the requests, report every job failed and stop.
The only server address given is 127.0.0.1 (nothing is sent anywhere else)."""
import os
import subprocess
import sys
import tempfile

host, lib = sys.argv[1], sys.argv[2]

# The agent joins its multicast group on loopback only: nothing leaves the machine.
env = dict(os.environ, LUM_MULTICAST_INTERFACE="127.0.0.1")

with tempfile.TemporaryDirectory() as install:
    files = ["map01.pak", "data\\sound.pak", "..\\outside.pak"]
    run = subprocess.run([host, "--lib", lib, "--dir", install, "--server", "127.0.0.1", "--wait-ms", "60000", "--check-exports"] + files,
                         capture_output=True, text=True, timeout=120, env=env)
    print(run.stdout)
    print(run.stderr, file=sys.stderr)
    assert run.returncode == 0, "host exit status %d" % run.returncode
    lines = run.stdout.splitlines()
    requests = [l.split() for l in lines if l.startswith("request ")]
    ids = {int(r[1]): r[2] for r in requests}
    assert "exports ok" in lines, lines
    # The export checks took ids 2 and 3, the list file 4, the two safe names 5 and 6; the
    # unsafe one was refused.
    assert ids == {5: "map01.pak", 6: "data\\sound.pak", 0: "..\\outside.pak"}, ids
    results = {int(l.split()[1]): int(l.split()[2]) for l in lines if l.startswith("result ")}
    assert results.get(5) == 1 and results.get(6) == 1, results
    assert all(r == 1 for r in results.values()), results
    assert lines[-1] == "done", lines
    assert not os.path.exists(os.path.join(install, "outside.pak"))
    assert not os.path.exists(os.path.join(os.path.dirname(install), "outside.pak"))
print("ok")
