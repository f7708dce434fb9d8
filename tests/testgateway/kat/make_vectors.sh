#!/usr/bin/env bash
# Known-answer vectors of the gateway channel protocol, computed with the openssl command line
# from the fixed inputs below, the keys in inputs/ and the shared settings file. The gateway's
# tests recompute every value with the gateway's own code and compare.
#
#   make_vectors.sh [OUT]      (default: vectors.json next to this script)
#
# Values whose computation involves randomness (RSA-OAEP ciphertexts) are marked "random_";
# the tests check them by decryption instead of comparison.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
settings=${SETTINGS_FILE:-$root/config/settings.json}
out=${1:-$here/vectors.json}
in=$here/inputs
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Reading the settings file is the only thing not done by openssl or coreutils.
setting() {
  python3 -c 'import json,sys; sys.stdout.write(json.load(open(sys.argv[1]))[sys.argv[2]]["value"])' \
    "$settings" "$1"
}
hex() { od -An -v -tx1 | tr -d ' \n'; }
unhex() { printf "$(printf '%s' "$1" | sed 's/../\\x&/g')"; }
sha256() { openssl dgst -sha256 -r | cut -d' ' -f1; }
sha512() { openssl dgst -sha512 -r | cut -d' ' -f1; }
hmac512_hexkey() { openssl dgst -sha512 -mac HMAC -macopt "hexkey:$1" -r | cut -d' ' -f1; }
hmac512_textkey() { openssl dgst -sha512 -mac HMAC -macopt "key:$1" -r | cut -d' ' -f1; }
# AES-256-GCM ciphertext (without its tag) is AES-256-CTR from counter block IV || 00000002.
gcm_body() { openssl enc -aes-256-ctr -K "$1" -iv "${2}00000002" | hex; }
# The channel cipher's keystream: ChaCha20 from block counter 1 (IV = LE counter || nonce).
keystream() { head -c 300 /dev/zero | openssl enc -chacha20 -K "$1" -iv "01000000$2" | hex; }
xor_hex() {
  local a=$1 b=$2 n=$3 i r=""
  for ((i = 0; i < n * 2; i += 2)); do
    r+=$(printf '%02x' $((16#${a:i:2} ^ 16#${b:i:2})))
  done
  printf '%s' "$r"
}

iv_string=$(setting iv_string)
salt_agent=$(setting salt_agent)
salt_private=$(setting salt_private)
prefix=$(setting handshake_prefix)
gcm_iv=$(setting handshake_gcm_iv)
gcm_iv_hex=$(printf '%s' "$gcm_iv" | hex)
iv_hex=$(printf '%s' "$iv_string" | hex)

# Fixed inputs.
key_uuid=3f2c9a1e-7b4d-4c8e-9a6f-1d2e3f4a5b6c
key_id=com.example.kat
shared_text=Vq8nR2kLxT5zYp0wJc7mHs3dFb6gNa1e
alpha=213456789012345678901234567890123456789
beta=198765432109876543210987654321098765432
rand_c=k5M2pQ9rT1vX3zA7
rand_g=Hb4Nc8Dd2Ff6Gg0J
cnonce=301234567890123456789012345678901234567
gwnonce=299876543210987654321098765432109876543
rnnc=Yq3TfN0d-xKz7mWcR5pLbE2hVsA9uJ4g
cipher_list=CHACHA20_POLY1305-32
alpha_time=1700000000
rand_decimal=250000000000000000000000000000000000001

# Keys and their texts.
openssl pkey -in "$in/client_ec.pem" -pubout -out "$tmp/client_ec_pub.pem"
openssl pkey -in "$in/gateway_ec.pem" -pubout -out "$tmp/gateway_ec_pub.pem"
openssl pkey -in "$in/gateway_rsa.pem" -pubout -out "$tmp/gateway_rsa_pub.pem"
openssl pkey -in "$in/client_rsa.pem" -pubout -out "$tmp/client_rsa_pub.pem"
client_pub_text=$(base64 -w0 "$tmp/client_ec_pub.pem")
gateway_pub_text=$(base64 -w0 "$tmp/gateway_ec_pub.pem")
gateway_public_key_field=$(base64 -w0 "$tmp/gateway_rsa_pub.pem")
client_private_key_field=$(base64 -w0 "$in/client_rsa.pem")

# Salted private keys (mode 1: agent salt, mode 0: private salt) and the secret-data key.
salted_key_mode1=$(printf '%s' "$salt_agent" | sha256)
salted_key_mode0=$(printf '%s' "$salt_private" | sha256)
secret_data_key=$(printf '%s%s' "$salt_private" "$iv_string" | sha256)

# Agent information: split-key text under mode 0 inside JSON under mode 1, AES-256-CFB.
printf '%s\n' "$key_uuid" "$key_id" V6 kat prime256v1 1 "$client_private_key_field" \
  "$shared_text" "$gateway_public_key_field" - > "$tmp/split_key.txt"
split_key_b64=$(base64 -w0 "$tmp/split_key.txt")
agent_zavrid=$(openssl enc -aes-256-cfb -K "$salted_key_mode0" -iv "$iv_hex" -base64 -A \
  < "$tmp/split_key.txt")
printf '{"agent_uuid":"%s","agent_zavrid":"%s"}' "$key_uuid" "$agent_zavrid" > "$tmp/agent.json"
agent_json_b64=$(base64 -w0 "$tmp/agent.json")
agent_info=$(openssl enc -aes-256-cfb -K "$salted_key_mode1" -iv "$iv_hex" -base64 -A \
  < "$tmp/agent.json")

# Key agreement without a session.
ecdh_shared=$(openssl pkeyutl -derive -inkey "$in/client_ec.pem" -peerkey "$tmp/gateway_ec_pub.pem" | hex)
k1=$(printf '%s%s' "$alpha" "$beta" | sha512)          # alpha is the larger number here
k=$(unhex "$ecdh_shared" | hmac512_hexkey "$k1")
m1=$(printf '%s%s%s%s' "$gateway_pub_text" "$client_pub_text" "$shared_text" \
  "$gateway_public_key_field" | hmac512_hexkey "$k1")
m2=$(printf '%s%s%s%s' "$client_pub_text" "$gateway_pub_text" "$gateway_public_key_field" \
  "$shared_text" | hmac512_hexkey "$k1")
h=$( { printf '%s' "$prefix"; unhex "$k"; } | sha512)
mac_e=$(printf '%s' "$rand_g" | hmac512_hexkey "$h")
mac_over_client_rand=$(printf '%s' "$rand_c" | hmac512_hexkey "$h")
sk=$(unhex "$k" | sha256)
nonce_body=$(printf '%s:%s' "$cnonce" "$cipher_list" | gcm_body "$sk" "$gcm_iv_hex")
final_body=$(printf '%s:%s' "$gwnonce" "$cipher_list" | gcm_body "$sk" "$gcm_iv_hex")
client_mac=$(printf '%s' "$cnonce" | hmac512_hexkey "$h")
gateway_mac=$(printf '%s' "$gwnonce" | hmac512_hexkey "$h")
client_write_key=${client_mac:0:64}
client_read_key=${gateway_mac:0:64}
channel_iv=$(xor_hex "$client_read_key" "$client_write_key" 12)
keystream_client_to_gateway=$(keystream "$client_write_key" "$channel_iv")
keystream_gateway_to_client=$(keystream "$client_read_key" "$channel_iv")

# The form with a session.
session_key=$(printf '%s%s' "$prefix" "$rnnc" | sha256)
session_frame_body=$(printf '%s:%s' "$cnonce" "$cipher_list" | gcm_body "$session_key" "$gcm_iv_hex")
session_answer_body=$(printf '%s:%s' "$gwnonce" "$cipher_list" | gcm_body "$session_key" "$gcm_iv_hex")
session_client_mac=$(printf '%s' "$cnonce" | hmac512_textkey "$rnnc")
session_gateway_mac=$(printf '%s' "$gwnonce" | hmac512_textkey "$rnnc")
s_write=${session_client_mac:0:64}
s_read=${session_gateway_mac:0:64}
session_channel_iv=$(xor_hex "$s_read" "$s_write" 12)
session_keystream_client_to_gateway=$(keystream "$s_write" "$session_channel_iv")
session_keystream_gateway_to_client=$(keystream "$s_read" "$session_channel_iv")

# The rand text of the alpha message for a fixed time and random number.
rand_text=$( { printf '%s' "$alpha_time"; head -c $((16 - ${#alpha_time})) /dev/zero;
  printf '%s' "$rand_decimal"; } | openssl dgst -sha512 -binary | base64 -w0 | cut -c1-16)

# RSA-OAEP (SHA-1) in 214-byte chunks, each a 256-byte block.
alpha_plain="$alpha_time:$alpha:$rand_c"
random_alpha_ciphertext=$(printf '%s' "$alpha_plain" | openssl pkeyutl -encrypt -pubin \
  -inkey "$tmp/gateway_rsa_pub.pem" -pkeyopt rsa_padding_mode:oaep | hex)
head -c 500 /dev/zero | tr '\0' 'r' > "$tmp/long.txt"
random_long_ciphertext=""
for off in 0 214 428; do
  random_long_ciphertext+=$(tail -c +$((off + 1)) "$tmp/long.txt" | head -c 214 | \
    openssl pkeyutl -encrypt -pubin -inkey "$tmp/gateway_rsa_pub.pem" \
    -pkeyopt rsa_padding_mode:oaep | hex)
done

# ---- the challenge engine ----------------------------------------------------------------
# Salted answer digests: w = H(w || salt) for each digest name in order, then Base64.
engine_answer=correct-horse-7
engine_salt_hex=00112233445566778899aabbccddeeff
engine_salt_b64=$(unhex "$engine_salt_hex" | base64 -w0)
{ printf '%s' "$engine_answer"; unhex "$engine_salt_hex"; } | openssl dgst -sha256 -binary \
  > "$tmp/d1"
answer_digest_sha256=$(base64 -w0 < "$tmp/d1")
answer_digest_sha256_sha512=$( { cat "$tmp/d1"; unhex "$engine_salt_hex"; } | \
  openssl dgst -sha512 -binary | base64 -w0)
answer_digest_unsalted_sha1=$(printf '%s' "$engine_answer" | openssl dgst -sha1 -binary | base64 -w0)
# The extra-verification token: SHA-256 of the entropy followed by the IV string.
engine_entropy=Q0ra-entropy-of-this-device-1234
extra_verification_token=$(printf '%s%s' "$engine_entropy" "$iv_string" | \
  openssl dgst -sha256 -binary | base64 -w0)
# User data: PBKDF2-HMAC (5000 iterations) of the secret with the salt; IV = the salt.
engine_secret=Secret-1
user_data_key_sha256=$(openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt "pass:$engine_secret" \
  -kdfopt "hexsalt:$engine_salt_hex" -kdfopt iter:5000 PBKDF2 | tr -d ':' | tr 'A-F' 'a-f')
user_data_cfb=$(openssl enc -aes-256-cfb -K "$user_data_key_sha256" -iv "$engine_salt_hex" \
  -base64 -A < "$tmp/split_key.txt")
user_data_key_sha1_128=$(openssl kdf -keylen 16 -kdfopt digest:SHA1 -kdfopt "pass:$engine_secret" \
  -kdfopt "hexsalt:$engine_salt_hex" -kdfopt iter:5000 PBKDF2 | tr -d ':' | tr 'A-F' 'a-f')
user_data_cbc=$(openssl enc -aes-128-cbc -K "$user_data_key_sha1_128" -iv "$engine_salt_hex" \
  -base64 -A < "$tmp/split_key.txt")
# A text sealed under a session privacy key: AES-256-CFB, key SHA-256(key text || IV string).
engine_session_key=eKX2b4Jm0Q9sTfZ1c8WnA3yLhR6dVpGuI7oE5tBkN0M=
session_seal_key=$(printf '%s%s' "$engine_session_key" "$iv_string" | sha256)
session_sealed=$(printf '%s' "$engine_secret" | openssl enc -aes-256-cfb -K "$session_seal_key" \
  -iv "$iv_hex" -base64 -A)
# The client's secrets at rest (the key is secret_data_key above).
secret_data_sealed=$(printf '%s' "$engine_secret" | openssl enc -aes-256-cfb -K "$secret_data_key" \
  -iv "$iv_hex" -base64 -A)
# One-time-password value: Base64(SHA-256(code)).
engine_otp_code=482913
otp_value=$(printf '%s' "$engine_otp_code" | openssl dgst -sha256 -binary | base64 -w0)
# SIM-binding token.
sim_payload=com.example.kat:7e1d2c3b-aaaa-4bbb-8ccc-0123456789ab:puid-1:1700000000
sim_payload_digest=$(printf '%s%s' "$sim_payload" "$iv_string" | openssl dgst -sha256 -binary | \
  base64 -w0)
sim_key=$(printf '%s' "$engine_session_key" | sha256)
sim_token=$(printf '%s:1700000000' "$sim_payload_digest" | openssl enc -aes-256-cfb -K "$sim_key" \
  -iv "$iv_hex" -base64 -A)

{
  printf '{\n'
  printf '  "openssl": "%s",\n' "$(openssl version | cut -d' ' -f1-2)"
  for name in key_uuid key_id shared_text alpha beta rand_c rand_g cnonce gwnonce rnnc \
      cipher_list alpha_time rand_decimal alpha_plain iv_hex gcm_iv_hex client_pub_text \
      gateway_pub_text gateway_public_key_field salted_key_mode1 salted_key_mode0 \
      secret_data_key split_key_b64 agent_zavrid agent_json_b64 agent_info ecdh_shared k1 k m1 \
      m2 h mac_e mac_over_client_rand sk nonce_body final_body client_mac gateway_mac \
      client_write_key client_read_key channel_iv keystream_client_to_gateway \
      keystream_gateway_to_client session_key session_frame_body session_answer_body \
      session_client_mac session_gateway_mac session_channel_iv \
      session_keystream_client_to_gateway session_keystream_gateway_to_client rand_text \
      engine_answer engine_salt_b64 answer_digest_sha256 answer_digest_sha256_sha512 \
      answer_digest_unsalted_sha1 engine_entropy extra_verification_token engine_secret \
      user_data_key_sha256 user_data_cfb user_data_key_sha1_128 user_data_cbc \
      engine_session_key session_sealed secret_data_sealed engine_otp_code otp_value \
      sim_payload sim_payload_digest sim_token random_alpha_ciphertext; do
    printf '  "%s": "%s",\n' "$name" "${!name}"
  done
  printf '  "random_long_ciphertext": "%s"\n' "$random_long_ciphertext"
  printf '}\n'
} > "$out.tmp"
mv "$out.tmp" "$out"
echo "wrote $out"
