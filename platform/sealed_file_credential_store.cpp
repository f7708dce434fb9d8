// The sealed-file credential store. One line per entry:
//   "v1" SP base64(service) SP base64(account) SP base64(nonce) SP base64(ciphertext || tag)
// AES-256-GCM with a fresh 12-byte nonce per value; the additional data binds the value to
// its service and account. The file is replaced atomically (a new file, then rename).
#include "platform/credential_store.h"
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

const size_t kKeySize = 32;
const size_t kNonceSize = 12;
const size_t kTagSize = 16;
const char kVersion[] = "v1";

// The strings hold raw bytes; base64 exists only in the file's text. After parse_entries the nonce
// is exactly kNonceSize long and sealed at least kTagSize, which open_sealed relies on without
// checking again.
struct Entry {
  std::string service;
  std::string account;
  std::string nonce;
  std::string sealed;  // ciphertext followed by the tag
};

std::string base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
  // appends: a 12-byte nonce needs 4 * 4 + 1 = 17, and the resize below drops the NUL to leave 16.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Leaves *out untouched on failure. Empty text decodes to empty bytes, so an empty service or
// account survives the round trip.
bool unbase64(const std::string& text, std::string* out) {
  if (text.size() % 4 != 0) return false;
  if (text.empty()) {
    out->clear();
    return true;
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  // Seventeen bytes encode to 24 characters ending in one "="; the decoder reports 18 for them, so
  // one has to come off.
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text[text.size() - 1] == '=') --size;
  if (text[text.size() - 2] == '=') --size;
  bytes.resize(size);
  *out = bytes;
  return true;
}

// Sealing and opening must build this identically, or the tag check fails. The NUL separators keep
// neighbouring names apart: "ab" with "c" gives v1, NUL, ab, NUL, c, while "a" with "bc" puts the
// second NUL one byte earlier.
std::string additional_data(const std::string& service, const std::string& account) {
  std::string aad = kVersion;
  aad += '\0';
  aad += service;
  aad += '\0';
  aad += account;
  return aad;
}

