# Shows that the armhf tree runs real processes under qemu-arm: fork,
# shared memory, descriptor passing and eventfd, as the TEE tasks use them.
out=$(qemu-arm -L / build/armhf/platform/selftest/platform_selftest --gtest_brief=1 2>&1) \
  || { echo "$out"; exit 1; }
echo "run: armhf process primitives under qemu-arm: ok"
