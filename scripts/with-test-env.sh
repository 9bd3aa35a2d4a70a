#!/usr/bin/env bash
# Runs a command inside the environment the tests need, and tears it down after:
#   - an Xvfb display (DISPLAY), when none is set or JOTWICK_TEST_FRESH_X=1
#   - a private D-Bus session bus (DBUS_SESSION_BUS_ADDRESS)
#   - a local Magic Wormhole mailbox server on 127.0.0.1
#     (JOTWICK_TEST_MAILBOX_URL=ws://127.0.0.1:PORT/v1)
#   - a local transit relay on 127.0.0.1
#     (JOTWICK_TEST_TRANSIT_RELAY=tcp:127.0.0.1:PORT)
#   - the same mailbox server behind TLS, with a certificate for "localhost" from a
#     throw-away certificate authority
#     (JOTWICK_TEST_MAILBOX_WSS_URL=wss://localhost:PORT/v1; a client trusts
#     it with SSL_CERT_FILE=$JOTWICK_TEST_CA_FILE)
# Usage: scripts/with-test-env.sh COMMAND [ARGS...]
set -euo pipefail

work=$(mktemp -d /tmp/jotwick-testenv.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits (up to 10 s) until something listens on 127.0.0.1:$1.
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return
    sleep 0.05
  done
}

# Display. -noreset: a server that resets when its last client leaves
# drops the connections still being set up, so a program starting just then
# could not open the display.
if [ -z "${DISPLAY:-}" ] || [ "${JOTWICK_TEST_FRESH_X:-0}" = 1 ]; then
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { echo "with-test-env: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
fi

# Session bus.
dbus-daemon --session --fork --nopidfile --print-address=4 --print-pid=5 4>"$work/bus" 5>"$work/buspid"
pids+=("$(cat "$work/buspid")")
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")"

# Mailbox server.
port=$(free_port)
twist3 wormhole-mailbox --port="tcp:$port:interface=127.0.0.1" \
  --channel-db="$work/relay.sqlite" >"$work/mailbox.log" 2>&1 &
pids+=($!)
wait_port "$port"
export JOTWICK_TEST_MAILBOX_URL="ws://127.0.0.1:$port/v1"

# Transit relay.
relay_port=$(free_port)
twist3 transitrelay --port="tcp:$relay_port:interface=127.0.0.1" >"$work/transit.log" 2>&1 &
pids+=($!)
wait_port "$relay_port"
export JOTWICK_TEST_TRANSIT_RELAY="tcp:127.0.0.1:$relay_port"

# TLS in front of it. The certificate names only "localhost", so a client
# that connects by address must refuse it.
tls="$work/tls"
mkdir "$tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=jotwick-test-ca -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
  -days 2 -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
/usr/bin/python3 "$(dirname "$0")/../tests/wormhole/tls_proxy.py" "$tls/server.pem" \
  "$tls/server.key" "$port" "$tls/port" >"$work/tls-proxy.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$tls/port" ] && break; sleep 0.05; done
[ -s "$tls/port" ] || { echo "with-test-env: TLS proxy did not start" >&2; cat "$work/tls-proxy.log" >&2; exit 1; }
export JOTWICK_TEST_MAILBOX_WSS_URL="wss://localhost:$(cat "$tls/port")/v1"
export JOTWICK_TEST_CA_FILE="$tls/ca.pem"

set +e
"$@"
rc=$?
set -e
# A display that went away mid-run explains failures far from their cause.
if [ -n "${xvfb:-}" ] && ! kill -0 "$xvfb" 2>/dev/null; then
  echo "with-test-env: Xvfb ended during the run; its log:" >&2
  cat "$work/xvfb.log" >&2
elif [ -n "${xvfb:-}" ] && [ "$rc" != 0 ] && grep -qi "client" "$work/xvfb.log"; then
  echo "with-test-env: what Xvfb said about its clients:" >&2
  grep -i "client" "$work/xvfb.log" | tail -20 >&2
fi
exit $rc
