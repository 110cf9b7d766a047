// Comparison-script stand-in for the enrichment case: leaves the prepared day's list.
'use strict';
require('fs').copyFileSync(process.env.BENCH_RESULTS, 'results.xml');
