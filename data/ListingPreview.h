#pragma once

// The modal preview of the menu listing, with the commands that the listing's preview options and
// export filters offer. The module hands it to the listing as its OnShowPreview.

namespace rulfex {

class ListingReport;

// Prepares the listing's pages, with a progress dialog that can cancel the run, and shows them;
// returns when the preview is closed, or at once when the run was cancelled.
void showListingPreview(ListingReport &listing, bool clearLastReport);

} // namespace rulfex
