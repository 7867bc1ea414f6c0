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
# its deb-src twin. libfdt comes from a newer release than this machine's:
# each entry of the machine's own release gets a twin for that suite too, on
# the same mirror.
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
libfdt_suite=trixie
: > "$work/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$work/sources.list"
  sed -n "s/^[[:space:]]*deb[[:space:]]\(.*[[:space:]]\)$release[[:space:]].*/deb-src \1$libfdt_suite main/p" \
    "$f" >> "$work/sources.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed 's/^Types:.*\bdeb\b.*/Types: deb-src/' "$f" > "$work/parts/$(basename "$f")"
  # The stanzas that serve the release, once more with only the new suite.
  awk -v release="$release" -v suite="$libfdt_suite" '
    function flush() {
      if (stanza != "" && types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " release " "))
        printf "%s\n", stanza
      stanza = ""; types = ""; suites = ""
    }
    /^[[:space:]]*$/ { flush(); next }
    /^#/ { next }
    /^Types:/ { types = $0; sub(/^Types:[[:space:]]*/, "", types); $0 = "Types: deb-src" }
    /^Suites:/ { suites = $0; sub(/^Suites:[[:space:]]*/, "", suites); $0 = "Suites: " suite }
    /^Components:/ { $0 = "Components: main" }
    { stanza = stanza $0 "\n" }
    END { flush() }' "$f" > "$work/parts/$libfdt_suite-$(basename "$f")"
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
  device-tree-compiler=1.7.2-2 "busybox/$release" >/dev/null)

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
dtc=$work/dl/device-tree-compiler_1.7.2.orig.tar.xz
bb=$work/dl/busybox_1.35.0.orig.tar.bz2
check_tarball "$dtc" 92d8ca769805ae1f176204230438fe52808f4e1c7944053c9eec0e649b237539
check_tarball "$bb" faeeb244c35a348a334f4a59e44626ee870fb07b6884d68c10ae8bc19f83a694

rm -rf "$out"
mkdir -p "$out/libfdt" "$out/xz"
# Its own libfdt_env.h stays behind: the build supplies the image's.
tar -xJf "$dtc" -C "$work" --wildcards '*/libfdt/*'
for f in fdt.c fdt_ro.c fdt_rw.c fdt_wip.c fdt_sw.c fdt_empty_tree.c fdt_check.c \
         fdt.h libfdt.h libfdt_internal.h; do
  cp "$work"/dtc-*/libfdt/$f "$out/libfdt/"
done
tar -xjf "$bb" -C "$work" --wildcards '*/archival/libarchive/unxz/*'
for f in xz.h xz_private.h xz_stream.h xz_lzma2.h xz_dec_stream.c xz_dec_lzma2.c xz_dec_bcj.c; do
  cp "$work"/busybox-*/archival/libarchive/unxz/$f "$out/xz/"
done

(cd "$out" && sha256sum --quiet -c "$manifest")
touch "$out/.complete"
