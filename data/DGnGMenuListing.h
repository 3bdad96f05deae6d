#pragma once

// The data module's listing components, made apart from its record rules: the links through
// which the listing reads three of the module's datasets, its export filters and the listing
// itself with its template. They need the report engine's painting; the rules do not.

class TDtmGnGMenu;

// Creates frxRptGnMenu and its links and export filters as children of `module` and points them
// at its datasets and its report-variable handler. Throws rulfex::Exception when the template
// cannot be read.
void createListingComponents(TDtmGnGMenu &module);
