"""A sweep on a real Slurm: a one-node cluster on this machine (munged, slurmctld and slurmd of Debian's munge and
slurm-wlm, started here on free ports with a configuration in a temporary folder, and stopped at the end) runs the
grid of docs/sweeps.md as a job array with the commands that document gives, taken from it so that it cannot drift;
the merged summary must equal the one-process sweep's."""

import os
import pathlib
import re
import shutil
import socket
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXE = pathlib.Path(os.environ.get("WEDGEOPT_EXE", ROOT / "build" / "wedgeopt"))
GUIDE = ROOT / "docs" / "sweeps.md"
PROGRAMS = ["munged", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo", "scancel"]
# Bounds of the waits: daemons answer in about a second, the three rows and the merge take some seconds.
START_SECONDS = 30
JOBS_SECONDS = 120


def unavailable(reason):
    """Skips, but never under CI=true as root, where this test must run."""
    if os.environ.get("CI") == "true" and os.geteuid() == 0:
        pytest.fail(reason + " (CI=true as root: the Slurm test must run)")
    pytest.skip(reason)


def guide_blocks():
    """The grid, the batch script and the submit commands of docs/sweeps.md."""
    text = GUIDE.read_text()
    grid = re.search(r"```csv\n(.*?)```", text, re.S).group(1)
    section = text[text.index("## Slurm job array"):]
    script, commands = re.findall(r"```sh\n(.*?)```", section, re.S)[:2]
    assert script.startswith("#!/bin/bash\n") and "sbatch" in commands
    return grid, script, commands


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


def wait_for(what, condition, seconds, logs):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"{what} within {seconds} s\n" + "\n".join(
                f"--- {log}\n{log.read_text()[-3000:]}" for log in logs if log.exists()))
        time.sleep(0.2)


@pytest.fixture
def cluster(tmp_path):
    """Environment of a running one-node Slurm; every daemon stopped afterwards."""
    if os.geteuid() != 0:
        pytest.skip("starting munged, slurmctld and slurmd needs root")
    missing = [p for p in PROGRAMS if shutil.which(p, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin") is None]
    if missing:
        unavailable("missing " + ", ".join(missing) + " (Debian slurm-wlm and munge; tools/setup installs them)")
    if not EXE.exists():
        unavailable(f"the command-line program {EXE} is not built")

    home = tmp_path / "slurm"
    for folder in ("munge", "state", "spool"):
        (home / folder).mkdir(parents=True)
    key = home / "munge" / "munge.key"
    key.write_bytes(os.urandom(1024))
    key.chmod(0o400)
    (home / "munge").chmod(0o711)
    sock = home / "munge" / "socket"
    host = socket.gethostname().split(".")[0]
    controller_port, node_port = free_ports(2)
    conf = home / "slurm.conf"
    conf.write_text(f"""ClusterName=wedgeopttest
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={controller_port}
SlurmdPort={node_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket={sock}
CredType=cred/munge
StateSaveLocation={home}/state
SlurmdSpoolDir={home}/spool
SlurmctldPidFile={home}/slurmctld.pid
SlurmdPidFile={home}/slurmd.pid
SlurmctldLogFile={home}/slurmctld.log
SlurmdLogFile={home}/slurmd.log
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=1
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
NodeName={host} NodeAddr=127.0.0.1 CPUs={os.cpu_count()} State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
""")
    env = dict(os.environ, SLURM_CONF=str(conf), PATH=f"{EXE.parent}:{os.environ.get('PATH', '')}:/usr/sbin:/sbin")
    env.pop("SLURM_JOB_ID", None)
    logs = [home / name for name in ("munged.out", "slurmctld.out", "slurmd.out")]
    daemons = []

    def start(args, log):
        with open(log, "w") as out:
            daemons.append(subprocess.Popen(args, cwd=home, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT))

    def answers(args):
        done = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        return done.returncode == 0 and done.stdout

    try:
        # munged refuses root without --force; the socket's folder is private, which only root's clients need.
        start(["munged", "--foreground", "--force", f"--key-file={key}", f"--socket={sock}",
               f"--pid-file={home}/munge/munged.pid", f"--log-file={home}/munge/munged.log",
               f"--seed-file={home}/munge/munged.seed"], logs[0])
        wait_for("munged did not answer", lambda: answers(["munge", "-S", str(sock), "-n"]), START_SECONDS, logs)
        start(["slurmctld", "-D", "-f", str(conf)], logs[1])
        start(["slurmd", "-D", "-f", str(conf)], logs[2])
        wait_for("the node did not become idle", lambda: (answers(["sinfo", "-h", "-o", "%t"]) or "").strip() == "idle",
                 START_SECONDS, logs)
        yield env, logs
    finally:
        if len(daemons) > 1:
            subprocess.run(["scancel", "--quiet", "--full", "--partition=test"], env=env,
                           stdin=subprocess.DEVNULL, capture_output=True)
        for daemon in reversed(daemons):
            daemon.terminate()
            try:
                daemon.wait(timeout=15)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()


def summary_without_wall_time(path):
    """The summary's rows less their last field, the wall time."""
    return [line.rsplit(",", 1)[0] for line in path.read_text().splitlines()]


def test_job_array_of_the_guide_gives_the_one_process_summary(cluster, tmp_path):
    env, logs = cluster
    grid, script, commands = guide_blocks()
    work = tmp_path / "cluster"
    work.mkdir()
    (work / "quads.csv").write_text(grid)
    (work / "quads.sbatch").write_text(script)
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", commands], cwd=work, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr

    def queue_empty():
        q = subprocess.run(["squeue", "-h"], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        return q.returncode == 0 and q.stdout.strip() == ""
    wait_for("the array and the merge did not end", queue_empty, JOBS_SECONDS, logs)

    rows = int(subprocess.run([str(EXE), "sweep", "count", "quads.csv"], cwd=work, capture_output=True, text=True,
                              check=True).stdout)
    assert rows == 3
    # Each row ran as its own array task, and the merge as the dependent job.
    for k in range(1, rows + 1):
        assert f"Row {k} of {rows}:" in (work / "logs" / f"quads_{k}.out").read_text()
    merge_logs = [p.read_text() for p in work.glob("slurm-*.out")]
    assert any(f"Merged {rows} rows into quads_summary.csv" in text for text in merge_logs), merge_logs

    alone = tmp_path / "alone"
    alone.mkdir()
    (alone / "quads.csv").write_text(grid)
    subprocess.run([str(EXE), "sweep", "quads.csv", "jobs=2"], cwd=alone, stdin=subprocess.DEVNULL,
                   capture_output=True, check=True, timeout=300)
    merged = summary_without_wall_time(work / "quads_summary.csv")
    assert len(merged) == rows + 1
    assert merged == summary_without_wall_time(alone / "quads_summary.csv")
