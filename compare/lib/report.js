// Streams one Cppcheck XML version 2 report into a compact index of its located defects: for
// each, in report order, its identity key (as a number), its primary line number and where its
// <error> element lies in the file. The defect lines themselves are not kept: the few that a list
// needs are read back from their place in the file afterwards (defectAt). Attribute values are
// kept exactly as the report wrote them (entity decoding is off), and the file is read as latin1
// so that any byte travels through unchanged.
'use strict';

const fs = require('fs');
const htmlparser2 = require('htmlparser2');
const { Keys } = require('./keys');

const CHUNK = 1 << 18;

// Characters that would break our one-line, double-quoted attribute form. Cppcheck escapes
// quotes itself, but may leave line ends raw inside a value.
function lineSafe(value, quote) {
  if (quote === "'" && value.indexOf('"') !== -1) value = value.split('"').join('&quot;');
  if (value.indexOf('\n') !== -1) value = value.split('\n').join('&#10;');
  if (value.indexOf('\r') !== -1) value = value.split('\r').join('&#13;');
  if (value.indexOf('\t') !== -1) value = value.split('\t').join('&#9;');
  return value;
}

function attr(name, value) {
  return value === undefined ? '' : ' ' + name + '="' + value + '"';
}

// The defect line of one error: `file` first (the enrichment step cuts the path up to the quote
// and blank after it), everything on one line, ending in the closing pair.
function defectLine(e) {
  return '    <error file="' + e.file + '"' + attr('line', e.line) + attr('column', e.column) +
    attr('id', e.id) + attr('severity', e.severity) + attr('msg', e.msg) +
    attr('verbose', e.verbose) + attr('cwe', e.cwe) + '/>\n';
}

function grown(array, size) {
  const bigger = new array.constructor(size);
  bigger.set(array);
  return bigger;
}

// A line reference of the message's own, as Cppcheck writes one: "at line " and the number, at
// the start of the message or after a blank ("... called from constructor 'A()' at line 3.").
const LINE_REFERENCE = /(^| )at line [0-9]+/g;

// The message as the key holds it: each line reference's number made N, so that a defect whose
// message names a line that moved (code above it changed) is still the same defect. The ledger
// derives identities by the same rule (ledger/identity.cpp, messageKey); the lists carry the
// message as the report wrote it.
function messageKey(msg) {
  return msg.indexOf('at line ') === -1 ? msg : msg.replace(LINE_REFERENCE, '$1at line N');
}

// The located defects of one report, index i describing the i-th in report order. Two reports
// agree on a defect when file, checker and message agree (the key; the message as messageKey
// gives it); the line may move. Indexes of reports read in the same thread can share their keys'
// numbering.
function Index(keys) {
  this.count = 0;
  this.keys = keys || new Keys();
  this.groups = new Int32Array(1024); // key number
  this.lines = new Float64Array(1024); // as parsed: a text of digits may exceed 32 bits
  this.starts = new Float64Array(1024); // byte offset of the <error> element
  this.lengths = new Int32Array(1024); // and its length in bytes
}

Index.prototype.add = function (e, start, end) {
  const i = this.count++;
  if (i === this.groups.length) {
    this.groups = grown(this.groups, 2 * i);
    this.lines = grown(this.lines, 2 * i);
    this.starts = grown(this.starts, 2 * i);
    this.lengths = grown(this.lengths, 2 * i);
  }
  const n = parseInt(e.line, 10);
  this.groups[i] = this.keys.id(e.file, e.id || '', messageKey(e.msg || ''));
  this.lines[i] = isNaN(n) ? 0 : n;
  this.starts[i] = start;
  this.lengths[i] = end - start;
};

Index.prototype.transferable = function () {
  return { count: this.count, keys: this.keys.transferable(), groups: this.groups.buffer,
    lines: this.lines.buffer, starts: this.starts.buffer, lengths: this.lengths.buffer };
};

Index.prototype.buffers = function () {
  return this.keys.buffers().concat([this.groups.buffer, this.lines.buffer, this.starts.buffer,
    this.lengths.buffer]);
};

Index.received = function (t) {
  const x = Object.create(Index.prototype);
  x.count = t.count;
  x.keys = Keys.received(t.keys);
  x.groups = new Int32Array(t.groups);
  x.lines = new Float64Array(t.lines);
  x.starts = new Float64Array(t.starts);
  x.lengths = new Int32Array(t.lengths);
  return x;
};

