// CProxy_ISystemEvent<T>: the ISystemEvent connection point of the container
// T: messages for the user and the server's shutdown. Each fire calls the
// event on every connected sink (a failing or throwing sink does not stop the
// others) and returns the HRESULT of the last sink that answered, S_OK with
// none.
//
// COM thread of the container only (connect, disconnect, fire).
#pragma once

#include <string>

#include "broker/SystemEvent.h"
#include "com/Bstr.h"
#include "com/ConnectionPoint.h"
#include "com/TextConversion.h"

template <typename T>
class CProxy_ISystemEvent : public CEventSource<ISystemEvent> {
 public:
  // The string form, named for posted calls (the operation's name alone is
  // overloaded, so it cannot be bound without saying which form).
  using SystemMessageTextFire = HRESULT (CProxy_ISystemEvent::*)(std::string);

  // A null `text` reaches the sinks as a null BSTR. E_OUTOFMEMORY, and no
  // sink called, when the BSTR cannot be made.
  HRESULT Fire_SystemMessage(const char* text) {
    // Owned here, so the text is freed even when the walk itself throws.
    _bstr_t message;
    if (text) {
      message.Attach(Utf8ToBstr(text));
      if (message.IsNull()) return E_OUTOFMEMORY;
    }
    return FireEvent([&](ISystemEvent* sink) { return sink->SystemMessage(message.GetBSTR()); });
  }
  // The form posted calls use: it holds its own copy of the text.
  HRESULT Fire_SystemMessage(std::string text) { return Fire_SystemMessage(text.c_str()); }

  HRESULT Fire_ServerShutdown() {
    return FireEvent([](ISystemEvent* sink) { return sink->ServerShutdown(); });
  }
};
