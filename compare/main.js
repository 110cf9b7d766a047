#!/usr/bin/env node
// Writes results.xml: the defects of today's report (Defectsnew.xml) that the previous report
// does not hold. Run in the working directory, which holds the reports.
'use strict';

require('./lib/cli').run('new');
