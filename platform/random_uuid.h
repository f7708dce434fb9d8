// A fresh random (version 4) UUID in its standard upper-case text form, from the kernel's random
// source. Empty only when the kernel gives no random bytes.
#pragma once

#include <string>

std::string platform_random_uuid();
