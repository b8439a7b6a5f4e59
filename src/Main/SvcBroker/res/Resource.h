// The server's resource ids and the names that identify it outside the
// process. Registry-script ids name the scripts of RegistryScript.h; the
// names reach the registry and the session bus, so they never change.
// Immutable.
#pragma once

#include "win32/WinTypes.h"

// The project name (string 100): the application id's default value.
inline constexpr UINT IDS_PROJNAME = 100;
inline constexpr char kProjectName[] = "ZbSvcBroker";

// Registry scripts: 101 the application id, 102 to 107 one per coclass.
inline constexpr UINT IDR_ZBSVCBROKER = 101;
inline constexpr UINT IDR_COLOOPMANAGER = 102;
inline constexpr UINT IDR_COFRAMEMANAGER = 103;
inline constexpr UINT IDR_COSUBSCRIPTIONLIST = 104;
inline constexpr UINT IDR_COCOMMENTLOG = 105;
inline constexpr UINT IDR_COADDRESSBOOK = 106;
inline constexpr UINT IDR_COSERVICEBROKER = 107;

// The well-known name the running server owns on the user's session bus:
// owning it is the one-server-per-session check, and clients (and the bus's
// activation) reach the server by it.
inline constexpr char kBrokerBusName[] = "org.zembla.SvcBroker";

// The type library's version and help string, as the registry shows them.
inline constexpr char kTypeLibVersion[] = "1.0";
inline constexpr char kTypeLibHelpString[] = "ZbSvcBroker 1.0 Type Library";
