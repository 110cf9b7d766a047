// Comparison-script stand-in for the enrichment case: a day without fixed defects.
'use strict';
require('fs').writeFileSync('current_fixed_diff.xml',
  '<?xml version="1.0" encoding="UTF-8"?>\n<results>\n</results>\n');
