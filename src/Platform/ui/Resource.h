// The program's resources: byte resources (images, icons, cursors, data)
// registered by the program at start-up under a type and a name, found again
// by FindResource and LoadImage as on Win32. Integer names and types are
// written MAKEINTRESOURCE(id); a text name "#202" is the same as id 202.
// Menus have their own table (Menu.h).
//
// Thread rules: any thread; the table has its own lock. Registered bytes are
// borrowed and must stay valid for the process's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/WinTypes.h"

using HINSTANCE = struct HINSTANCE__*;
using HMODULE = HINSTANCE;
using HRSRC = struct HRSRC__*;
using HGLOBAL = void*;

inline LPSTR MAKEINTRESOURCE(WORD id) { return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(id)); }
inline bool IS_INTRESOURCE(LPCSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

// Resource types.
inline const LPCSTR RT_CURSOR = MAKEINTRESOURCE(1);
inline const LPCSTR RT_BITMAP = MAKEINTRESOURCE(2);
inline const LPCSTR RT_ICON = MAKEINTRESOURCE(3);
inline const LPCSTR RT_RCDATA = MAKEINTRESOURCE(10);

// LoadImage types and flags.
constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT IMAGE_CURSOR = 2;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr UINT LR_SHARED = 0x8000;

// Registers `size` bytes at `data` under `type` and `name`, replacing an
// earlier registration. False for a null type, name or data.
bool RegisterResource(LPCSTR type, LPCSTR name, const void* data, size_t size);
void UnregisterResource(LPCSTR type, LPCSTR name);

// The key a resource name or type is kept under: "#<id>" for an integer
// (and for a text "#<digits>"), else the text in capitals.
std::string ResourceKey(LPCSTR name);

// The module handle stands for the program; there is only one.
HMODULE GetModuleHandle(LPCSTR moduleName);

// Null when no resource of that type and name is registered.
HRSRC FindResource(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// An icon or cursor (HICON) from an RT_ICON or RT_CURSOR resource in any
// format the imaging kit reads, scaled to `width` x `height` (0: its own
// size; LR_DEFAULTSIZE: the system's icon size). IMAGE_BITMAP gives an
// HBITMAP from an RT_BITMAP resource. Null when the resource is missing or
// does not decode.
HANDLE LoadImage(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags);
