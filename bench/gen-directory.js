#!/usr/bin/env node
// The directory's side of a day: users for the LDAP sandbox, and a day's results.xml whose new
// defects are spread over many authors.
//
//   node bench/gen-directory.js day OUTDIR [LINES=5000] [AUTHORS=50]
//       OUTDIR/users.ldif: all authors but every tenth, each with an account; OUTDIR/results.xml:
//       LINES enriched defect lines, the authors taking turns in a shuffled order.
//   node bench/gen-directory.js ldif NAMES OUTFILE
//       A users.ldif with an account for each name of the file NAMES (one a line).
'use strict';

const fs = require('fs');
const path = require('path');

const rand = require('./seeded')(5150);

const usage = () => {
  process.stderr.write('usage: node bench/gen-directory.js day OUTDIR [LINES] [AUTHORS]\n' +
    '       node bench/gen-directory.js ldif NAMES OUTFILE\n');
  process.exit(2);
};

// The sandbox's suffix and the search base the day's settings name.
const head = 'dn: dc=orvex,dc=test\nobjectClass: dcObject\nobjectClass: organization\n' +
  'dc: orvex\no: orvex\n\ndn: ou=Users,dc=orvex,dc=test\nobjectClass: organizationalUnit\n' +
  'ou: Users\n';

const ldif = (names) => head + names.map((name, k) =>
  `\ndn: cn=user${k},ou=Users,dc=orvex,dc=test\nobjectClass: user\ncn: user${k}\n` +
  `sn: User${k}\ndisplayName: ${name}\nsAMAccountName: acct${k}\n`).join('');

const xmlEscape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
  .replace(/"/g, '&quot;').replace(/'/g, '&apos;');

const [mode, a, b] = process.argv.slice(2);
if (mode === 'ldif' && a && b) {
  const names = fs.readFileSync(a, 'utf8').split('\n').filter(Boolean);
  fs.writeFileSync(b, ldif(names));
} else if (mode === 'day' && a) {
  const lineCount = Number(b || 5000);
  const authorCount = Number(process.argv[5] || 50);
  // Names that have to be escaped for the filter, the shell and the list, and plain ones.
  const odd = ['Pat O\'Brien (Ext)', 'Tom "TJ" & Co', 'Zoë Ångström', 'Back\\Slash', 'Ann*',
    'José Álvarez', 'R&D <Team>', 'Mei Lin'];
  const authors = odd.slice(0, authorCount);
  for (let i = 0; authors.length < authorCount; i++) authors.push('Developer ' + i);
  const known = authors.filter((_, k) => k % 10 !== 9);
  fs.mkdirSync(a, { recursive: true });
  fs.writeFileSync(path.join(a, 'users.ldif'), ldif(known));
  const order = authors.map((_, k) => k);
  for (let k = order.length - 1; k > 0; k--) {
    const j = rand(k + 1);
    [order[k], order[j]] = [order[j], order[k]];
  }
  let text = '<?xml version="1.0" encoding="UTF-8"?>\n<results version="2">\n';
  for (let k = 0; k < lineCount; k++) {
    const who = authors[order[k % order.length]];
    text += `        <error id="nullPointer" severity="error" msg="Null pointer dereference: p${k}" ` +
      `verbose="Null pointer dereference: p${k}" cwe="476" file0="teskal/src/f${k % 700}.cpp" ` +
      `file="teskal/src/f${k % 700}.cpp" line="${1 + rand(900)}" column="5"  ` +
      `scan_date="05-03-2024"  mrdate="2024-03-01"  author="${xmlEscape(who)}"  ` +
      `mail="dev${order[k % order.length]}@orvex.example" />\n`;
  }
  fs.writeFileSync(path.join(a, 'results.xml'), text + '</results>\n');
} else {
  usage();
}
