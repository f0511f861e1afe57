#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages each kind of work needs, in one place, and their
# installation when some are missing: as root it runs apt-get (with an update
# first), otherwise it names what is missing and how to install it.
#   tools/install-packages.sh GROUP...   groups: build test deploy ci bench
#   tools/install-packages.sh --list GROUP...   prints the packages only
set -euo pipefail

declare -A packages=(
  [build]="g++ cmake ninja-build libncurses-dev"
  # xvfb, xterm, xfonts-base and xdotool: clicks in a real xterm; libgpm2: the
  # Linux console's mouse, loaded at run time.
  [test]="libgtest-dev zlib1g-dev tmux groff-base strace util-linux librsvg2-bin python3-pyte less procps xvfb xterm xfonts-base xdotool libgpm2"
  # What the tests of the login set-up drive: sshd for --check-setup and the
  # ways out a menu user might try, and the programs of the guide's example
  # items whose shell escapes they try.
  [deploy]="openssh-server openssh-client mutt nano vim man-db"
  [ci]="clang clang-tidy clang-format-14 python3-pyflakes valgrind dpkg-dev debhelper lintian"
  [bench]="dialog whiptail python3-pyte"
)

list_only=0
if [ "${1:-}" = --list ]; then
  list_only=1
  shift
fi
wanted=()
for group in "$@"; do
  [ -n "${packages[$group]+set}" ] || { echo "install-packages: unknown group $group" >&2; exit 2; }
  read -ra names <<<"${packages[$group]}"
  wanted+=("${names[@]}")
done
if [ "$list_only" = 1 ]; then
  echo "${wanted[*]}"
  exit 0
fi
command -v dpkg-query >/dev/null || { echo "install-packages: not a Debian system, not checked" >&2; exit 0; }

missing=()
for name in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$name" 2>/dev/null || true)
  [ "${status:0:2}" = ii ] || missing+=("$name")
done
[ "${#missing[@]}" = 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "install-packages: missing ${missing[*]}; install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "install-packages: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another install under way (a second build on the same machine) is waited
# for rather than failed on.
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
