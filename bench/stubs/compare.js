// Comparison-script stand-in for the enrichment case: leaves the prepared fixed list
// (BENCH_FIXED), or that of a day without fixed defects.
'use strict';
const fs = require('fs');
if (process.env.BENCH_FIXED) {
  fs.copyFileSync(process.env.BENCH_FIXED, 'current_fixed_diff.xml');
} else {
  fs.writeFileSync(
      'current_fixed_diff.xml', '<?xml version="1.0" encoding="UTF-8"?>\n<results>\n</results>\n');
}
