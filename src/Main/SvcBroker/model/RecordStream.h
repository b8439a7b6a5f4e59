// The stream form of a whole record: its elements written one after the other
// as persisted VARIANTs (see com/VariantStream.h), first to last, with nothing
// before or after them. An item's stream form is exactly this for its record.
// Stateless; any thread.
#pragma once

#include "com/Stream.h"
#include "com/Variant.h"

// Writes the elements of `record` (a SAFEARRAY of VARIANT). Stops at the first
// failing write and returns its HRESULT; DISP_E_TYPEMISMATCH when `record` is
// not a SAFEARRAY of VARIANT.
HRESULT WriteRecordToStream(const VARIANT& record, IStream* stream);

// Reads persisted VARIANTs until the stream ends and returns them as a record
// in `*record` (cleared first). The stream must end exactly between two
// elements (STG_E_READFAULT otherwise), and a record of more than
// `maxElements` elements is refused (E_INVALIDARG), so memory stays bounded by
// the stream's real length.
HRESULT ReadRecordFromStream(IStream* stream, VARIANT* record, ULONG maxElements);
