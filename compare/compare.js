#!/usr/bin/env node
// Writes current_fixed_diff.xml: the defects of the previous report that today's report
// (Defectsnew.xml) no longer holds. Run in the working directory, which holds the reports.
'use strict';

require('./lib/cli').run('fixed');
