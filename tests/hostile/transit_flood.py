# Connections to a listening socket on 127.0.0.1 from a process of their own,
# for the hostile transit tests. Bounded in count and time; stops by itself.
#   transit_flood.py idle PORT COUNT SECONDS  opens COUNT connections, says
#                                             "ready" on stderr, holds them SECONDS
#   transit_flood.py churn PORT SECONDS       connects and closes at once, again
#                                             and again, for SECONDS; says how often
import resource
import socket
import sys
import time

mode, port = sys.argv[1], int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))


def connect():
    s = socket.socket()
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        pass
    return s


if mode == "idle":
    count, seconds = int(sys.argv[3]), float(sys.argv[4])
    held = [connect() for _ in range(count)]
    print("ready", len(held), file=sys.stderr, flush=True)
    time.sleep(seconds)
else:
    seconds, n = float(sys.argv[3]), 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        connect().close()
        n += 1
    print("churned", n, file=sys.stderr, flush=True)
