// Streams one Cppcheck XML version 2 report and hands each located defect to a callback as a
// compact record: its identity key, its primary line number and, when asked, its defect line.
// Attribute values are kept exactly as the report wrote them (entity decoding is off), and the
// file is read as latin1 so that any byte travels through unchanged.
'use strict';

const fs = require('fs');
const htmlparser2 = require('htmlparser2');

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

// Two reports agree on a defect when file, checker and message agree; the line may move.
function identityKey(e) {
  return e.file + '\u0000' + (e.id || '') + '\u0000' + (e.msg || '');
}

// Parses the report at `path`. For every error with a location, calls
// onDefect(key, lineNumber, defectLineOrNull). Resolves to
// { usable, reason, missing, defects, noLocation }; never rejects. A report is usable only when
// it is a well-formed version 2 report whose closing </results> was read.
function parseReport(path, wantLines, onDefect) {
  return new Promise(function (resolve) {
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
        if (name === 'error' && depth >= 2) {
          err = { file: undefined, line: undefined, column: undefined, id: undefined,
            severity: undefined, msg: undefined, verbose: undefined, cwe: undefined,
            located: false };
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
        if (name === 'error' && err !== null && depth >= 1) {
          if (err.located && err.file !== undefined) {
            defects++;
            const n = parseInt(err.line, 10);
            onDefect(identityKey(err), isNaN(n) ? 0 : n, wantLines ? defectLine(err) : null);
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

    function finish(reason, missing) {
      resolve({ usable: reason === null, reason: reason, missing: !!missing, defects: defects,
        noLocation: noLocation });
    }

    const stream = fs.createReadStream(path, { encoding: 'latin1', highWaterMark: CHUNK });
    stream.on('data', function (chunk) {
      bytes += chunk.length;
      try {
        parser.write(chunk);
      } catch (e) {
        fail('parse error: ' + e.message);
        stream.destroy();
        finish(problem);
      }
    });
    stream.on('error', function (e) {
      if (e.code === 'ENOENT') finish('missing', true);
      else finish('cannot be read: ' + e.message);
    });
    stream.on('end', function () {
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
      finish(problem);
    });
  });
}

module.exports = { parseReport: parseReport, defectLine: defectLine, identityKey: identityKey };
