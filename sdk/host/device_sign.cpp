/*
 * Derives a text signature from the processor's identification leaves and holds the RC4 routine,
 * whose key string stays empty until ZvStaticStringsInit copies it from the settings.
 */
#include "sdk/host/device_sign.h"

#include "base/pellar/core_settings.h"
#include "platform/cpu_signature.h"

#include <cstdlib>
#include <cstring>
#include <utility>

DeviceSign::DeviceSign(std::string& signature) { getCpuId(signature); }

bool DeviceSign::getDeviceSignature(std::string& signature) {
  getCpuId(signature);
  return !signature.empty();
}

void DeviceSign::getCpuId(std::string& signature) {
  signature.clear();
  for (unsigned leaf = 0; leaf <= 4; ++leaf) {
    unsigned eax = 0;
    // One unreadable leaf empties the whole text, so a caller gets five numbers or nothing.
    if (!platform_cpuid_eax(leaf, &eax)) {
      signature.clear();
      return;
    }
    if (leaf) signature += "-";
    // The cast makes a register with bit 31 set negative: 0xFFFFFFFF after a separator reads
    // "--1".
    signature += std::to_string(static_cast<int>(eax));
  }
}

bool IsWow64() { return true; }

size_t devSign_strlen(const char* text) { return text ? std::strlen(text) : 0; }

namespace zv {

std::string STATIC_RANDOM_STR2;

unsigned char* EnDeCrypt(const unsigned char* data, size_t size, const unsigned char* key, size_t key_len) {
  if (!data || !key || key_len == 0) return nullptr;
  // malloc(0) may return NULL, which a caller would take for failure, so empty input still gets
  // one byte.
  unsigned char* out = static_cast<unsigned char*>(std::malloc(size ? size : 1));
  if (!out) return nullptr;
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    // A short key repeats: with key_len 3, step 4 uses key[1].
    j = (j + s[i] + key[static_cast<size_t>(i) % key_len]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  for (size_t n = 0, i = 0, j = 0; n < size; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    out[n] = static_cast<unsigned char>(data[n] ^ s[(s[i] + s[j]) & 0xFF]);
  }
  return out;
}

}  // namespace zv

void ZvStaticStringsInit() { zv::STATIC_RANDOM_STR2 = core_setting_string("csd_rc4_key"); }
