#!/bin/sh
# Makes the certificates of the TLS peer tests in DIR with the openssl tool: a test CA, a server
# certificate it signed for 127.0.0.1 and ::1 (no host name), and a self-signed certificate.
# Prints nothing; fails when openssl does.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
quiet() { "$@" >/dev/null 2>&1; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem
quiet openssl req -newkey rsa:2048 -nodes -subj "/CN=test camera" -keyout server.key -out server.csr
printf 'subjectAltName=IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  > server.ext
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=self-signed camera" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout self.key -out self.pem
openssl x509 -in self.pem -noout -fingerprint -sha256 | sed 's/^.*=//' > self.sha256
