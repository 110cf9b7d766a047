// The defect table: filters, search, sort and paging over the rows embedded in the page as
// JSON. Only one page of rows is in the document at a time, so a list of 100,000 stays quick.
// Every text from the data goes in through textContent: it is never parsed as markup.
(function () {
  'use strict';

  const data = JSON.parse(document.getElementById('defect-data').textContent);
  const S = data.strings;
  const rows = data.rows;
  // Fields of a row: indexes into S (texts), -1 where a row has none; BASELINE is 1 when the
  // author is a baseline owner (the file's last author when the defect was first seen); STATUS
  // and RESOLUTION are its ticket's as last read; MARK indexes data.marks: 1 when a person
  // triaged the ticket, 2 when a person closed it while the scan still finds the defect.
  const FILE = 0, LINE = 1, SEVERITY = 2, CHECKER = 3, MESSAGE = 4, AUTHOR = 5, ACCOUNT = 6,
        FIRST = 7, FIXED = 8, TICKET = 9, LAST = 10, BASELINE = 11, STATUS = 12, RESOLUTION = 13,
        MARK = 14;
  const TRIAGED = 1;

  const COLUMNS = [
    {key: 'file', label: 'File', field: FILE, kind: 'text', cls: 'file'},
    {key: 'line', label: 'Line', field: LINE, kind: 'number', cls: 'num'},
    {key: 'severity', label: 'Severity', field: SEVERITY, kind: 'severity'},
    {key: 'checker', label: 'Checker', field: CHECKER, kind: 'text', cls: 'checker'},
    {key: 'message', label: 'Message', field: MESSAGE, kind: 'text', cls: 'message'},
    {key: 'author', label: 'Author', field: AUTHOR, kind: 'text', cls: 'wrap'},
    {key: 'account', label: 'Account', field: ACCOUNT, kind: 'text', cls: 'wrap'},
    {key: 'first', label: 'First seen', field: FIRST, kind: 'scan', cls: 'date'},
    {key: 'fixed', label: 'Fixed', field: FIXED, kind: 'scan', allOnly: true, cls: 'date'},
    {key: 'ticket', label: 'Ticket', field: TICKET, kind: 'text'},
    {key: 'status', label: 'Ticket status', field: STATUS, kind: 'text', cls: 'status'},
  ];
  // Most serious first; severities not named here sort after these, by name.
  const SEVERITY_ORDER = ['error', 'warning', 'portability', 'performance', 'style',
    'information'];

  const $ = (id) => document.getElementById(id);
  const table = $('defects');
  const headRow = table.tHead.rows[0];
  const body = table.tBodies[0];
  const caption = $('defects-caption');
  const status = $('defects-status');
  const pageInfo = $('page-info');
  const buttons = { first: $('page-first'), prev: $('page-prev'), next: $('page-next'),
    last: $('page-last') };

  const state = { mode: 'open', severity: -1, checker: -1, query: '', sort: null, page: 0,
    size: Number($('f-size').value) || 100 };
  let view = [];
  let renders = 0;

  // ---- lazily built indexes ----------------------------------------------------------------

  let lower = null;
  function lowerStrings() {
    if (!lower) lower = S.map((s) => s.toLowerCase());
    return lower;
  }

  // The place of each text in the order of all texts: sorting by it sorts by the text.
  let textRank = null;
  function textRanks() {
    if (textRank) return textRank;
    const low = lowerStrings();
    const order = S.map((_, i) => i);
    order.sort((a, b) => (low[a] < low[b] ? -1 : low[a] > low[b] ? 1
      : S[a] < S[b] ? -1 : S[a] > S[b] ? 1 : 0));
    textRank = new Int32Array(S.length);
    order.forEach((s, place) => { textRank[s] = place; });
    return textRank;
  }

  function severityRank(s) {
    const i = SEVERITY_ORDER.indexOf(S[s]);
    return i >= 0 ? i : SEVERITY_ORDER.length + textRanks()[s];
  }

  const sortKeys = {};
  function keysFor(column) {
    if (sortKeys[column.key]) return sortKeys[column.key];
    const keys = new Float64Array(rows.length);
    const f = column.field;
    for (let r = 0; r < rows.length; r++) {
      const v = rows[r][f];
      if (column.kind === 'number') keys[r] = v;
      else if (column.kind === 'scan') keys[r] = v < 0 ? Infinity : v;  // open: after every fix
      else if (v < 0) keys[r] = -1;
      else if (column.kind === 'severity') keys[r] = severityRank(v);
      else keys[r] = textRanks()[v];
    }
    sortKeys[column.key] = keys;
    return keys;
  }

  // ---- filter, sort, render ----------------------------------------------------------------

  function filterRows() {
    const q = state.query.trim().toLowerCase();
    let hit = null;
    if (q) {
      const low = lowerStrings();
      hit = new Uint8Array(S.length);
      for (let i = 0; i < low.length; i++) if (low[i].includes(q)) hit[i] = 1;
    }
    const out = [];
    for (let r = 0; r < rows.length; r++) {
      const row = rows[r];
      // Open now: found, and not triaged; triaged: found, and triaged.
      if (state.mode !== 'all' &&
          (row[FIXED] >= 0 || (row[MARK] === TRIAGED) !== (state.mode === 'triaged')))
        continue;
      if (state.severity >= 0 && row[SEVERITY] !== state.severity) continue;
      if (state.checker >= 0 && row[CHECKER] !== state.checker) continue;
      if (hit &&
          !(hit[row[FILE]] || hit[row[MESSAGE]] || hit[row[CHECKER]] ||
            (row[AUTHOR] >= 0 && hit[row[AUTHOR]]) || (row[ACCOUNT] >= 0 && hit[row[ACCOUNT]]) ||
            (row[TICKET] >= 0 && hit[row[TICKET]]) || (row[STATUS] >= 0 && hit[row[STATUS]]) ||
            (row[RESOLUTION] >= 0 && hit[row[RESOLUTION]])))
        continue;
      out.push(r);
    }
    if (state.sort) {
      const keys = keysFor(state.sort.column);
      const dir = state.sort.dir === 'ascending' ? 1 : -1;
      // Ties keep the order of the data: newest first.
      out.sort((a, b) => (keys[a] - keys[b]) * dir || a - b);
    }
    view = out;
  }

  function visibleColumns() {
    return COLUMNS.filter((c) => !c.allOnly || state.mode === 'all');
  }

  function renderHead() {
    const cells = visibleColumns().map((c) => {
      const th = document.createElement('th');
      th.scope = 'col';
      if (c.cls === 'num' || c.cls === 'status') th.className = c.cls;
      const sorted = state.sort && state.sort.column === c;
      th.setAttribute('aria-sort', sorted ? state.sort.dir : 'none');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = c.label;
      if (sorted) {
        // The arrow is for the eye; aria-sort tells the rest.
        const arrow = document.createElement('span');
        arrow.setAttribute('aria-hidden', 'true');
        arrow.textContent = state.sort.dir === 'ascending' ? ' \u25B2' : ' \u25BC';
        button.appendChild(arrow);
      }
      button.addEventListener('click', () => sortBy(c));
      th.appendChild(button);
      return th;
    });
    headRow.replaceChildren(...cells);
  }

  const encodePath = (p) => p.split('/').map(encodeURIComponent).join('/');

  // `text` into `parent`, with a place to wrap before each piece that `at` finds after the
  // first (a word break element: the text stays as it was).
  function appendWrapping(parent, text, at) {
    let from = 0;
    for (const m of text.matchAll(at)) {
      if (m.index === 0) continue;
      parent.append(text.slice(from, m.index));
      parent.appendChild(document.createElement('wbr'));
      from = m.index;
    }
    parent.append(text.slice(from));
  }
  // A path wraps after a slash, a checker's name between its words (nullPointer, uninitvar).
  const appendPath = (parent, path) => appendWrapping(parent, path, /(?<=\/)[^/]/g);
  const appendChecker = (parent, name) => appendWrapping(parent, name, /(?<=[a-z])[A-Z]/g);

  function fileCell(row) {
    const td = document.createElement('td');
    td.className = 'file';
    const file = S[row[FILE]];
    const rev = data.scans[row[LAST]][1];
    if (!data.web || !rev) {
      appendPath(td, file);
      return td;
    }
    const path = file.startsWith('teskal/') ? file.slice(7) : file;
    const a = document.createElement('a');
    a.href = data.web + '/tree/' + encodePath(rev) + '/' + encodePath(path) +
      (row[LINE] > 0 ? '#L' + row[LINE] : '');
    appendPath(a, file);
    td.appendChild(a);
    return td;
  }

  function ticketCell(row) {
    const td = document.createElement('td');
    td.className = 'ticket';
    if (row[TICKET] < 0) return td;
    const key = S[row[TICKET]];
    if (!data.tracker) {
      td.textContent = key;
      return td;
    }
    const a = document.createElement('a');
    a.href = data.tracker + '/browse/' + encodeURIComponent(key);
    a.textContent = key;
    td.appendChild(a);
    return td;
  }

  // The ticket's status as last read, its resolution, and the mark of a person's decision.
  function statusCell(row) {
    const td = textCell(
        (row[STATUS] >= 0 ? S[row[STATUS]] : '') +
            (row[RESOLUTION] >= 0 ? ' (' + S[row[RESOLUTION]] + ')' : ''),
        'status');
    if (row[MARK] <= 0) return td;
    const mark = document.createElement('span');
    mark.className = 'mark';
    mark.textContent = data.marks[row[MARK]];
    if (td.textContent) td.append(' ');
    td.appendChild(mark);
    return td;
  }

  function textCell(text, cls) {
    const td = document.createElement('td');
    if (cls) td.className = cls;
    td.textContent = text;
    return td;
  }

  // The author, and a mark when that is the file's last author at the first sighting.
  function authorCell(row) {
    const td = textCell(row[AUTHOR] >= 0 ? S[row[AUTHOR]] : '', 'wrap');
    if (row[BASELINE] !== 1) return td;
    const mark = document.createElement('span');
    mark.className = 'basis';
    mark.title = data.baselineOwner;
    mark.textContent = 'baseline';
    if (td.textContent) td.append(' ');
    td.appendChild(mark);
    return td;
  }

  function cellFor(column, row) {
    const v = row[column.field];
    switch (column.key) {
      case 'file': return fileCell(row);
      case 'ticket': return ticketCell(row);
      case 'status':
        return statusCell(row);
      case 'author': return authorCell(row);
      case 'checker': {
        const td = textCell('', 'checker');
        if (v >= 0) appendChecker(td, S[v]);
        return td;
      }
      case 'line': return textCell(v > 0 ? String(v) : '', 'num');
      case 'first': return textCell(data.scans[v][0], 'date');
      case 'fixed': return textCell(v >= 0 ? data.scans[v][0] : 'open', 'date');
      default: return textCell(v >= 0 ? S[v] : '', column.cls);
    }
  }

  const fmt = (n) => n.toLocaleString('en');

  function render() {
    const total = view.length;
    const pages = Math.max(1, Math.ceil(total / state.size));
    state.page = Math.min(Math.max(0, state.page), pages - 1);
    const start = state.page * state.size;
    const end = Math.min(total, start + state.size);
    const columns = visibleColumns();
    const trs = [];
    for (let i = start; i < end; i++) {
      const row = rows[view[i]];
      const tr = document.createElement('tr');
      if (row[FIXED] >= 0) tr.className = 'fixed';
      for (const c of columns) tr.appendChild(cellFor(c, row));
      trs.push(tr);
    }
    body.replaceChildren(...trs);
    const what = (state.mode === 'open'        ? 'open defect' :
                      state.mode === 'triaged' ? 'triaged defect' :
                                                 'defect') +
        (total === 1 ? '' : 's') + (state.mode === 'all' ? ' ever found' : '');
    status.textContent = total === 0 ? 'No ' + what + ' match.'
      : 'Showing ' + fmt(start + 1) + '\u2013' + fmt(end) + ' of ' + fmt(total) + ' ' + what + '.';
    pageInfo.textContent = 'Page ' + fmt(state.page + 1) + ' of ' + fmt(pages);
    buttons.first.disabled = buttons.prev.disabled = state.page === 0;
    buttons.next.disabled = buttons.last.disabled = state.page >= pages - 1;
    const order = state.sort ? 'sorted by ' + state.sort.column.label.toLowerCase() + ', ' +
      state.sort.dir : 'newest first';
    caption.textContent = (state.mode === 'open'        ? 'Open defects' :
                               state.mode === 'triaged' ? 'Triaged defects' :
                                                          'All defects ever found') +
        ', ' + order;
    // Counts the renders, so that a reader (a test, the benchmark) can tell when the table
    // shows the outcome of what it did.
    document.documentElement.dataset.renders = String(++renders);
  }

  function update() {
    filterRows();
    render();
  }

  function sortBy(column) {
    const dir = state.sort && state.sort.column === column && state.sort.dir === 'ascending'
      ? 'descending' : 'ascending';
    state.sort = { column, dir };
    state.page = 0;
    renderHead();
    update();
  }

  // ---- controls ------------------------------------------------------------------------------

  function fillSelect(select, field, order) {
    const used = new Set(rows.map((r) => r[field]));
    const values = [...used].filter((v) => v >= 0).sort(order);
    for (const v of values) {
      const option = document.createElement('option');
      option.value = String(v);
      option.textContent = S[v];
      select.appendChild(option);
    }
  }

  fillSelect($('f-severity'), SEVERITY, (a, b) => severityRank(a) - severityRank(b));
  fillSelect($('f-checker'), CHECKER, (a, b) => textRanks()[a] - textRanks()[b]);

  const openCount = rows.reduce((n, r) => n + (r[FIXED] < 0 && r[MARK] !== TRIAGED ? 1 : 0), 0);
  const triagedCount = rows.reduce((n, r) => n + (r[FIXED] < 0 && r[MARK] === TRIAGED ? 1 : 0), 0);
  $('count-open').textContent = fmt(openCount);
  $('count-triaged').textContent = fmt(triagedCount);
  $('count-all').textContent = fmt(rows.length);

  for (const radio of document.querySelectorAll('input[name="show"]')) {
    radio.addEventListener('change', () => {
      if (!radio.checked) return;
      state.mode = radio.value;
      if (state.sort && state.sort.column.allOnly && state.mode !== 'all') state.sort = null;
      state.page = 0;
      renderHead();
      update();
    });
  }
  $('f-severity').addEventListener('change', (e) => {
    state.severity = e.target.value === '' ? -1 : Number(e.target.value);
    state.page = 0;
    update();
  });
  $('f-checker').addEventListener('change', (e) => {
    state.checker = e.target.value === '' ? -1 : Number(e.target.value);
    state.page = 0;
    update();
  });
  let typing = 0;
  $('f-search').addEventListener('input', (e) => {
    clearTimeout(typing);
    typing = setTimeout(() => {
      state.query = e.target.value;
      state.page = 0;
      update();
    }, 150);
  });
  $('f-size').addEventListener('change', (e) => {
    state.size = Number(e.target.value) || 100;
    state.page = 0;
    render();
  });
  buttons.first.addEventListener('click', () => { state.page = 0; render(); });
  buttons.prev.addEventListener('click', () => { state.page -= 1; render(); });
  buttons.next.addEventListener('click', () => { state.page += 1; render(); });
  buttons.last.addEventListener('click', () => { state.page = Infinity; render(); });

  // A reload may bring back the last choice of the radio buttons and the search box.
  const checked = document.querySelector('input[name="show"]:checked');
  if (checked) state.mode = checked.value;
  state.query = $('f-search').value;

  renderHead();
  update();
})();
