// Window classes: a name under which windows get their procedure, their
// default handling and their background. The program registers plain
// classes (RegisterClass); the built-in controls ("ListBox", "Static",
// "Button", the tooltip class and the dialog class "#32770") are registered
// on first use, each window of them getting its own procedure object.
// Names compare without regard to case.
//
// Thread rules: any thread; the class table has its own lock.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/GdiObjects.h"
#include "ui/Window.h"

using ATOM = WORD;

struct WNDCLASS {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;  // null: DefWindowProc
  HBRUSH hbrBackground = nullptr;
  LPCSTR lpszClassName = nullptr;
};

// Each window of a control class gets a fresh object as its procedure.
using WindowObjectFactory = std::function<std::shared_ptr<CWindowObject>()>;

struct SWindowClassInfo {
  std::string name;                      // as registered
  WNDPROC procedure = nullptr;           // a plain class's procedure
  WindowObjectFactory factory;           // a control class's procedure objects
  WNDPROC classDefault = DefWindowProc;  // what runs below the procedures
  HBRUSH background = nullptr;
};

// 0 when the name is taken or missing.
ATOM RegisterClass(const WNDCLASS* windowClass);
BOOL UnregisterClass(LPCSTR name, void* instance);

// For the built-in controls and the dialog class.
ATOM RegisterControlClass(const SWindowClassInfo& info);
// A control class whose every window gets a new TControl as its procedure.
template <typename TControl>
ATOM RegisterControlClassOf(const char* name, HBRUSH background = nullptr) {
  SWindowClassInfo info;
  info.name = name;
  info.factory = [] { return std::make_shared<TControl>(); };
  info.background = background;
  return RegisterControlClass(info);
}
bool FindWindowClass(LPCSTR name, SWindowClassInfo* info);
