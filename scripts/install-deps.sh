#!/usr/bin/env bash
# Installs whichever of the project's Debian packages are missing, the test locale
# and the udev rules for the USB cameras. Quick when everything is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages.txt")
# One query for all of them: a package the database does not know prints nothing.
declare -A state=()
while read -r package status; do
    state[$package]=$status
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for package in "${wanted[@]}"; do
    if [[ "${state[$package]:-}" != "install ok installed" ]]; then
        missing+=("$package")
    fi
done

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi

if ((${#missing[@]} > 0)); then
    echo "Installing missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma, for the tests that check that INDI numbers keep
# their '.' whatever the process locale. Without it those tests skip.
installed_locales=$(locale -a 2>/dev/null || true)
if ! grep -qiE '^de_DE\.utf-?8$' <<<"$installed_locales"; then
    echo "Generating the locale de_DE.UTF-8"
    if ! "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8; then
        echo "Could not generate de_DE.UTF-8; the tests that need it will skip"
    fi
fi

"$here/install-udev-rules.sh"
