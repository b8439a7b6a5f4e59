// The persisted form of a VARIANT in a stream: the VARTYPE (2 bytes), then the
// value. Numbers are their little-endian bytes (1, 2, 4 or 8 by type); a BSTR
// is a 32-bit byte count that includes the 2-byte terminator, then that many
// bytes of UTF-16 ending with the terminator; a count of 0 stands for a null
// BSTR, so null and empty texts stay apart. VT_EMPTY and VT_NULL have no value.
// Interfaces, arrays and references have no persisted form
// (DISP_E_BADVARTYPE). The layout is stored by clients, so it never changes.
// Stateless; any thread.
#pragma once

#include "com/Stream.h"
#include "com/Variant.h"

// Writes `value`. Returns the first failing write's HRESULT, STG_E_MEDIUMFULL
// for a short write, DISP_E_BADVARTYPE for a type without a persisted form.
HRESULT WriteVariantToStream(IStream* stream, const VARIANT& value);

// Reads one persisted VARIANT into `*value` (cleared first). A stream that
// ends early gives STG_E_READFAULT; an unknown type DISP_E_BADVARTYPE; a
// malformed text length STG_E_DOCFILECORRUPT. The stream's own length fields
// are never trusted for an allocation: a text grows only as its bytes arrive.
// On failure `*value` is VT_EMPTY.
HRESULT ReadVariantFromStream(IStream* stream, VARIANT* value);
