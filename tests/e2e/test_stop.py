"""What stop leaves on the standard streams: the counts of repeated lines that
are still pending go out with stop itself, so a host that ends its process
right after stop loses none of them."""

import signal
import time

import grpc

from graph_calls import GraphController
from rpc import ViewerStream
from vorlo_server import MODULE_PORT, PYTHON, ServerProcess, child_env
from waiting import wait_until

# Ends the process at once after stop: nothing else gets a chance to write.
HOST = """
import os, signal, threading
import vorlo
server = vorlo.Server()
server.start()
stopping = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stopping.set())
stopping.wait()
server.stop()
os._exit(0)
"""


def summaries(stderr, kind):
    return [line for line in stderr.splitlines() if line.startswith(kind) and " repeated " in line]


def test_counts_still_pending_at_stop_are_written_before_the_process_ends(tmp_path):
    host = ServerProcess([PYTHON, "-c", HOST], str(tmp_path), MODULE_PORT, child_env())
    try:
        with grpc.insecure_channel(host.address) as channel:
            viewer = ViewerStream(channel)
            # Nothing is built on the input, so every captured block fails to go out.
            GraphController(channel, viewer.token).add_input()
            kind = "failed to send input samples of [INPUT,alsa,ALSA,default]: "
            wait_until(lambda: summaries(host.stderr(), kind), 10, "a count of repeated lines")
            before = summaries(host.stderr(), kind)
            # The next count is due a second after the last one; stop comes well before.
            time.sleep(0.3)
            host.process.send_signal(signal.SIGTERM)
            assert host.process.wait(timeout=10) == 0
            viewer.close()
    finally:
        host.close()

    after = summaries(host.stderr(), kind)
    assert after[:-1] == before
    count = int(after[-1].split(" repeated ")[1].split()[0])
    # About a third of a second of captured blocks.
    assert count >= 5, after[-1]
