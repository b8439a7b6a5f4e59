// Per-user protection of short secrets (the account's secret key) kept in
// the registry. A protected value is "zbp1:" followed by the base64 of a
// 12-byte nonce, the AES-256-GCM ciphertext and its 16-byte tag, under a
// 32-byte master key that belongs to the user alone:
// $XDG_CONFIG_HOME/Zembla/master.key (or ~/.config/...), mode 0600, made on
// first use. A value without the prefix is an older, unprotected one: plain
// base64 of the secret, which the caller reads and stores protected next
// time. Safe from any thread and from several processes at once: the first
// to create the key wins and the others read its key.
#pragma once

#include <string>

// "zbp1:" marks a protected value; the format behind it never changes
// without a new prefix.
constexpr const char kProtectedSecretPrefix[] = "zbp1:";

// Encrypts `secret` (any bytes) into `*stored`. False when the master key
// cannot be read or created, or the encryption fails.
bool ProtectSecret(const std::string& secret, std::string* stored);

// Recovers the secret from a stored value. A protected value must decrypt
// and authenticate under the user's key (a changed byte fails); a value
// without the prefix must be valid base64, and `*wasProtected` is then false.
// False, with `*secret` cleared, for anything else.
bool UnprotectSecret(const std::string& stored, std::string* secret, bool* wasProtected);

// The master key's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string GetMasterKeyPath();

// Strict base64 (padded, no white space).
std::string Base64Encode(const std::string& bytes);
bool Base64Decode(const std::string& text, std::string* bytes);
