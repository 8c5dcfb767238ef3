#pragma once
// The Films page of the browse benchmark: the time from a click on Films to its first poster grid
// on screen, and from a search over the whole film catalogue to its results on screen.

#include "e2e/e2e_app.h"

namespace zx::bench {

struct FilmsFigures {
    double grid_ms = 0;          // click on Films, nothing loaded yet, to the first grid painted
    double first_search_ms = 0;  // the first search, which fetches the whole catalogue
    double search_ms = 0;        // median of the later searches
};

// Runs on a page already signed in; gives an error text when a step failed.
zx::Result<FilmsFigures> measure_films(zx::e2e::E2eApp& app);

}  // namespace zx::bench
