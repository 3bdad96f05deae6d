#pragma once

// The one place that creates the module's objects and connects them. The layers below never
// reach up to the form: what the data module's listing and the banded listing need from above
// is handed down here as callbacks.

class QObject;

// Creates, in load order, the data module with its listing components, the main form, the
// capture dialogs and the banded listing, and connects them: the user code the data module
// stamps rows with, the listing's preview, and both listings' reload of each group's menu as
// they print. `owner` keeps the data module and
// the banded listing. Throws rulfex::Exception; what was made before a failure stays until
// freeModuleObjects.
void createModuleObjects(QObject *owner);

// Closes and frees, in the reverse order, whichever of them exist.
void freeModuleObjects();

// Whether any of them exists.
bool anyModuleObject();
