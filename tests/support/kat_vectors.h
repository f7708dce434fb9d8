// The known answers in the test gateway's known-answer file (tests/testgateway/kat/vectors.json),
// computed with the openssl command line from fixed inputs and the shared settings file: the
// client's tests compare against them for an answer independent of the client's code.
#pragma once

#include <json-c/json.h>

#include <cstdlib>
#include <cstdio>
#include <string>

namespace kat {

// The text of one vector by its name; aborts the test program when the file or the name is
// missing (a test without its answer would prove nothing).
inline std::string vector(const std::string& name) {
  static json_object* const vectors = [] {
    const std::string path = std::string(QORA_SOURCE_DIR) + "/tests/testgateway/kat/vectors.json";
    json_object* parsed = json_object_from_file(path.c_str());
    if (!parsed) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      std::abort();
    }
    return parsed;
  }();
  json_object* value = nullptr;
  if (!json_object_object_get_ex(vectors, name.c_str(), &value) || !json_object_is_type(value, json_type_string)) {
    std::fprintf(stderr, "no known answer named %s\n", name.c_str());
    std::abort();
  }
  return json_object_get_string(value);
}

}  // namespace kat
