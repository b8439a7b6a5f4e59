// The program's string resources: the user-facing texts, by id (101 to 155).
// Immutable; safe from any thread.
#pragma once

#include <string>

#include "win32/WinTypes.h"

// Copies the text of `id` into `buffer` (at most `bufferMax - 1` characters
// and a terminating zero) and returns the number of characters copied; 0 when
// the id has no text. Like Win32, a null buffer or a size of 0 copies nothing.
int LoadString(UINT id, char* buffer, int bufferMax);

// The whole text of `id`; empty when the id has no text.
std::string LoadStringText(UINT id);
