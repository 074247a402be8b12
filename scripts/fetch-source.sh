#!/usr/bin/env bash
# Fetches one of Debian's source packages with apt-get source into a directory of the
# build tree, under a private apt configuration: a deb-src entry for the machine's own
# Debian mirror and suite, and private source lists, index lists and cache, so that the
# machine's own apt configuration and lists stay as they were.
#
#   scripts/fetch-source.sh PACKAGE DIR CHECK_FILE
#
# Afterwards DIR/src holds the package's unpacked source tree (a link to the versioned
# directory that dpkg-source made). Nothing is fetched when DIR/src/CHECK_FILE, a file
# the tree must hold, is already there.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 PACKAGE DIR CHECK_FILE" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
package=$1
dest=$2
check=$3
me="fetch-source($package)"
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

if [ -f "$dest/src/$check" ]; then
  exit 0
fi

# The machine's own Debian mirror, suite and keyring, from its deb entries: the first one
# whose suite is the release's codename itself (not -updates or -security).
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ -z "$codename" ]; then
  echo "$me: no VERSION_CODENAME in /etc/os-release" >&2
  exit 1
fi

entry=$(
  {
    # One-line entries: deb [options] URI SUITE COMPONENT...
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      sed -e '/^[[:space:]]*#/d' -e 's/#.*//' "$f" | awk -v want="$codename" '
        $1 == "deb" {
          opts = ""; i = 2
          if ($2 ~ /^\[/) {
            while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } i++ }
          }
          uri = $i; suite = $(i + 1)
          signed = ""
          if (match(opts, /signed-by=[^] ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
          if (suite == want) { print uri " " signed; exit }
        }'
    done
    # deb822 entries: stanzas of Types/URIs/Suites/Signed-By fields.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      sed -e '/^[[:space:]]*#/d' -e 's/#.*//' "$f" | awk -v want="$codename" '
        function flush() {
          if (types ~ /(^| )deb( |$)/ && enabled != "no") {
            n = split(suites, s, " ")
            for (k = 1; k <= n; k++) if (s[k] == want) { split(uris, u, " "); print u[1] " " signed; exit }
          }
          types = ""; uris = ""; suites = ""; signed = ""; enabled = ""
        }
        /^[ \t]*$/ { flush(); next }
        /^[A-Za-z-]+:/ {
          key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
          if (key == "types") types = $0
          else if (key == "uris") uris = $0
          else if (key == "suites") suites = $0
          else if (key == "signed-by") signed = $0
          else if (key == "enabled") enabled = tolower($0)
        }
        END { flush() }'
    done
  } | head -n 1
)
if [ -z "$entry" ]; then
  echo "$me: no deb entry for suite $codename in the machine's apt sources" >&2
  exit 1
fi
uri=${entry%% *}
keyring=${entry#* }

apt_dir=$dest/apt
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
options=""
[ -z "$keyring" ] || options="[signed-by=$keyring] "
echo "deb-src $options$uri $codename main" >"$apt_dir/sources.list"

apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  # Downloads run as root into the private folders, which the sandbox user could not write.
  -o "APT::Sandbox::User=root"
)

# A mirror may hold a source package's .dsc and upstream tarball but not its Debian part
# (the .debian.tar.*). The tree is then the upstream tarball, checked against the .dsc,
# with debian/changelog and debian/copyright taken from the package's first binary
# package built from the same source version; Debian's patches are not applied, and a
# note says so.
unpack_upstream_with_binary_docs() {
  local dsc version upstream binary orig want deb built top
  dsc=$(find "$dest/unpack" -maxdepth 1 -name "${package}_*.dsc" | head -n 1)
  [ -n "$dsc" ] || return 1
  version=$(sed -n 's/^Version: //p' "$dsc" | head -n 1)
  upstream=${version#*:}
  upstream=${upstream%-*}
  binary=$(sed -n 's/^Binary: //p' "$dsc" | head -n 1 | cut -d, -f1 | tr -d ' ')
  orig=$(find "$dest/unpack" -maxdepth 1 -name "${package}_${upstream}.orig.tar.*" | head -n 1)
  if [ -z "$orig" ] || [ -z "$binary" ]; then
    return 1
  fi
  want=$(awk -v name="$(basename "$orig")" '
    /^Checksums-Sha256:/ { inside = 1; next }
    inside && /^ / { if ($3 == name) print $1; next }
    { inside = 0 }' "$dsc")
  if [ -z "$want" ] || [ "$(sha256sum "$orig" | cut -d ' ' -f 1)" != "$want" ]; then
    echo "$me: $(basename "$orig") does not match the SHA-256 of $(basename "$dsc")" >&2
    return 1
  fi

  echo "deb $options$uri $codename main" >>"$apt_dir/sources.list"
  apt-get "${apt_options[@]}" update -qq
  (cd "$dest/unpack" && apt-get "${apt_options[@]}" download -qq "$binary" >/dev/null) || return 1
  deb=$(find "$dest/unpack" -maxdepth 1 -name "${binary}_*.deb" | head -n 1)
  [ -n "$deb" ] || return 1
  # A binary-only rebuild names its source version in Source: "luasocket (3.1.0-1)".
  built=$(dpkg-deb -f "$deb" Source | sed -n 's/^.*(\(.*\))$/\1/p')
  [ -n "$built" ] || built=$(dpkg-deb -f "$deb" Version)
  if [ "$built" != "$version" ]; then
    echo "$me: $(basename "$deb") is built from source version $built, not $version" >&2
    return 1
  fi

  rm -rf "$dest/unpack/upstream" "$dest/unpack/binary"
  mkdir -p "$dest/unpack/upstream"
  tar -xf "$orig" -C "$dest/unpack/upstream"
  top=$(find "$dest/unpack/upstream" -mindepth 1 -maxdepth 1)
  [ "$(printf '%s\n' "$top" | wc -l)" = 1 ] && [ -d "$top" ] || return 1
  mv "$top" "$dest/unpack/$package-$upstream"
  rmdir "$dest/unpack/upstream"
  dpkg-deb -x "$deb" "$dest/unpack/binary"
  mkdir -p "$dest/unpack/$package-$upstream/debian"
  cp "$dest/unpack/binary/usr/share/doc/$binary/copyright" "$dest/unpack/$package-$upstream/debian/copyright"
  gzip -dc "$dest/unpack/binary/usr/share/doc/$binary/changelog.Debian.gz" \
    >"$dest/unpack/$package-$upstream/debian/changelog"
  rm -rf "$dest/unpack/binary"
  echo "$me: note: no Debian part of $package $version on the mirror; $package-$upstream is" \
    "the upstream tarball with debian/changelog and debian/copyright of $(basename "$deb")" \
    "(Debian's patches not applied)" >&2
}

echo "$me: source from $uri $codename"
apt-get "${apt_options[@]}" update -qq
rm -rf "$dest/unpack"
mkdir -p "$dest/unpack"
if ! (cd "$dest/unpack" && apt-get "${apt_options[@]}" source -qq "$package" >/dev/null); then
  unpack_upstream_with_binary_docs || {
    echo "$me: apt-get source $package failed" >&2
    exit 1
  }
fi

tree=$(find "$dest/unpack" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
if [ -z "$tree" ] || [ ! -f "$tree/$check" ]; then
  echo "$me: apt-get source gave no source tree holding $check in $dest/unpack" >&2
  exit 1
fi
ln -sfn "unpack/$(basename "$tree")" "$dest/src"
echo "$me: $(basename "$tree") in $dest/src"
