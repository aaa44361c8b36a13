# Check: the armhf tree runs real processes under qemu-arm
# (fork, shared memory, descriptor passing and eventfd, as the TEE tasks
# use them), so a mis-set emulator shows up here before the TEE boots.
armhf=${QV_BUILD_ARMHF:-$PWD/build/armhf}
out=$(qemu-arm -L / "$armhf/platform/selftest/platform_selftest" --gtest_brief=1 2>&1) \
  || { echo "$out"; exit 1; }
echo "run: armhf process primitives under qemu-arm: ok"
