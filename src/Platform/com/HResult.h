// HRESULT values the program and its clients exchange. Their numbers are the
// Windows ones and cross the process boundary, so they must never change.
#pragma once

#include "win32/WinTypes.h"

// Success is any value with the sign bit clear, so S_FALSE counts as success too. Code that needs
// to tell S_OK from S_FALSE must compare the value itself.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// The failure codes are written as unsigned literals with the top bit set; the cast turns them
// into the negative numbers FAILED looks for.
constexpr HRESULT MakeHResult(uint32_t value) { return static_cast<HRESULT>(value); }

// Puts a Win32 error code into the low 16 bits of a 0x8007xxxx failure: 5 becomes 0x80070005, the
// value of E_ACCESSDENIED.
constexpr HRESULT HRESULT_FROM_WIN32(LONG error) {
  // Zero stays S_OK, and a negative value is taken as an HRESULT already and passes through, so
  // converting twice does no harm.
  return error <= 0 ? static_cast<HRESULT>(error)
                    : MakeHResult((static_cast<uint32_t>(error) & 0x0000FFFFu) | 0x80070000u);
}

constexpr HRESULT S_OK = 0;
// A success code for a negative answer, such as a GetErrorInfo call that finds no record.
constexpr HRESULT S_FALSE = 1;

constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
// This value and the three below have the form HRESULT_FROM_WIN32 produces, so a converted Win32
// error compares equal to them: 14 gives E_OUTOFMEMORY and 87 gives E_INVALIDARG.
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
constexpr HRESULT E_HANDLE = MakeHResult(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);

// The dispatch and Automation failures share the prefix 0x8002; the safe array functions return
// some of them.
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHResult(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHResult(0x8002000Du);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000Eu);

// The storage failures share the prefix 0x8003; streams return these for bad pointers, bad seeks
// and a full medium.
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001u);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeHResult(0x80030009u);
constexpr HRESULT STG_E_WRITEFAULT = MakeHResult(0x8003001Du);
constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001Eu);
constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070u);
constexpr HRESULT STG_E_DOCFILECORRUPT = MakeHResult(0x80030109u);

constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHResult(0x80040200u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeHResult(0x80040201u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHResult(0x80040202u);
constexpr HRESULT CONNECT_E_OVERRIDDEN = MakeHResult(0x80040203u);
constexpr HRESULT MK_E_UNAVAILABLE = MakeHResult(0x800401E3u);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0u);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHResult(0x80080005u);

constexpr HRESULT RPC_E_SERVER_DIED = MakeHResult(0x80010007u);
constexpr HRESULT RPC_E_DISCONNECTED = MakeHResult(0x80010108u);
