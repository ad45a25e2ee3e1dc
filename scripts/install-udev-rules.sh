#!/usr/bin/env bash
# Installs the udev rules that let the desktop user open the USB cameras without
# root, and has udev apply them to devices already plugged in.
# Uses sudo when not run as root. Quick when the installed rules are current;
# without udev (a container, for instance) it only says so.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rules="$here/udev/60-velmopilot.rules"
target=/etc/udev/rules.d/60-velmopilot.rules

if [[ ! -d /etc/udev ]]; then
    echo "No udev here: the camera access rules are not installed."
    exit 0
fi
if cmp -s "$rules" "$target"; then
    exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi
echo "Installing the camera access rules into $target"
"${sudo_cmd[@]}" install -D -m 644 "$rules" "$target"
# Only a running udev can reload; otherwise it reads the rules when it starts.
if command -v udevadm >/dev/null && [[ -S /run/udev/control ]]; then
    "${sudo_cmd[@]}" udevadm control --reload-rules
    "${sudo_cmd[@]}" udevadm trigger --subsystem-match=usb
fi
