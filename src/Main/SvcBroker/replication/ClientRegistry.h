// Where the client keeps its standing with the service between runs: under
// HKCU SOFTWARE\Zembla Player, ClientId (DWORD), SecretKey (text, protected
// for the user), SequenceNum (the signing counter as lower-case hexadecimal
// text) and NotificationETag (the notification version tag). The names and
// forms are in users' registries already and never change.
//
// Plain functions on a key the caller opened: any thread.
#pragma once

#include <string>

#include "res/RegistrySettings.h"

class CRegistryKey;

// The ERROR line when the key cannot be opened or created, as it stands.
constexpr char kPlayerKeyOpenError[] = "Failed top open Registry Key: HKEY_CURRENT_USER\\SOFTWARE\\Zembla Player";

// The signing key text as the service sent it (base64 of 20 bytes). A
// protected value gives back the text that was protected; an older plain
// value is that text itself, so both reach signing alike. Empty when there
// is no value, or it cannot be read (a changed value, a lost master key):
// the caller then treats the key as missing.
std::string ReadSecretKey(CRegistryKey& key);

// Stores the key text protected. An empty text stores nothing. False when
// the protection or the write fails; the old value then stays.
bool WriteSecretKey(CRegistryKey& key, const std::string& keyText);
