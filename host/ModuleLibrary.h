#pragma once

#include "framework/RtlString.h"

#include <QLibrary>
#include <QString>

#include <cstdint>

// librulfex.so as the host sees it: the library and the entry points it calls.
class ModuleLibrary
{
public:
    using LoadW = uint32_t (*)(uint32_t,
                               const char16_t *,
                               const char16_t *,
                               const char16_t *,
                               const char16_t *,
                               const char16_t *,
                               const char16_t *,
                               const char16_t *,
                               const char16_t *);
    using Unload = void (*)();
    using Resize = void (*)(int32_t, int32_t);

    // Loads the library and resolves the entry points; throws rulfex::Exception on failure.
    explicit ModuleLibrary(const QString &path);

    LoadW ZqLoadDllW = nullptr;
    Unload ZqUnLoadDll = nullptr;
    Resize CambiarTamano = nullptr;

private:
    QLibrary m_library;
};
