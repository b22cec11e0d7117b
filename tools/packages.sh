#!/usr/bin/env bash
# Debian packages, for the set-up commands and the fresh-machine check.
#
#   tools/packages.sh missing PACKAGE...   prints those not installed, one a line
#   tools/packages.sh install PACKAGE...   installs those not installed with
#     apt-get: as root directly, otherwise through sudo; without either, names
#     them, shows how to install them as root, and fails
set -euo pipefail

# A package is listed once for each architecture it is installed for: it
# counts as installed for this machine's own (or the one its name asks for), or
# as one for every architecture.
missing() {
  local native package wanted listed
  native=$(dpkg --print-architecture)
  for package in "$@"; do
    wanted=$native
    [[ $package != *:* ]] || wanted=${package#*:}
    listed=$(dpkg-query -W -f='${Status} ${Architecture}\n' "$package" 2>/dev/null) || true
    grep -qxE "install ok installed ($wanted|all)" <<<"$listed" || echo "$package"
  done
}

# The other machines' architectures that the packages name (name:arch) and
# dpkg does not know yet.
missing_architectures() {
  local package known
  local -A wanted=()
  known=$(dpkg --print-foreign-architectures)
  for package in "$@"; do
    [[ $package == *:* ]] && ! grep -qx "${package#*:}" <<<"$known" && wanted[${package#*:}]=1
  done
  ((${#wanted[@]})) && printf '%s\n' "${!wanted[@]}"
}

install() {
  local missing architectures architecture add=""
  mapfile -t missing < <(missing "$@")
  ((${#missing[@]})) || return 0
  mapfile -t architectures < <(missing_architectures "${missing[@]}")
  for architecture in "${architectures[@]}"; do add+="dpkg --add-architecture $architecture && "; done
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      cat >&2 <<EOF
These Debian packages are missing: ${missing[*]}
This script installs them with apt-get as root, or through sudo, which is not
installed here. Install them as root, then run this script again:

  su -c '${add}apt-get update && apt-get install --no-install-recommends ${missing[*]}'
EOF
      exit 1
    fi
    sudo=(sudo)
  fi
  for architecture in "${architectures[@]}"; do
    echo "Adding the architecture $architecture to dpkg"
    "${sudo[@]}" dpkg --add-architecture "$architecture"
  done
  echo "Installing: ${missing[*]}"
  # Another apt run (unattended upgrades, say) is waited for, not failed on.
  "${sudo[@]}" apt-get update -qq -oDPkg::Lock::Timeout=600
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -oDPkg::Lock::Timeout=600 "${missing[@]}"
}

case "${1:-}" in
  missing | install) "$@" ;;
  *)
    echo "usage: $0 missing|install PACKAGE..." >&2
    exit 2
    ;;
esac
