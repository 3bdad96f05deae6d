#pragma once

#include <QString>

class HostWindow;

// Writes the menu listing to `path` through the module's own listing command: the report button
// of the main form opens the listing's preview, whose export is then asked for the file. Returns
// the process exit code; failures are one line on standard error.
int runListing(HostWindow &window, const QString &path);
