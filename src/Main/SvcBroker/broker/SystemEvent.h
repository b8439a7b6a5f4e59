// ISystemEvent: the outgoing interface through which CoServiceBroker tells
// its clients about the service itself: messages for the user and the
// server's shutdown. The firing side ignores every result.
//
// The method order is the interface's slot order, which clients compile
// against: it never changes. Called on the broker's COM thread only.
#pragma once

#include "com/Bstr.h"
#include "com/Unknown.h"
#include "res/Guids.h"

struct ISystemEvent : IUnknown {
  static constexpr IID iid = IID_ISystemEvent;

  // A message for the user (a failed server request, a refused ticket, a
  // fatal session failure). `text` may be a null BSTR.
  virtual HRESULT SystemMessage(BSTR text) = 0;
  // Holds its slot only: the service never fires it.
  virtual HRESULT SystemReserved() = 0;
  // The server is about to quit.
  virtual HRESULT ServerShutdown() = 0;
};
