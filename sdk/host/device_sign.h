// Small machine-signature routines kept for the application's client-side fingerprint check.
// Nothing in the program calls that check today.
#pragma once

#include <cstddef>
#include <string>

class DeviceSign {
 public:
  DeviceSign() = default;
  explicit DeviceSign(std::string& signature);

  // The machine signature into signature; true when it is not empty.
  bool getDeviceSignature(std::string& signature);
  // The first result register of processor-identification leaves 0 to 4, as signed decimal
  // numbers joined by "-". Empty on processors without the instruction.
  void getCpuId(std::string& signature);

  void getCpuBrand() {}
  void GetLocalComputerName() {}
  void writeToFile(const std::string&, const std::string&) {}
  bool getHDSerialNum(std::string&) { return true; }
};

bool IsWow64();
size_t devSign_strlen(const char* text);

namespace zv {

// The key of the client-side fingerprint check (setting "csd_rc4_key"), set by
// ZvStaticStringsInit at program start.
extern std::string STATIC_RANDOM_STR2;

// The RC4 stream cipher over size bytes: a new heap buffer the caller frees (NULL without data,
// key or memory). The same call decrypts. Not for protecting anything of value.
unsigned char* EnDeCrypt(const unsigned char* data, size_t size, const unsigned char* key, size_t key_len);

}  // namespace zv

void ZvStaticStringsInit();
