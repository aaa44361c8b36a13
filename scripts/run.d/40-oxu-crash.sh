# Step 3: the dump daemon turns a real native crash into a package
# (oxu_oxd in the device sandbox). A small program crashes at a null address; it is
# held at its fatal signal as the kernel holds it during a core dump (the
# kernel's and the exception driver's part is played by oxu_held_victim),
# and the core forwarder announces it to the daemon. Shows the package's
# slot, its history line and its entries, which are checked with 7z under
# the archive password of the setting "ro.vendor.oxu.db_secret". The
# password comes from $QV_RUN_DIR/oxu/db_secret (made at random when
# missing, mode 0600) and is never printed or put on a command line.
# With QV_SERVE=1 the daemon keeps serving after the showing.
host=${QV_BUILD_HOST:-$PWD/build/host}
run=${QV_RUN_DIR:-$PWD/build/run}
sandbox=$host/platform/android/sandbox/device_sandbox
daemon=$host/android/oxu/oxu_oxd
testing=$host/android/oxu/testing
for program in "$sandbox" "$daemon" "$testing/oxu_held_victim" "$testing/oxu_core_forwarder" \
               "$testing/oxu_crashing_program" "$testing/oxu_package_plain"; do
  [ -x "$program" ] || { echo "run: $program is not built"; exit 1; }
done
mkdir -p "$run/oxu"
if [ ! -s "$run/oxu/db_secret" ]; then
  (umask 077 && head -c 18 /dev/urandom | base64 | tr -d '\n' > "$run/oxu/db_secret") || exit 1
fi
chmod 600 "$run/oxu/db_secret"
rm -rf "$run/oxu/device" "$run/oxu/device.tar"

inside=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/oxu-crash-inside.bash

box=(
  "$sandbox" --bind "$host" --bind "$inside" --bind "$testing/oxu_core_forwarder:/system/bin/oxu_core_forwarder"
  --prop ro.crypto.type=file --prop sys.boot_completed=1 --prop ro.vendor.oxu.basic=yes
  --prop persist.vendor.qrn.oxu.explevel=4 --prop ro.build.type=userdebug
  -- /bin/bash "$inside" "$testing" "$daemon" "${QV_SERVE:-0}"
)
if [ "${QV_SERVE:-0}" = 1 ]; then
  # Shown lines pass through until the daemon serves on; the sandbox then
  # stays up in a session of its own, which the runner ends.
  coproc BOX { OXD_NODE_ROOT=/dev/__nodes__ exec setsid "${box[@]}" \
                 7<"$run/oxu/db_secret" 9>"$run/oxu/device.tar" 2>&1; }
  echo "$BOX_PID" > "$run/oxu/serving.pid"
  serving=0
  while IFS= read -r line <&"${BOX[0]}"; do
    [ "$line" = @serving ] && { serving=1; break; }
    echo "$line"
  done
  [ $serving = 1 ] || exit 1
else
  OXD_NODE_ROOT=/dev/__nodes__ "${box[@]}" 7<"$run/oxu/db_secret" 9>"$run/oxu/device.tar" 2>&1 \
    || exit 1
fi
mkdir -p "$run/oxu/device" && tar -C "$run/oxu/device" -xf "$run/oxu/device.tar" && rm -f "$run/oxu/device.tar"
echo "run: the device's exception folder is copied to $run/oxu/device/oxu_exp"
echo "oxu/device/oxu_exp   the device's exception folder: package slots, db_history" >> "$run/summary.txt"
echo "oxu/db_secret        the archive password setting of the run (mode 0600)" >> "$run/summary.txt"
