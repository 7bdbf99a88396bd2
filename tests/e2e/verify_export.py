#!/usr/bin/python3
"""Checks an evidence folder with Python's own hashing and Ed25519, apart from our C++ code.

Usage: verify_export.py DIR. Exit 0 when every listed file matches and the list's signature
verifies with the key in integrity.json; exit 1 with the reason otherwise.
"""
import hashlib
import json
import os
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey


def main(folder):
    with open(os.path.join(folder, "SHA256SUMS"), "rb") as f:
        sums = f.read()
    names = []
    for line in sums.decode("utf-8").split("\n"):
        if not line:
            continue
        digest, name = line.split("  ", 1)
        if len(digest) != 64 or digest != digest.lower():
            return "bad hash text for " + name
        with open(os.path.join(folder, name), "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != digest:
                return "changed: " + name
        names.append(name)
    if names != sorted(names, key=lambda n: n.encode("utf-8")):
        return "list not sorted"
    if "SHA256SUMS" in names or "SHA256SUMS.sig" in names:
        return "list covers itself"
    with open(os.path.join(folder, "integrity.json"), "rb") as f:
        integrity = json.load(f)
    key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(integrity["public_key"]))
    with open(os.path.join(folder, "SHA256SUMS.sig"), "rb") as f:
        sig_text = f.read().decode("ascii")
    if len(sig_text) != 129 or not sig_text.endswith("\n") or sig_text != sig_text.lower():
        return "signature file is not 128 lowercase hexadecimal characters and a line feed"
    message = b"corvane-export-v1:" + hashlib.sha256(sums).hexdigest().encode("ascii")
    try:
        key.verify(bytes.fromhex(sig_text.strip()), message)
    except InvalidSignature:
        return "signature does not verify"
    print("ok: %d files" % len(names))
    return None


if __name__ == "__main__":
    problem = main(sys.argv[1])
    if problem:
        print(problem, file=sys.stderr)
        sys.exit(1)