// Runs the parser over the chunks that next() returns (null at the end) and calls
// onDefect(error, start, end) for every error with a location, start and end being the offsets
// of its element. Errors count as such at depth minDepth or deeper (2 in a report, under
// <results>; 1 in a single element read back). Returns { problem, defects, noLocation }, where
// problem is the first reason the text is no well-formed version 2 report, or null.
function scan(next, minDepth, onDefect) {
  let explicitClose = false;
  let depth = 0;
  let rootSeen = false;
  let rootClosed = false;
  let rootVersion;
  let justOpened = null; // name of the element whose start tag was the last event
  let ending = false;
  let problem = null;
  let defects = 0;
  let noLocation = 0;
  let bytes = 0;
  let err = null; // the error being read
  let errStart = 0;
  let loc = null; // its primary location, while that start tag is read

  function fail(reason) {
    if (problem === null) problem = reason;
  }

  const parser = new htmlparser2.Parser({
    onopentagname: function (name) {
      justOpened = name;
      if (depth === 0) {
        if (rootClosed) fail('content after the closing </results>');
        else if (name !== 'results') fail('the root element is <' + name + '>, not <results>');
        rootSeen = true;
      }
      depth++;
      if (name === 'error' && depth >= minDepth) {
        err = { file: undefined, line: undefined, column: undefined, id: undefined,
          severity: undefined, msg: undefined, verbose: undefined, cwe: undefined,
          located: false };
        errStart = parser.startIndex;
      } else if (name === 'location' && err !== null && !err.located) {
        err.located = true;
        loc = err;
      } else {
        loc = null;
      }
    },
    onattribute: function (name, value, quote) {
      if (depth === 1 && justOpened === 'results') {
        if (name === 'version') rootVersion = value;
        return;
      }
      if (loc !== null) {
        if (name === 'file') loc.file = lineSafe(value, quote);
        else if (name === 'line') loc.line = lineSafe(value, quote);
        else if (name === 'column') loc.column = lineSafe(value, quote);
      } else if (err !== null && justOpened === 'error') {
        switch (name) {
          case 'id': err.id = lineSafe(value, quote); break;
          case 'severity': err.severity = lineSafe(value, quote); break;
          case 'msg': err.msg = lineSafe(value, quote); break;
          case 'verbose': err.verbose = lineSafe(value, quote); break;
          case 'cwe': err.cwe = lineSafe(value, quote); break;
          default: break;
        }
      }
    },
    onclosetag: function (name, isImplied) {
      // An implied close that is not a self-closing tag means a missing end tag. At the end of
      // input the parser closes whatever is open; the missing </results> reports that case.
      if (isImplied && justOpened !== name && !ending) fail('element <' + name + '> is not closed');
      justOpened = null;
      loc = null;
      depth--;
      if (!isImplied) explicitClose = true;
      if (name === 'error' && err !== null && depth >= minDepth - 1) {
        if (err.located && err.file !== undefined) {
          defects++;
          onDefect(err, errStart, parser.endIndex + 1);
        } else {
          noLocation++;
        }
        err = null;
      }
      if (depth === 0 && name === 'results' && !isImplied && !ending) rootClosed = true;
    },
    ontext: function (text) {
      justOpened = null;
      if (depth === 0 && text.trim() !== '') fail('text outside the root element');
    },
  }, { xmlMode: true, decodeEntities: false });

  // The parser drops an end tag that matches no open element without telling; a report with
  // one is not well-formed. Each end tag that the parser does use reaches onclosetag as an
  // explicit close, so one that does not has been dropped.
  const parserCloseTag = parser.onclosetag;
  parser.onclosetag = function (start, endIndex) {
    explicitClose = false;
    const result = parserCloseTag.call(this, start, endIndex);
    if (!explicitClose) fail('an end tag matches no open element');
    return result;
  };

  for (;;) {
    const chunk = next();
    if (chunk === null) break;
    bytes += chunk.length;
    try {
      parser.write(chunk);
    } catch (e) {
      fail('parse error: ' + e.message);
      return { problem: problem, defects: defects, noLocation: noLocation };
    }
  }
  ending = true;
  try {
    parser.end();
  } catch (e) {
    fail('parse error: ' + e.message);
  }
  if (bytes === 0) fail('empty');
  else if (!rootSeen) fail('no <results> element');
  else if (rootVersion !== '2') fail('not a version 2 report');
  else if (!rootClosed) fail('cut short: the closing </results> is missing');
  return { problem: problem, defects: defects, noLocation: noLocation };
}

// Parses the report open on fd, from its start, numbering keys in `keys` (a new Keys when
// null). onDefect(error), when given, sees every located error as well, in report order.
// Returns { usable, reason, missing, defects, noLocation, index }; never throws. A report is
// usable only when it is a well-formed version 2 report whose closing </results> was read.
function parseReport(fd, keys, onDefect) {
  const index = new Index(keys);
  const buffer = Buffer.allocUnsafe(CHUNK);
  let position = 0;
  let readError = null;
  function next() {
    let n;
    try {
      n = fs.readSync(fd, buffer, 0, CHUNK, position);
    } catch (e) {
      readError = e;
      return null;
    }
    if (n === 0) return null;
    position += n;
    return buffer.toString('latin1', 0, n);
  }
  const got = scan(next, 2, function (e, start, end) {
    index.add(e, start, end);
    if (onDefect) onDefect(e);
  });
  const reason = readError !== null ? 'cannot be read: ' + readError.message : got.problem;
  return { usable: reason === null, reason: reason, missing: false, defects: got.defects,
    noLocation: got.noLocation, index: index };
}

// The defect line of defect i of the index, read back from the report open on fd; null when no
// located error stands there (the file is no longer the one indexed).
function defectAt(fd, index, i) {
  const length = index.lengths[i];
  const bytes = Buffer.allocUnsafe(length);
  let done = 0;
  while (done < length) {
    const n = fs.readSync(fd, bytes, done, length - done, index.starts[i] + done);
    if (n === 0) break;
    done += n;
  }
  let text = bytes.toString('latin1', 0, done);
  let line = null;
  scan(function () {
    const t = text;
    text = null;
    return t;
  }, 1, function (e) {
    if (line === null) line = defectLine(e);
  });
  return line;
}

module.exports = { parseReport: parseReport, defectAt: defectAt, defectLine: defectLine,
  Index: Index, messageKey: messageKey };
