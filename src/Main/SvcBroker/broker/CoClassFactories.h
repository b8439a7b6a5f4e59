// The class objects of the service's coclasses, as the server module
// registers them: one object for every client of a singleton class, a new
// object per request for CoCommentLog. The COM thread.
#pragma once

#include <vector>

#include "com/ClassFactory.h"
#include "com/Guid.h"

struct SCoClassFactory {
  const CLSID* clsid;
  ComPtr<IClassFactory> factory;
};

// A fresh class object for each coclass that is built, the broker first.
std::vector<SCoClassFactory> MakeCoClassFactories();
