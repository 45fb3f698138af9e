#!/usr/bin/env python3
"""Figures of the window's auto-upgrade, measured on loopback with the built programs.

  bench/window_upgrade_figures.py [BUILD_BIN]      (default: build/bin)

1. The whole upgrade: a node made with qelvaro-node (keys, user, publish, serve) offers a newer
   signed build under the window's file name; the window starts offscreen and upgrades itself.
   Printed: the time from starting the window to the new build's first line (five runs; the
   window waits one second after it comes up before it checks).
2. The processor while the node stalls: the node's address accepts connections and never answers;
   the window's CPU time over 15 s, beside the same window with no node set (the yardstick).
"""
import os, re, shutil, socket, subprocess, sys, tempfile, threading, time

BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else 'build/bin')
NODE = os.path.join(BIN, 'qelvaro-node')
WINDOW = os.path.join(BIN, 'qelvaro')
SUCCESSOR = os.path.join(BIN, 'upgrade_probe_successor')
WORK = tempfile.mkdtemp(prefix='qelvaro-upgrade-figures-')
RUNTIME = os.path.join(WORK, 'runtime')
os.makedirs(RUNTIME, mode=0o700)


def node_tool(*args, stdin=None):
    return subprocess.run([NODE, *args], cwd=WORK, input=stdin, capture_output=True, text=True, check=True).stdout


def install(name, settings):
    app = tempfile.mkdtemp(dir=WORK, prefix='app-')
    shutil.copy(WINDOW, os.path.join(app, 'qelvaro'))
    path = os.path.join(app, 'ConSetIni.DLL')
    with open(path, 'w') as f:
        f.write('[UPGRADE]\n' + ''.join(f'{k}={v}\n' for k, v in settings.items()))
    os.chmod(path, 0o600)
    env = dict(os.environ, QT_QPA_PLATFORM='offscreen', XDG_RUNTIME_DIR=RUNTIME,
               XDG_CACHE_HOME=os.path.join(app, 'cache'), XDG_DATA_HOME=os.path.join(app, 'data'))
    return [os.path.join(app, 'qelvaro'), '--config', path], env


def whole_upgrade():
    os.makedirs(os.path.join(WORK, 'keys'))
    node_tool('keygen', '--out', 'keys')
    node_tool('transferkey', '--out', 'keys/transfer.key')
    password = 'figures-' + os.urandom(6).hex()
    node_tool('adduser', 'admin', '--users', 'users.txt', stdin=password + '\n')
    os.makedirs(os.path.join(WORK, 'served'))
    version = re.search(rb'QELVARO-FILE-VERSION:([0-9.]+)\0', open(SUCCESSOR, 'rb').read()).group(1).decode()
    node_tool('publish', SUCCESSOR, '--version', version, '--key', 'keys/publisher.key', '--folder', 'served',
              '--name', 'upgradefiles\\qelvaro')
    serve = subprocess.Popen([NODE, 'serve', '--folder', 'served', '--users', 'users.txt', '--transfer-key-file',
                              'keys/transfer.key', '--node-key', 'state/node.key', '--address', '127.0.0.1',
                              '--addressing-port', '0', '--task-port', '0', '--message-port', '0'],
                             cwd=WORK, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = []
    while not (lines and lines[-1].startswith('READY')):
        lines.append(serve.stdout.readline())
    node_key = next(l for l in lines if l.startswith('NODEKEY=')).strip().split('=', 1)[1]
    port = re.search(r'addressing=(\d+)', lines[-1]).group(1)
    read = lambda p: open(os.path.join(WORK, p)).read().strip()
    settings = dict(NODE='127.0.0.1', ADDRPORT=port, TASKPORT=0, MSGPORT=0, USERID='admin', PASSWORD=password,
                    TRANSFERKEY=read('keys/transfer.key'), PUBLISHERKEY=read('keys/publisher.pub'), NODEKEY=node_key)
    times = []
    try:
        for run in range(5):
            argv, env = install('qelvaro', settings)
            started = time.monotonic()
            window = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            first = window.stdout.readline().strip()
            times.append(time.monotonic() - started)
            last = window.stdout.read().strip().splitlines()[-1:]
            window.wait()
            print(f'  run {run}: {times[-1]:.2f} s to "{first}", then {last}')
    finally:
        serve.terminate()
        serve.wait()
    print(f'whole upgrade, window start to new build running: median {sorted(times)[2]:.2f} s '
          f'(min {min(times):.2f}, max {max(times):.2f}; includes the 1 s check delay; {os.path.getsize(SUCCESSOR)} bytes)')


def cpu_seconds(pid):
    fields = open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def cpu_share(settings, seconds=15):
    argv, env = install('qelvaro', settings)
    window = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3)
    before, started = cpu_seconds(window.pid), time.monotonic()
    time.sleep(seconds)
    share = 100 * (cpu_seconds(window.pid) - before) / (time.monotonic() - started)
    window.kill()
    window.wait()
    return share


def stalled_node():
    silent = socket.socket()
    silent.bind(('127.0.0.1', 0))
    silent.listen(16)
    held = []
    threading.Thread(target=lambda: [held.append(silent.accept()) for _ in iter(int, 1)], daemon=True).start()
    port = silent.getsockname()[1]
    stalled = cpu_share(dict(NODE='127.0.0.1', ADDRPORT=port, TASKPORT=port, MSGPORT=port, PASSWORD='x',
                             TRANSFERKEY='a-transfer-key-of-enough-length', NODEKEY='0' * 64))
    idle = cpu_share({})
    print(f'processor while the node stalls: {stalled:.2f} % of a core over 15 s '
          f'(the idle window, no node set: {idle:.2f} %; connections the silent node accepted: {len(held)})')


try:
    whole_upgrade()
    stalled_node()
finally:
    shutil.rmtree(WORK, ignore_errors=True)
