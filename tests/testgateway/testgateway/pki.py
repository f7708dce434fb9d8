"""A small test certificate authority: TLS server and client certificates, PKCS#12 bundles,
and signing of the certificate requests that clients send with their user session."""

import base64
import datetime
import ipaddress
import secrets

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def _now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)


def _name(cn, org="Test Gateway"):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, org),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def _key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def cert_pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


class CertificateAuthority:
    def __init__(self, key, cert):
        self.key = key
        self.cert = cert

    @classmethod
    def create(cls, cn="Test Gateway CA", days=3650):
        key = _key()
        now = _now()
        cert = (x509.CertificateBuilder()
                .subject_name(_name(cn)).issuer_name(_name(cn))
                .public_key(key.public_key())
                .serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(hours=1))
                .not_valid_after(now + datetime.timedelta(days=days))
                .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                             key_encipherment=False, data_encipherment=False,
                                             key_agreement=False, key_cert_sign=True,
                                             crl_sign=True, encipher_only=False,
                                             decipher_only=False), critical=True)
                .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                               critical=False)
                .sign(key, hashes.SHA256()))
        return cls(key, cert)

    @classmethod
    def load(cls, key_pem_bytes, cert_pem_bytes):
        return cls(serialization.load_pem_private_key(key_pem_bytes, password=None),
                   x509.load_pem_x509_certificate(cert_pem_bytes))

    def _leaf(self, subject, public_key, days, server_names=(), client=False, server=False):
        now = _now()
        b = (x509.CertificateBuilder()
             .subject_name(subject).issuer_name(self.cert.subject)
             .public_key(public_key)
             .serial_number(x509.random_serial_number())
             .not_valid_before(now - datetime.timedelta(minutes=10))
             .not_valid_after(now + datetime.timedelta(days=days))
             .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
             .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                 self.key.public_key()), critical=False))
        usages = []
        if server:
            usages.append(ExtendedKeyUsageOID.SERVER_AUTH)
        if client:
            usages.append(ExtendedKeyUsageOID.CLIENT_AUTH)
        if usages:
            b = b.add_extension(x509.ExtendedKeyUsage(usages), critical=False)
        if server_names:
            alt = []
            for n in server_names:
                try:
                    alt.append(x509.IPAddress(ipaddress.ip_address(n)))
                except ValueError:
                    alt.append(x509.DNSName(n))
            b = b.add_extension(x509.SubjectAlternativeName(alt), critical=False)
        return b.sign(self.key, hashes.SHA256())

    def server_certificate(self, names=("localhost", "127.0.0.1", "::1"), days=825):
        key = _key()
        return key, self._leaf(_name(names[0]), key.public_key(), days, server_names=names,
                               server=True)

    def client_certificate(self, cn="test-client", days=825):
        key = _key()
        return key, self._leaf(_name(cn), key.public_key(), days, client=True)

    def sign_csr(self, csr_pem, days=365):
        """Signs a PEM certificate request; its subject is kept, its signature checked."""
        csr = x509.load_pem_x509_csr(csr_pem if isinstance(csr_pem, bytes) else csr_pem.encode())
        if not csr.is_signature_valid:
            raise ValueError("certificate request signature does not verify")
        return self._leaf(csr.subject, csr.public_key(), days, client=True)


def pkcs12_b64(key, cert, password, cas=(), friendly_name=b"client"):
    """Base64 of a DER PKCS#12 bundle holding the key, the certificate and the CAs."""
    enc = serialization.BestAvailableEncryption(password.encode("utf-8"))
    der = pkcs12.serialize_key_and_certificates(friendly_name, key, cert, list(cas) or None, enc)
    return base64.b64encode(der).decode("ascii")


def random_password():
    return secrets.token_urlsafe(12)
