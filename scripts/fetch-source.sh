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

echo "$me: source from $uri $codename"
apt-get "${apt_options[@]}" update -qq
rm -rf "$dest/unpack"
mkdir -p "$dest/unpack"
(cd "$dest/unpack" && apt-get "${apt_options[@]}" source -qq "$package" >/dev/null)

tree=$(find "$dest/unpack" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
if [ -z "$tree" ] || [ ! -f "$tree/$check" ]; then
  echo "$me: apt-get source gave no source tree holding $check in $dest/unpack" >&2
  exit 1
fi
ln -sfn "unpack/$(basename "$tree")" "$dest/src"
echo "$me: $(basename "$tree") in $dest/src"
