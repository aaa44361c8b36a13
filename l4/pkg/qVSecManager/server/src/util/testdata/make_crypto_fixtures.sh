#!/bin/sh
# Keys, signatures, ciphertexts and certificates for the crypto utility
# tests, made by the openssl command in the current folder. Run by the test
# itself (sec_crypto_util_test) in a temporary folder.
set -e
exec >openssl.log 2>&1

# RSA keys: 2048 bits e=65537, 3072 bits e=3.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa2048.key
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -pkeyopt rsa_keygen_pubexp:3 -out rsa3072.key
for k in rsa2048 rsa3072; do
  openssl rsa -in $k.key -pubout -outform DER -out $k.pub.der
  openssl rsa -pubin -inform DER -in $k.pub.der -noout -modulus >$k.modulus
done

# The signed data: 2500 bytes, so digests run over several pieces.
head -c 2500 /dev/urandom >data.bin
for md in md5 sha1 sha224 sha256 sha384 sha512; do
  openssl dgst -$md -binary data.bin >data.$md
  openssl dgst -$md -sign rsa2048.key -out sig.pkcs1.$md data.bin
  openssl dgst -$md -sign rsa3072.key -out sig3072.pkcs1.$md data.bin
  if [ $md != md5 ]; then
    openssl dgst -$md -sign rsa2048.key -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest \
      -out sig.pssdigest.$md data.bin
    openssl dgst -$md -sign rsa2048.key -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:max \
      -out sig.pssmax.$md data.bin
  fi
done

# Certificates: root (CA, pathlen 0), an intermediate under it, a leaf
# under the intermediate; a leaf straight under the root; one for e-mail
# only; an expired one; an EC one.
cat >ext.cnf <<'CNF'
[inter]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
[leaf]
basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
[mail]
basicConstraints=CA:FALSE
extendedKeyUsage=emailProtection
CNF
openssl req -x509 -new -key rsa2048.key -subj "/CN=Root pathlen 0" -days 3650 \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:0" -addext "keyUsage=critical,keyCertSign,cRLSign" -out root0.pem
openssl req -x509 -new -key rsa2048.key -subj "/CN=Root any" -days 3650 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out rootany.pem
openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -subj "/CN=Root any" -days 3650 -out other.pem
openssl req -new -key rsa3072.key -subj "/CN=Intermediate" -out inter.csr
openssl x509 -req -in inter.csr -CA rootany.pem -CAkey rsa2048.key -set_serial 2 -days 30 \
  -extfile ext.cnf -extensions inter -out inter.pem
openssl x509 -req -in inter.csr -CA root0.pem -CAkey rsa2048.key -set_serial 3 -days 30 \
  -extfile ext.cnf -extensions inter -out inter0.pem
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -subj "/CN=Leaf" -out leaf.csr
openssl x509 -req -in leaf.csr -CA inter.pem -CAkey rsa3072.key -set_serial 4 -days 30 \
  -extfile ext.cnf -extensions leaf -out leaf.pem
openssl x509 -req -in leaf.csr -CA inter0.pem -CAkey rsa3072.key -set_serial 5 -days 30 \
  -extfile ext.cnf -extensions leaf -out leaf0.pem
openssl x509 -req -in leaf.csr -CA rootany.pem -CAkey rsa2048.key -set_serial 6 -days 30 \
  -extfile ext.cnf -extensions mail -out mail.pem
openssl x509 -in rootany.pem -signkey rsa2048.key -days -1 -out expired.pem
openssl ecparam -name prime256v1 -genkey -noout -out ec.key
openssl req -x509 -new -key ec.key -subj "/CN=EC" -days 30 -out ec.pem
openssl pkey -in ec.key -pubout -outform DER -out ec.pub.der
for c in root0 rootany other inter inter0 leaf leaf0 mail expired ec; do
  openssl x509 -in $c.pem -outform DER -out $c.der
done
openssl dgst -sha256 -sign leaf.key -out image.sig data.bin
openssl dgst -sha256 -sign ec.key -out image_ec.sig data.bin
