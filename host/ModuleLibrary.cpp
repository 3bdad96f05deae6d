/*
 * Loads the module's library and binds the entry points the host calls while the object is built;
 * a failure at either step throws, so a finished ModuleLibrary has its pointers set.
 */
#include "host/ModuleLibrary.h"

#include "platform/dataset/Exception.h"

namespace {

template<class Function> Function resolve(QLibrary &library, const char *name)
{
    // The lookup is by name only; the cast does not check that the symbol has the signature
    // Function.
    auto function = reinterpret_cast<Function>(library.resolve(name));
    if (!function)
        throw rulfex::Exception(QStringLiteral("El módulo %1 no ofrece la función %2.")
                                    .arg(library.fileName(), QString::fromLatin1(name)));
    return function;
}

} // namespace

ModuleLibrary::ModuleLibrary(const QString &path)
    : m_library(path)
{
    if (!m_library.load())
        throw rulfex::Exception(QStringLiteral("No se pudo cargar el módulo %1: %2")
                                    .arg(path, m_library.errorString()));
    ZqLoadDllW = resolve<LoadW>(m_library, "ZqLoadDllW");
    ZqUnLoadDll = resolve<Unload>(m_library, "ZqUnLoadDll");
    CambiarTamano = resolve<Resize>(m_library, "CambiarTamano");
}
