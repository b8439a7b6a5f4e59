// secutils: the base64 text form (standard alphabet, "=" padding) in which the
// service hands out secret keys and in which request digests are sent.
//
// Any thread may call both functions. EncodeBase64 writes into a buffer of the
// calling thread, so the session's signing on the main thread and on the
// replication thread never share one.
#pragma once

#include <cstddef>

// Most characters EncodeBase64 produces: its buffer holds 127 bytes, the text
// and its terminating zero. Inputs of more than 93 bytes do not fit.
constexpr size_t ZBS_BASE64_MAX_TEXT = 126;

// Encodes `*length` bytes of `data`. Returns the calling thread's buffer
// holding the zero-terminated text and writes the text's length back through
// `length`; the buffer stays valid until the same thread encodes again.
// Returns null (reported, `*length` unchanged) when an argument is null, the
// text would not fit, or the thread's buffer is in use.
char* EncodeBase64(const unsigned char* data, int* length);

// Decodes `text` (a NUL ends it) into `dst`, writing at most `capacity`
// bytes, and returns the number of bytes the text decodes to, which is more
// than was written when the destination is too small. "=" ends the data: one
// "=" in the last place of a group of four gives two bytes for that group,
// "==" one byte. Characters outside the alphabet add no bits but still take
// their place in the group. `*error` (when given) is set to true when the
// text ends inside a group, has padding in the first two places of a group or
// a single "=" in the third, or decodes to more than `capacity` bytes; it is
// otherwise set to false.
size_t DecodeBase64(const char* text, unsigned char* dst, size_t capacity, bool* error);
