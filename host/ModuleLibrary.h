#pragma once

#include "module/Rulfex.h"

#include <QLibrary>
#include <QString>

#include <cstdint>

// librulfex.so as the host sees it: the library and the entry points it calls.
class ModuleLibrary
{
public:
    // The signatures the module declares; the host resolves them at run time.
    using LoadW = decltype(&::ZqLoadDllW);
    using Unload = decltype(&::ZqUnLoadDll);
    using Resize = decltype(&::CambiarTamano);

    // Loads the library and resolves the entry points; throws rulfex::Exception on failure.
    explicit ModuleLibrary(const QString &path);

    LoadW ZqLoadDllW = nullptr;
    Unload ZqUnLoadDll = nullptr;
    Resize CambiarTamano = nullptr;

private:
    QLibrary m_library;
};
