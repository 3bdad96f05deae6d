/*
 * Ties the class name in menuServerName to createMenuService(), which builds a new MenuService
 * over the given database at each call and ignores the alias.
 */
#include "server/MenuServer.h"
#include "server/MenuService.h"

namespace rulfex::server {

void registerMenuServer()
{
    registerServerClass(QString::fromLatin1(menuServerName), &createMenuService);
}

void unregisterMenuServer()
{
    unregisterServerClass(QString::fromLatin1(menuServerName));
}

std::shared_ptr<AppService> createMenuService(const QString &server, const QString & /*alias*/)
{
    return std::make_shared<MenuService>(server);
}

} // namespace rulfex::server
