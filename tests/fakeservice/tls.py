"""Test certificates made with openssl at test time: a CA and a server certificate for
127.0.0.1 / localhost signed by it, plus a self-signed one and one for a wrong host, for the
certificate-failure tests."""

import os
import subprocess


def _run(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _leaf(workdir, name, ca_crt, ca_key, san, cn, days):
    key = os.path.join(workdir, name + ".key")
    csr = os.path.join(workdir, name + ".csr")
    crt = os.path.join(workdir, name + ".crt")
    ext = os.path.join(workdir, name + ".ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    _run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + cn)
    _run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-out", crt,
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
            _valid_for(paths[k], 3600) for k in ("ca", "server_crt")):
        return paths
    ca_key = os.path.join(workdir, "ca.key")
    _run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", paths["ca"],
         "-days", str(days), "-subj", "/CN=Nalvo Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    _leaf(workdir, "server", paths["ca"], ca_key, "IP:127.0.0.1,DNS:localhost", "localhost", days)
    _leaf(workdir, "wronghost", paths["ca"], ca_key, "DNS:wrong.example.invalid", "wrong.example.invalid", days)
    _run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", paths["selfsigned_key"],
         "-out", paths["selfsigned_crt"], "-days", str(days), "-subj", "/CN=localhost",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost")
    return paths