std::string errno_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// All or nothing: one bad line fails the whole file. Entries read before it may remain in
// *entries, so callers use the list only on true.
bool parse_entries(const std::string& text, std::vector<Entry>* entries, std::string* error) {
  entries->clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    std::vector<std::string> fields;
    size_t at = 0;
    // Adjacent spaces yield an empty field rather than being merged, so an entry with an empty
    // account still has five fields.
    for (;;) {
      const size_t space = line.find(' ', at);
      fields.push_back(line.substr(at, space == std::string::npos ? std::string::npos : space - at));
      if (space == std::string::npos) break;
      at = space + 1;
    }
    Entry entry;
    if (fields.size() != 5 || fields[0] != kVersion || !unbase64(fields[1], &entry.service) ||
        !unbase64(fields[2], &entry.account) || !unbase64(fields[3], &entry.nonce) ||
        !unbase64(fields[4], &entry.sealed) || entry.nonce.size() != kNonceSize ||
        entry.sealed.size() < kTagSize) {
      if (error) *error = "the credential file is damaged";
      return false;
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

// Nonces and sealed bytes are written back as parsed, so rewriting the file needs no key and
// leaves the other values as they were.
std::string format_entries(const std::vector<Entry>& entries) {
  std::string text;
  for (const auto& e : entries) {
    text += std::string(kVersion) + " " + base64(e.service) + " " + base64(e.account) + " " +
            base64(e.nonce) + " " + base64(e.sealed) + "\n";
  }
  return text;
}

// The key, wiped when it goes.
struct Key {
  unsigned char bytes[kKeySize];
  Key() { std::memset(bytes, 0, sizeof bytes); }
  ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Reads the key file: a regular file of exactly 32 bytes owned by us.
bool load_key(const std::string& path, Key* key, bool* missing, std::string* error) {
  *missing = false;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. Only ENOENT
  // sets *missing, and *error is then left alone: get reports the lack, set creates a key.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
    } else if (error) {
      *error = errno_text("cannot open", path);
    }
    return false;
  }
  struct stat st;
  // Checked on the open descriptor, so the file examined is the one read even if the path is
  // replaced meanwhile.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            st.st_size == static_cast<off_t>(kKeySize);
  if (!ok) {
    if (error) *error = "the credential key " + path + " is not a 32-byte file of ours";
  } else {
    size_t got = 0;
    while (got < kKeySize) {
      ssize_t n = ::read(fd, key->bytes + got, kKeySize - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == kKeySize;
    if (!ok && error) *error = errno_text("cannot read", path);
  }
  ::close(fd);
  return ok;
}

bool create_key(const std::string& path, Key* key, std::string* error) {
  if (RAND_bytes(key->bytes, kKeySize) != 1) {
    if (error) *error = "no random bytes for a credential key";
    return false;
  }
  // O_EXCL refuses an existing file, so a key that appeared since load_key is not overwritten,
  // which would make values sealed with it unreadable. Mode 0600 gives access to the owner alone.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error) *error = errno_text("cannot create", path);
    return false;
  }
  // fsync comes before success is reported because set writes the sealed value next, and that
  // value is useless if its key is lost.
  const bool ok = platform_write_all(fd, reinterpret_cast<const char*>(key->bytes), kKeySize) && ::fsync(fd) == 0;
  ::close(fd);
  // A partial key left behind would fail load_key's size check and also block the next create_key
  // through O_EXCL.
  if (!ok) {
    if (error) *error = errno_text("cannot write", path);
    ::unlink(path.c_str());
  }
  return ok;
}

bool seal(const Key& key, const std::string& aad, const SecretText& secret, Entry* entry) {
  entry->nonce.assign(kNonceSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&entry->nonce[0]), kNonceSize) != 1) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  // GCM adds no padding, so a 10-byte secret gives 10 bytes of ciphertext and 26 in all.
  entry->sealed.assign(secret.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(&entry->sealed[0]);
  int len = 0, tail = 0;
  // The order matters: cipher, nonce length, key and nonce, additional data (null output),
  // plaintext, final step, and then the tag, which is available only once the final step is done.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.bytes,
                               reinterpret_cast<const unsigned char*>(entry->nonce.data())) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx, out, &len, reinterpret_cast<const unsigned char*>(secret.data()),
                              static_cast<int>(secret.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out + len, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out + secret.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool open_sealed(const Key& key, const std::string& aad, const Entry& entry, SecretText* secret) {
  const size_t size = entry.sealed.size() - kTagSize;
  // Decryption yields plaintext before the tag is checked, so it goes into a local that is wiped
  // on return unless the final step accepts the tag.
  SecretText plain;
  auto* out = reinterpret_cast<unsigned char*>(plain.prepare(size));
  const auto* in = reinterpret_cast<const unsigned char*>(entry.sealed.data());
  std::string tag = entry.sealed.substr(size);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int len = 0, tail = 0;
  // The tag is set before the final step, which compares it; a wrong key, or a changed nonce, name
  // or ciphertext, makes that step fail.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.bytes,
                               reinterpret_cast<const unsigned char*>(entry.nonce.data())) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx, out, &len, in, static_cast<int>(size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, &tag[0]) == 1 &&
            EVP_DecryptFinal_ex(ctx, out + len, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (ok) *secret = std::move(plain);
  return ok;
}

// The pointer leads into the vector, so it must not be used after entries are added or erased.
Entry* find(std::vector<Entry>* entries, const std::string& service, const std::string& account) {
  for (auto& e : *entries)
    if (e.service == service && e.account == account) return &e;
  return nullptr;
}

}  // namespace

SealedFileCredentialStore::SealedFileCredentialStore(std::string store_path, std::string key_path)
    : store_path_(std::move(store_path)), key_path_(std::move(key_path)) {}

std::string SealedFileCredentialStore::describe() const { return "sealed file " + store_path_; }

CredentialResult SealedFileCredentialStore::get(const std::string& service, const std::string& account,
                                                SecretText* secret, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  secret->clear();
  std::string text;
  bool missing = false;
  if (!platform_read_private_file(store_path_, &text, &missing, error))
    return missing ? CredentialResult::NotFound : CredentialResult::Failed;
  std::vector<Entry> entries;
  if (!parse_entries(text, &entries, error)) return CredentialResult::Failed;
  const Entry* entry = find(&entries, service, account);
  if (!entry) return CredentialResult::NotFound;
  // The key is loaded only after a match, so asking for an absent value gives NotFound even
  // without a key file.
  Key key;
  if (!load_key(key_path_, &key, &missing, error)) {
    if (missing && error) *error = "the credential key " + key_path_ + " is missing";
    return CredentialResult::Failed;
  }
  if (!open_sealed(key, additional_data(service, account), *entry, secret)) {
    if (error) *error = "the stored value of " + service + " cannot be opened";
    return CredentialResult::Failed;
  }
  return CredentialResult::Found;
}

bool SealedFileCredentialStore::set(const std::string& service, const std::string& account,
                                    const SecretText& secret, std::string* error) {
  // Held across read, change and replace: two concurrent calls on this object would otherwise both
  // start from the same list, and the later write would drop the other's entry.
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  bool missing = false;
  std::vector<Entry> entries;
  if (!platform_read_private_file(store_path_, &text, &missing, error)) {
    if (!missing) return false;
  } else if (!parse_entries(text, &entries, error)) {
    // A damaged file is left for inspection rather than overwritten.
    return false;
  }
  Key key;
  if (!load_key(key_path_, &key, &missing, error)) {
    if (!missing || !create_key(key_path_, &key, error)) return false;
  }
  Entry sealed;
  sealed.service = service;
  sealed.account = account;
  if (!seal(key, additional_data(service, account), secret, &sealed)) {
    if (error) *error = "cannot seal the value";
    return false;
  }
  // Replaced in place, so setting a value again does not add a second line for the same service
  // and account.
  if (Entry* existing = find(&entries, service, account)) {
    *existing = std::move(sealed);
  } else {
    entries.push_back(std::move(sealed));
  }
  return platform_replace_private_file(store_path_, format_entries(entries), error);
}

bool SealedFileCredentialStore::remove(const std::string& service, const std::string& account,
                                       std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  bool missing = false;
  // A missing file means there is nothing to remove, which counts as success.
  if (!platform_read_private_file(store_path_, &text, &missing, error)) return missing;
  std::vector<Entry> entries;
  if (!parse_entries(text, &entries, error)) return false;
  const size_t before = entries.size();
  // Erases every match, not just the first one that find would return.
  for (auto it = entries.begin(); it != entries.end();) {
    it = (it->service == service && it->account == account) ? entries.erase(it) : it + 1;
  }
  if (entries.size() == before) return true;
  return platform_replace_private_file(store_path_, format_entries(entries), error);
}
