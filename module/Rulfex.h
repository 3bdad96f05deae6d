#pragma once

// The module's outward face: twelve functions with C names, loaded by the suite's host.

#include "framework/BStr.h"
#include "framework/RtlString.h"

#include <cstdint>

#define RULFEX_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// Both load entry points store the login data, create the module's five objects and return the
// main form's window handle. An exception raised while an object is created reaches the caller;
// the objects created before it stay until ZqUnLoadDll.
RULFEX_MODULE_EXPORT uint32_t ZqLoadDll(uint32_t reserved,
                                        BSTR protocol,
                                        BSTR alias,
                                        BSTR server,
                                        BSTR user,
                                        BSTR password,
                                        BSTR company,
                                        BSTR params,
                                        BSTR versionDate);
RULFEX_MODULE_EXPORT uint32_t ZqLoadDllW(uint32_t reserved,
                                         const char16_t *protocol,
                                         const char16_t *alias,
                                         const char16_t *server,
                                         const char16_t *user,
                                         const char16_t *password,
                                         const char16_t *company,
                                         const char16_t *params,
                                         const char16_t *versionDate);
RULFEX_MODULE_EXPORT void ZqUnLoadDll();

// Identifiers of the .NET menu server; they need no load.
RULFEX_MODULE_EXPORT void getServerGuidNet(BSTR *target);
RULFEX_MODULE_EXPORT void getServerNameNet(BSTR *target);
RULFEX_MODULE_EXPORT void getServerPublicT(BSTR *target);
RULFEX_MODULE_EXPORT void getServerGuidNetW(const char16_t **target);
RULFEX_MODULE_EXPORT void getServerNameNetW(const char16_t **target);
RULFEX_MODULE_EXPORT void getServerPublicTW(const char16_t **target);

// New sizes from the host, passed on to the main form.
RULFEX_MODULE_EXPORT void CambiarAltura(int32_t height);
RULFEX_MODULE_EXPORT void CambiarTamano(int32_t width, int32_t height);
RULFEX_MODULE_EXPORT void CambiarTamanoW(RtlString width, RtlString height);
