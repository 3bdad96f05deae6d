#pragma once

// The modal preview of the menu listing, with the commands that the listing's preview options and
// export filters offer. The module hands it to the listing as its OnShowPreview.

namespace rulfex {

class ListingReport;

// Shows the pages the listing prepared last; returns when the preview is closed.
void showListingPreview(ListingReport &listing);

} // namespace rulfex
