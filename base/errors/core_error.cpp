// Packing and unpacking of the error word.
#include "base/errors/core_error.h"

#include "base/pellar/core_log.h"

// Packs a failure into a single 32-bit word and splits such a word back into its fields, both with
// the same shifts and masks, so the two sides must change together. An error number that does not
// fit is replaced rather than masked, because a masked 8192 would turn into 0.
int core_generate_error(int layer, int api, int operation, int error) {
  int kept = error;
  if (error != 0 && (error < 1 || error > CORE_ERR_ERROR_MAX)) {
    kept = CORE_ERR_UNKNOWN_GATEWAY_ERROR;
    core_log(CORE_LOG_WARN, "error %d does not fit the error word, reported as %d", error, kept);
  }
  int word = 0;
  if (kept != 0) {
    // Layer 1, API 2, operation 0 and error 49 give 0x10000000 | 0x400000 | 0x31 = 0x10400031.
    word = static_cast<int>(((static_cast<uint32_t>(layer) & 0x7u) << 28) |
                            ((static_cast<uint32_t>(api) & 0x7Fu) << 21) |
                            ((static_cast<uint32_t>(operation) & 0xFFu) << 13) |
                            (static_cast<uint32_t>(kept) & 0x1FFFu));
  }
  if (core_log_get_level() >= CORE_LOG_DEBUG)
    core_log(CORE_LOG_DEBUG, "ERROR INFO : layer %d, api %d, operation %d, error %d, long error %d", layer, api,
             operation, error, word);
  return word;
}

void core_decode_error(int long_error, uint16_t* layer, uint16_t* api, uint16_t* operation, uint16_t* error) {
  uint32_t w = static_cast<uint32_t>(long_error);
  if (layer) *layer = static_cast<uint16_t>((w >> 28) & 0x7u);
  if (api) *api = static_cast<uint16_t>((w >> 21) & 0x7Fu);
  if (operation) *operation = static_cast<uint16_t>((w >> 13) & 0xFFu);
  if (error) *error = static_cast<uint16_t>(w & 0x1FFFu);
}

int intern_get_idv_error(int idv_error) {
  if (idv_error <= 0) return 0;
  if (idv_error <= 181) return idv_error + 219;
  return 146;
}
