// A method's arguments as zbctl takes them from its command line, led by the
// method's table row: one word for each number or text input, and for a
// record either its tagged JSON form (VariantJson.h) or, when the method
// takes a named record form (RecordForms.h), any run of "FIELD=value" words
// over a new item's record. Out arguments take no word.
//
// Pure functions; one thread at a time per frame.
#pragma once

#include <string>
#include <vector>

#include "ipc/IpcInterface.h"

// The VARIANT type code an argument kind travels as in a record (ULONG
// VT_UI4, LONG VT_I4, SHORT VT_I2, BSTR VT_BSTR); VT_VARIANT for a VARIANT.
VARTYPE IpcTypeVarType(EIpcType type);

// "GetLoopCategories(out VARIANT pvarCatArray)": each argument's direction,
// kind and name, and the record form a VARIANT holds where the method says
// one ("GetLoopById(in ULONG nLoopId, out VARIANT pvarLoop: Loop record)").
std::string DescribeIpcMethod(const SIpcMethod& method);

// Fills the In and InOut arguments of `frame` (made for `method`) from
// `words`. False, with `problem` naming the argument, for a word that does
// not read as its argument, a missing argument or a word left over.
bool ReadCallInputs(const SIpcMethod& method, const std::vector<std::string>& words, CIpcFrame& frame,
                    std::string* problem);
