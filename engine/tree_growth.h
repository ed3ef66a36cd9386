// Growth of the B-tree files (the extend-file hook) and the catalog tree's reservation.
#pragma once

struct BTreeControl;
struct BTreeRequest;

void ExtendTreeFile(BTreeControl* tree);
// Around catalog inserts and replacements: reserve the catalog file's growth (and, through the
// allocation, the extents tree's), and give back what was not used.
void ReserveCatalogGrowth(BTreeRequest* request);
void ReleaseCatalogGrowth(BTreeRequest* request);
