#!/usr/bin/env python3
"""Processor time of the messenger core while one of its hosts is stopped.

A core (pvcore_driver) serves two hosts (pvco_host, mode 1); one of them is stopped (SIGSTOP), so
every callback waits for it until the core gives up (5 s for the first, 500 ms for each after
that). The core raises a callback every second; the other host takes each one. Over the measured
span the core's processor time (user and system, all threads, from /proc/<pid>/stat) and its
context switches (voluntary and involuntary, summed over /proc/<pid>/task/*/status) are read
before and after; printed as percent of one core and switches per second (the running host's
as well).
Usage: stalled_host_cpu.py <bin dir> [seconds] [core program]
  core program: another pvcore_driver to measure (default <bin dir>/pvcore_driver)"""
import glob
import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "Messenger", "ClientDLL"))
import pvco_process_test as base  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(") ", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line (11 and 12 after the name).
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def switches(pid):
    total = 0
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def main(argv):
    base.BIN = os.path.abspath(argv[0])
    seconds = float(argv[1]) if len(argv) > 1 else 15.0
    program = os.path.abspath(argv[2]) if len(argv) > 2 else os.path.join(base.BIN, "pvcore_driver")
    t = base.PvcoTest()
    t.setUp()
    try:
        d = t.domain()
        core = base.Proc([program, d], t.dir)
        t.procs.append(core)
        pid = int(core.expect("READY").split()[1])
        t.cores.add(pid)
        running, stopped = t.host(1, d), t.host(1, d)
        os.kill(stopped.p.pid, signal.SIGSTOP)
        try:
            core.cmd("value 200 1000 0")
            time.sleep(1.0)
            host = running.p.pid
            cpu0, sw0, t0 = cpu_seconds(pid), switches(pid), time.monotonic()
            hcpu0, hsw0 = cpu_seconds(host), switches(host)
            raised = 1
            while time.monotonic() - t0 < seconds:
                core.cmd("value 200 %d 0" % (1000 + raised))
                raised += 1
                time.sleep(1.0)
            cpu1, sw1, t1 = cpu_seconds(pid), switches(pid), time.monotonic()
            hcpu1, hsw1 = cpu_seconds(host), switches(host)
        finally:
            os.kill(stopped.p.pid, signal.SIGCONT)
        span = t1 - t0
        print("core %s: %.1f s with one host stopped, %d callbacks raised, %d taken by the running host"
              % (program, span, raised, len(running.msgs(0))))
        print("processor: %.2f %% of one core" % (100.0 * (cpu1 - cpu0) / span))
        print("context switches: %.1f per second" % ((sw1 - sw0) / span))
        print("the running host beside it: %.2f %% of one core, %.1f context switches per second"
              % (100.0 * (hcpu1 - hcpu0) / span, (hsw1 - hsw0) / span))
    finally:
        t.tearDown()


if __name__ == "__main__":
    main(sys.argv[1:])
