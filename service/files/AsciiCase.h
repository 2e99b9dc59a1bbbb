#pragma once

// Letter case as the service folds it everywhere (user names, the window command, keys of
// adminRights.cfg): A-Z only, whatever the character type, so that no locale changes it.
template <class Char>
constexpr Char asciiLower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}
