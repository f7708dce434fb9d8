"""The users' signing certificates as this gateway holds them (one per user and device, from
the upload after login) and the checks made with them: the upload's proof of its key, a signed
notification answer, the public key of a sign-data request.

Signatures are RSA PKCS#1 v1.5 over SHA-256, Base64 on the wire. A signature is judged
"valid", "bad" (it does not verify, or cannot be read), "missing" (none sent where one is
needed) or "unknown" (the gateway holds no certificate for that user and device); the scenario's
"signing.status" gives the status code of each refusal.
"""

import base64
import binascii
import datetime
import warnings

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.x509.oid import NameOID

ISSUER = {"O": "ZELKOR INC", "CN": "ZAVRID"}


def b64decode(text):
    """Strict Base64 (standard alphabet, padded); None when it is not."""
    if not isinstance(text, str) or not text:
        return None
    try:
        return base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        return None


def load_certificate_b64(text):
    """The certificate of a Base64 PEM text (as uploaded); None when it does not decode."""
    pem = b64decode(text)
    if pem is None:
        return None
    try:
        with warnings.catch_warnings():
            # The client's certificate has serial number 0, which newer python3-cryptography
            # only warns about for now.
            warnings.simplefilter("ignore")
            return x509.load_pem_x509_certificate(pem)
    except ValueError:
        return None


def verify(public_key, data, signature_b64):
    """'valid' or 'bad' for a Base64 signature over data with an RSA public key."""
    sig = b64decode(signature_b64)
    if sig is None or not isinstance(public_key, rsa.RSAPublicKey):
        return "bad"
    try:
        public_key.verify(sig, data, padding.PKCS1v15(), hashes.SHA256())
    except InvalidSignature:
        return "bad"
    return "valid"


def held_certificate(user, device_id):
    """The certificate this gateway holds for the user on that device, or None."""
    text = user.signing_certs.get(device_id) if user is not None else None
    return load_certificate_b64(text) if text else None


def judge(user, device_id, data, signature_b64):
    """A signature over data by the user's key on that device: valid, bad, missing, unknown."""
    if not signature_b64:
        return "missing"
    cert = held_certificate(user, device_id)
    if cert is None:
        return "unknown"
    return verify(cert.public_key(), data, signature_b64)


def same_public_key(user, device_id, pub_key_b64):
    """Whether a Base64 public-key PEM is the key of the certificate held for the user on that
    device: 'valid', 'bad' (another key, or unreadable) or 'unknown' (no certificate held)."""
    cert = held_certificate(user, device_id)
    if cert is None:
        return "unknown"
    pem = b64decode(pub_key_b64)
    try:
        key = serialization.load_pem_public_key(pem) if pem else None
    except (ValueError, TypeError):
        key = None
    if key is None:
        return "bad"
    held = cert.public_key().public_bytes(serialization.Encoding.DER,
                                          serialization.PublicFormat.SubjectPublicKeyInfo)
    sent = key.public_bytes(serialization.Encoding.DER,
                            serialization.PublicFormat.SubjectPublicKeyInfo)
    return "valid" if held == sent else "bad"


def refusal_status(config, outcome):
    """The status code that refuses a missing, bad or unknown signature (None for valid)."""
    if outcome == "valid":
        return None
    return int(config.section("signing").get("status", {}).get(outcome))


def _names(name):
    out = {}
    for attr in name:
        key = {NameOID.COMMON_NAME: "CN", NameOID.ORGANIZATION_NAME: "O"}.get(attr.oid)
        out[key or attr.oid.dotted_string] = attr.value
    return out


def _utc(cert, which):
    attr = which + "_utc"
    if hasattr(cert, attr):
        return getattr(cert, attr)
    return getattr(cert, which).replace(tzinfo=datetime.timezone.utc)


def certificate_findings(cert, primary_user_id, certificate_text, signature_b64, now=None):
    """What is wrong with an uploaded signing certificate, as two lists: reasons to refuse it
    (a key that is not RSA, an upload signature that is not the key's over the certificate
    text, a certificate not self-signed by its key, another common name) and remarks that do
    not refuse it (version, issuer, digest, validity other than the client makes)."""
    refuse, remarks = [], []
    key = cert.public_key()
    if not isinstance(key, rsa.RSAPublicKey):
        refuse.append("the signing certificate's key is not RSA")
    else:
        # The upload proves the key: its signature over the Base64 certificate text.
        if verify(key, certificate_text.encode("ascii"), signature_b64) != "valid":
            refuse.append("sign_data is not the certificate key's signature over the "
                          "certificate text")
        try:
            key.verify(cert.signature, cert.tbs_certificate_bytes, padding.PKCS1v15(),
                       cert.signature_hash_algorithm)
        except InvalidSignature:
            refuse.append("the signing certificate is not self-signed by its key")
    cn = [a.value for a in cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME)]
    if primary_user_id is not None and cn != [primary_user_id]:
        refuse.append("the signing certificate names %r, not the primary user id %r"
                      % (cn, primary_user_id))
    if cert.version != x509.Version.v3:
        remarks.append("the signing certificate is not X.509 version 3")
    if _names(cert.issuer) != ISSUER:
        remarks.append("the signing certificate's issuer is %r, not %r"
                       % (_names(cert.issuer), ISSUER))
    if not isinstance(cert.signature_hash_algorithm, hashes.SHA256):
        remarks.append("the signing certificate is not signed with SHA-256")
    now = now or datetime.datetime.now(datetime.timezone.utc)
    before, after = _utc(cert, "not_valid_before"), _utc(cert, "not_valid_after")
    if not before <= now < after:
        remarks.append("the signing certificate is not valid now (%s to %s)" % (before, after))
    if isinstance(key, rsa.RSAPublicKey) and key.key_size < 2048:
        remarks.append("the signing key has %d bits" % key.key_size)
    return refuse, remarks


def stranger_certificate(common_name):
    """A certificate of a fresh key for the name (Base64 PEM as uploaded): held in place of
    the user's own, it makes the user's signatures fail to verify."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(1)
            .not_valid_before(now - datetime.timedelta(seconds=600))
            .not_valid_after(now + datetime.timedelta(days=365))
            .sign(key, hashes.SHA256()))
    return base64.b64encode(cert.public_bytes(serialization.Encoding.PEM)).decode("ascii")
