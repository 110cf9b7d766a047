#!/usr/bin/env node
// Validates SARIF logs against the SARIF 2.1.0 JSON schema (the one shipped with Microsoft's
// SARIF SDK). Prints every violation; exits 1 when a file has any.
//
//   node check-sarif.js FILE...
'use strict';

const fs = require('node:fs');
const Ajv = require('ajv');
const schema = require('@microsoft/jest-sarif/lib/schemas/sarif-2.1.0-rtm.5.json');

const ajv = new Ajv({ allErrors: true, schemaId: 'auto', format: 'full' });
ajv.addMetaSchema(require('ajv/lib/refs/json-schema-draft-04.json'));
const validate = ajv.compile(schema);

let failed = false;
for (const file of process.argv.slice(2)) {
  let log;
  try {
    log = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    console.log(`${file}: ${e.message}`);
    failed = true;
    continue;
  }
  if (!validate(log)) {
    failed = true;
    for (const e of validate.errors) console.log(`${file}: ${e.dataPath || '/'} ${e.message}`);
  }
}
process.exit(failed ? 1 : 0);
