#!/usr/bin/env bash
# Fetches the two dependencies' sources from the Debian source archive that
# this machine's apt is set up for, checks them, and extracts only the files
# the build compiles. The machine's own apt configuration is left alone: a
# private apt state with deb-src entries derived from it is used instead.
#
# usage: fetch_sources.sh OUTPUT_DIR
set -euo pipefail

out=$1
here=$(cd "$(dirname "$0")" && pwd)
manifest=$here/sources.sha256

if [ -f "$out/.complete" ] && (cd "$out" && sha256sum --quiet -c "$manifest") 2>/dev/null; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/dl"

# deb-src entries: every "Types: deb" stanza and every "deb" line, turned into
# its deb-src twin.
: > "$work/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$work/sources.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed 's/^Types:.*\bdeb\b.*/Types: deb-src/' "$f" > "$work/parts/$(basename "$f")"
done

apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list"
          -o "Dir::Etc::SourceParts=$work/parts"
          -o "Dir::State::Lists=$work/lists"
          -o "Dir::Cache=$work/cache"
          -o "APT::Get::Only-Source=true"
          -o "Debug::NoLocking=1"
          -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -qq update
(cd "$work/dl" && apt-get "${apt_opts[@]}" -qq source --download-only \
  arm-trusted-firmware busybox >/dev/null)

# The orig tarballs must match both the .dsc that names them and our pins.
check_tarball() {  # tarball pinned_sha256
  local tarball=$1 pinned=$2 dsc listed actual
  dsc=$(ls "$work"/dl/*.dsc | xargs grep -l " $(basename "$tarball")$")
  listed=$(awk -v f="$(basename "$tarball")" '/^Checksums-Sha256:/{s=1;next} /^[^ ]/{s=0} s && $3==f {print $1}' "$dsc")
  actual=$(sha256sum "$tarball" | cut -d' ' -f1)
  if [ "$actual" != "$listed" ] || [ "$actual" != "$pinned" ]; then
    echo "fetch_sources: $(basename "$tarball") does not match its checksum" >&2
    exit 1
  fi
}
atf=$work/dl/arm-trusted-firmware_2.8.0+dfsg.orig.tar.xz
bb=$work/dl/busybox_1.35.0.orig.tar.bz2
check_tarball "$atf" a4ecc35e0b893fe8682c075fc1bdb858de87e4cb18fbed9a1597e2c9f6d320de
check_tarball "$bb" faeeb244c35a348a334f4a59e44626ee870fb07b6884d68c10ae8bc19f83a694

rm -rf "$out"
mkdir -p "$out/libfdt" "$out/xz"
tar -xJf "$atf" -C "$work" --wildcards '*/libfdt/*'
for f in fdt.c fdt_ro.c fdt_rw.c fdt_wip.c fdt_sw.c fdt_empty_tree.c libfdt_internal.h; do
  cp "$work"/trusted-firmware-a-*/lib/libfdt/$f "$out/libfdt/"
done
cp "$work"/trusted-firmware-a-*/include/lib/libfdt/{fdt.h,libfdt.h} "$out/libfdt/"
tar -xjf "$bb" -C "$work" --wildcards '*/archival/libarchive/unxz/*'
for f in xz.h xz_private.h xz_stream.h xz_lzma2.h xz_dec_stream.c xz_dec_lzma2.c xz_dec_bcj.c; do
  cp "$work"/busybox-*/archival/libarchive/unxz/$f "$out/xz/"
done

(cd "$out" && sha256sum --quiet -c "$manifest")
touch "$out/.complete"
