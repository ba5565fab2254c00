"""Test certificates made with openssl at test time: a CA and a server certificate for
127.0.0.1 / localhost signed by it, plus a self-signed one and one for a wrong host, for the
certificate-failure tests.

The CA is trusted by test clients and by the demo build, so it is made harmless: its name
constraints permit only 127.0.0.1, localhost and the wrong host's name (under .invalid, which
never resolves), and its key lives in a private temporary folder only while the certificates
are signed. Nobody can sign anything else with it afterwards."""

import os
import shutil
import subprocess
import tempfile

# What the CA may vouch for, and nothing else.
PERMITTED_NAMES = ("IP:127.0.0.1/255.255.255.255", "DNS:localhost", "DNS:wrong.example.invalid")


def _run(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _leaf(workdir, scratch, name, ca_crt, ca_key, san, cn, days):
    key = os.path.join(workdir, name + ".key")
    csr = os.path.join(scratch, name + ".csr")
    crt = os.path.join(workdir, name + ".crt")
    ext = os.path.join(scratch, name + ".ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    _run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + cn)
    _run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-out", crt,
         "-days", str(days), "-sha256", "-extfile", ext)
    return crt, key


def _valid_for(crt, seconds):
    done = subprocess.run(["openssl", "x509", "-checkend", str(seconds), "-noout", "-in", crt],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return done.returncode == 0


def make_certs(workdir, days=2):
    """Returns a dict of file paths: ca, server_crt, server_key, wronghost_crt, wronghost_key,
    selfsigned_crt, selfsigned_key. Reuses the files when they already exist in workdir and
    the CA and server certificate are valid for another hour; otherwise makes them anew,
    valid for `days` days."""
    os.makedirs(workdir, exist_ok=True)
    paths = {
        "ca": os.path.join(workdir, "ca.crt"),
        "server_crt": os.path.join(workdir, "server.crt"),
        "server_key": os.path.join(workdir, "server.key"),
        "wronghost_crt": os.path.join(workdir, "wronghost.crt"),
        "wronghost_key": os.path.join(workdir, "wronghost.key"),
        "selfsigned_crt": os.path.join(workdir, "selfsigned.crt"),
        "selfsigned_key": os.path.join(workdir, "selfsigned.key"),
    }
    if all(os.path.exists(p) for p in paths.values()) and all(
            _valid_for(paths[k], 3600) for k in ("ca", "server_crt")) and _constrained(paths["ca"]):
        return paths
    # A key of an older, unconstrained CA is never left lying about.
    for stale in ("ca.key", "ca.srl"):
        if os.path.exists(os.path.join(workdir, stale)):
            os.remove(os.path.join(workdir, stale))
    scratch = tempfile.mkdtemp(prefix="nalvo-ca-")  # 0700
    try:
        ca_key = os.path.join(scratch, "ca.key")
        _run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", paths["ca"],
             "-days", str(days), "-subj", "/CN=Nalvo Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-addext", "nameConstraints=critical," + ",".join("permitted;" + n for n in PERMITTED_NAMES))
        _leaf(workdir, scratch, "server", paths["ca"], ca_key, "IP:127.0.0.1,DNS:localhost", "localhost", days)
        _leaf(workdir, scratch, "wronghost", paths["ca"], ca_key, "DNS:wrong.example.invalid", "wrong.example.invalid",
              days)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    _run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", paths["selfsigned_key"],
         "-out", paths["selfsigned_crt"], "-days", str(days), "-subj", "/CN=localhost",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost")
    return paths


def _constrained(crt):
    """True when the CA certificate carries exactly our name constraints."""
    done = subprocess.run(["openssl", "x509", "-noout", "-ext", "nameConstraints", "-in", crt],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return done.returncode == 0 and all(n in done.stdout for n in PERMITTED_NAMES) and "critical" in done.stdout
