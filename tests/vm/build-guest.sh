#!/bin/bash
# Builds the small virtual machine the real-driver tests boot: a Debian
# kernel (fetched from the archive with apt-get download and unpacked with
# dpkg -x, never installed) and a busybox initramfs with the USB serial
# modules, for a PC (amd64) or a 64-bit ARM machine (arm64: its kernel and
# busybox fetched as the architecture's own, which dpkg must know of:
# dpkg --add-architecture arm64, as scripts/setup.sh does). The programs and each test's files go in a second archive that
# the test appends. Everything is cached in the output folder: a second
# run with the same kernel package does nothing.
#
#   tests/vm/build-guest.sh OUTPUT_FOLDER [amd64|arm64]
set -euo pipefail
out="${1:?usage: build-guest.sh OUTPUT_FOLDER [amd64|arm64]}"
arch="${2:-amd64}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# The modules for an FTDI adapter behind an xHCI controller, in load order;
# on arm64 first those of the virtio console that the results go out on
# (the machine's one UART, a PL011, is the port under test).
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)
logModules=()
log=/dev/ttyS0
logSpeed=115200
if [[ "$arch" == arm64 ]]; then
  logModules=(virtio_mmio virtio_console)
  log=/dev/hvc0
  logSpeed=""  # a virtio console has none to set
fi

# The kernel version is whatever linux-image-amd64 depends on today; once
# fetched, the cached one is used without asking the archive again.
if [[ ! -s "$out/vmlinux" || ! -s "$out/base.cpio" ]]; then
  work="$(mktemp -d "$out/work.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  fetch() { apt-get download -q "$1" 2>&1 | grep -v "^W: Download is performed unsandboxed" || true; }
  fetch "linux-image-$arch:$arch"
  # A machine whose package lists were never fetched knows no kernel yet.
  if ! compgen -G "linux-image-${arch}_*.deb" >/dev/null && [[ "$(id -u)" == 0 ]]; then
    apt-get update -q
    fetch "linux-image-$arch:$arch"
  fi
  meta=(linux-image-"$arch"_*.deb)
  [[ -f "${meta[0]}" ]] || { echo "build-guest: apt-get download linux-image-$arch failed" >&2; exit 1; }
  image="$(dpkg-deb -f "${meta[0]}" Depends | grep -o "linux-image-[0-9][^ ,]*-$arch" | head -1)"
  [[ -n "$image" ]] || { echo "build-guest: no kernel package named by ${meta[0]}" >&2; exit 1; }
  fetch "$image:$arch"
  dpkg -x "$image"_*.deb kernel
  version="${image#linux-image-}"

  root="$work/root"
  mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules,hp86}
  if [[ "$arch" == amd64 ]]; then
    cp /bin/busybox "$root/bin/busybox"
  else
    fetch "busybox-static:$arch"
    dpkg -x busybox-static_*_"$arch".deb busybox
    cp busybox/bin/busybox "$root/bin/busybox"
  fi
  for m in "${logModules[@]}" "${modules[@]}"; do
    found="$(find "kernel/lib/modules/$version" -name "$m.ko*" | head -1)"
    [[ -n "$found" ]] || { echo "build-guest: module $m not in $image" >&2; exit 1; }
    case "$found" in
      *.xz) xz -dc "$found" >"$root/lib/modules/$m.ko" ;;
      *.zst) zstd -qdc "$found" >"$root/lib/modules/$m.ko" ;;
      *) cp "$found" "$root/lib/modules/$m.ko" ;;
    esac
  done
  printf '%s\n' "${modules[@]}" >"$root/lib/modules/order"
  cat >"$root/init" <<INIT
#!/bin/busybox sh
# The guest's only process: mount the kernel's file systems, run the test's
# scenario with its output on the log's port, power off.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# The virtio console's modules, where the log goes there (arm64).
for m in virtio_mmio virtio_console; do
  [ -f /lib/modules/\$m.ko ] && insmod /lib/modules/\$m.ko
done
i=0
while [ ! -e $log ] && [ \$i -lt 100 ]; do sleep 0.1; i=\$((i + 1)); done
# Results go out byte for byte: no CR added before each line feed. The log
# stays open from here on: a virtio console forgets its settings when its
# last opener closes it. Its nodes are there as soon as its driver loads,
# but an open fails until the host's port has been added, later on a busy
# machine: so the open is tried again (a failed plain exec would end this
# shell, and init with it).
until command exec >$log 2>&1 || [ \$i -ge 100 ]; do sleep 0.1; i=\$((i + 1)); done
stty -F $log $logSpeed raw -echo -opost
cd /hp86
sh /hp86/scenario.sh
echo "@@hp86 done"
poweroff -f
INIT
  chmod +x "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet ) >"$out/base.cpio.new"
  # QEMU boots the uncompressed ELF kernel directly (PVH entry): under TCG
  # this saves the seconds the compressed image spends unpacking itself.
  # An arm64 kernel package holds the plain Image that QEMU boots as it is.
  vmlinuz="kernel/boot/vmlinuz-$version"
  if [[ "$arch" == arm64 ]]; then
    cp "$vmlinuz" vmlinux
  fi
  for magic in '\xfd7zXZ\x00' '\x28\xb5\x2f\xfd' '\x1f\x8b\x08'; do
    [[ "$arch" == amd64 ]] || break
    offset="$(LC_ALL=C grep -obUaP "$magic" "$vmlinuz" | head -1 | cut -d: -f1 || true)"
    [[ -n "$offset" ]] || continue
    case "$magic" in
      *7zXZ*) unpack=(xz -dc) ;;
      *b5*) unpack=(zstd -dcq) ;;
      *) unpack=(gzip -dc) ;;
    esac
    tail -c +"$((offset + 1))" "$vmlinuz" | "${unpack[@]}" >vmlinux 2>/dev/null || true
    [[ "$(head -c 4 vmlinux | od -An -tx1 | tr -d ' ')" == 7f454c46 ]] && break
  done
  if [[ "$arch" == amd64 ]]; then
    [[ -s vmlinux && "$(head -c 4 vmlinux | od -An -tx1 | tr -d ' ')" == 7f454c46 ]] ||
      { echo "build-guest: cannot unpack the kernel in $vmlinuz" >&2; exit 1; }
  fi
  cp vmlinux "$out/vmlinux.new"
  mv "$out/base.cpio.new" "$out/base.cpio"
  mv "$out/vmlinux.new" "$out/vmlinux"
  echo "$version" >"$out/version"
  echo "build-guest: kernel $version and initramfs in $out"
fi
