// Randomness from the kernel (getrandom(2)) for identifiers and tokens.
//
// Both functions block only until the kernel's pool is initialised at boot,
// and never fail afterwards; a failure of the system call itself ends the
// process, since no caller can go on without unpredictable ids.
#pragma once

#include <cstddef>
#include <string>

namespace morvo {

// `n` bytes from the kernel's cryptographic generator.
std::string random_bytes(size_t n);

// A random UUID, version 4, in the 36-character lower-case hyphenated form.
std::string uuid_v4();

}  // namespace morvo
