/*
 * Shortens a secret to a recognisable prefix; an empty one gives "...".
 */
#include "base/LoggableSecret.h"

namespace {

constexpr std::string::size_type kShownCharacters = 4;

}  // namespace

std::string LoggableSecret(const std::string& secret) { return secret.substr(0, kShownCharacters) + "..."; }
