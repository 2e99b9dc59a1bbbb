#pragma once

#include <cstddef>

#include "PlatformLayer.h"

// Expansion of ${type:name|default} tokens in the launcher's command template, from the
// environment (env:), the registry (reg:) and the launcher's own file (app:).
namespace pitwarden::launcher {

// Size of the buffers for a token's body, its default and each token type's value.
constexpr std::size_t kTokenBufferSize = 256;
// Size of the buffer for a registry value's name.
constexpr std::size_t kRegistryValueNameSize = 64;
// Size of the buffer for the program name with the executable suffix added.
constexpr std::size_t kModuleNameSize = 128;
// Size of the buffer for the launcher's own file name.
constexpr std::size_t kOwnFileNameSize = 256;

using TokenBuffer = char[kTokenBufferSize];

// Writes the expansion of text into result (size bytes). Returns false when the launcher must
// end with status -1 and run nothing: a token of an unknown type, or a text that does not fit its
// buffer. Its message has been shown then.
bool substituteTokens(PlatformLayer& platform, char* result, std::size_t size, const char* text,
                      const char* programName);

// The resolvers write the token's value into value. A failure they report without a default to
// fall back on leaves value empty, and they return true: substitution goes on. They return false
// only when a text does not fit its buffer, after showing why; a registry value too long to read
// is not such a text but a failed read.
// defaultValue is nullptr when the token has no default (which differs from an empty default).
bool resolveEnvToken(PlatformLayer& platform, TokenBuffer& value, const char* name,
                     const char* defaultValue);
bool resolveRegToken(PlatformLayer& platform, TokenBuffer& value, const char* name,
                     const char* defaultValue);
// App variables never fall back on the default.
bool resolveAppToken(PlatformLayer& platform, TokenBuffer& value, const char* name,
                     const char* defaultValue, const char* programName);

}  // namespace pitwarden::launcher
