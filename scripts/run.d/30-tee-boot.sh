# Boots the TEE of the armhf tree under qemu-arm with the init
# configuration tee.cfg: the secure monitor and normal-world driver
# simulators, the key server, the gate and its two start-up phases. Shows
# the phases and the monitor calls the gate made, then stops the TEE.
bin=$PWD/build/armhf
launch=$bin/platform/l4re/l4re_launch
[ -x "$launch" ] && [ -x "$bin/l4/pkg/qVgate/server/src/qVgate" ] || { echo "run: the TEE is not built"; exit 1; }
work=$(mktemp -d /tmp/qv_tee_XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/nw/mnt/vendor/persist" "$work/nw/data/vendor/vsk"
# The security manager reads its certificate modules from rom/ there.
ln -s "$bin/rom" "$work/rom"
sed -e "s|@BIN@|$bin|g" -e "s|@NW@|$work/nw|g" -e "s|@RECORD@|$work/monitor.record|g" \
  -e "s|@SST_TABLE@|$PWD/scripts/run.d/sst_partition.tbl|g" \
  scripts/run.d/tee.cfg > "$work/tee.cfg"

# The launcher leads a process group of its own: stopping the group stops
# every task it started.
(cd "$work" && L4RE_EXEC_WRAPPER="qemu-arm -L /" exec setsid qemu-arm -L / "$launch" tee.cfg \
  > "$work/launch.out" 2>&1) &
leader=$!
tries=0
until grep -q 'end marker 0x55aa' "$work/launch.out" 2>/dev/null; do
  if ! kill -0 "$leader" 2>/dev/null || grep -q 'start-up failed' "$work/launch.out"; then
    echo "run: the TEE did not start:"; cat "$work/launch.out"; exit 1
  fi
  tries=$((tries + 1)); [ $tries -lt 600 ] || { echo "run: the TEE did not finish its start-up in 120 s"; break; }
  sleep 0.2
done
pgid=$(ps -o pgid= -p "$leader" 2>/dev/null | tr -d ' ')
grep -E '^init: | stand-in: |start core (service|tee)|start sst server loop' "$work/launch.out" | sed 's/^/       /'

name_of() {
  case "$1" in
    0x33000000) echo SMC_NQ_YIELD ;; 0x33000002) echo SMC_NQ_NOTIFY ;;
    0x33000008) echo SMC_NQ_GET_QUEUE_MEM ;; 0x3300000a) echo SMC_NQ_BOOT_FAILED ;;
    0x33000100) echo SMC_NQ_GET_IRQ ;; 0xb2000007) echo SMC_CORE_TEE_START ;;
    0xb2000008) echo SMC_GET_SECKEY_PAGE ;; 0xb2000010) echo SMC_GET_FEATURES ;;
    0x10) echo SMC_SET_LOG_LEVEL ;; 0xb2000032) echo SMC_GET_ENTROPY ;;
    0x82000020) echo SMC_GET_ROT_INFO ;; 0xb200000f) echo SMC_GET_RPMB_MODE ;; *) echo "$1" ;;
  esac
}
echo "run: the monitor calls of the gate and the storage server, in order (yields not listed):"
while read -r fid a b; do echo "       $(name_of "$fid") ($a, $b)"; done < "$work/monitor.record"
[ -n "$pgid" ] && kill -- "-$pgid" 2>/dev/null
wait "$leader" 2>/dev/null
[ $tries -lt 600 ] || exit 1
echo "run: the TEE started (key server, gate, storage server, both phases) and was stopped"
