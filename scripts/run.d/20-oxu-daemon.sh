# Starts the exception and crash dump daemon oxu_oxd inside the device
# sandbox, waits until it reports "free", and shows the sockets it serves.
# With OXU_SERVE=1 (scripts/run --serve) it keeps serving until interrupted.
build=$PWD/build/host
sandbox=$build/platform/android/sandbox/device_sandbox
daemon=$build/android/oxu/oxu_oxd
[ -x "$sandbox" ] && [ -x "$daemon" ] || { echo "run: oxu_oxd or the sandbox is not built"; exit 1; }

inside=$(cat <<'SCRIPT'
daemon=$1; serve=$2
"$daemon" & pid=$!
tries=0
until [ "$(cat /dev/__properties__/vendor.debug.qrn.oxu.status64 2>/dev/null)" = free ]; do
  kill -0 "$pid" 2>/dev/null || { echo "run: oxu_oxd exited"; cat /dev/__log__/main.log; exit 1; }
  tries=$((tries + 1)); [ $tries -lt 100 ] || { echo "run: oxu_oxd never reported free"; exit 1; }
  sleep 0.1
done
echo "run: oxu_oxd (pid $pid) serves in the device sandbox:"
echo "       status vendor.debug.qrn.oxu.status64=$(cat /dev/__properties__/vendor.debug.qrn.oxu.status64)"
echo "       sockets: $(grep -o '@oxu:[^ ]*' /proc/net/unix | sort -u | tr '\n' ' ')"
"$daemon" --reinit; echo "       oxu_oxd --reinit through oxu:rttd_64: status $?"
if [ "$serve" = 1 ]; then
  echo "run: serving; press Ctrl-C to stop"; wait "$pid"
else
  kill "$pid"; wait "$pid" 2>/dev/null; true
fi
SCRIPT
)
OXD_NODE_ROOT=/dev/__nodes__ "$sandbox" --bind "$build" -- \
  /bin/sh -c "$inside" sh "$daemon" "${OXU_SERVE:-0}"
