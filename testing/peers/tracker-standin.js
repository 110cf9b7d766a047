#!/usr/bin/env node
// Loopback stand-in of the issue tracker's REST API v2 as this pipeline uses it (bulk creation
// with labels, search, comments, transitions), for tests and the demo. It answers as the
// tracker does, can be told to fail in the ways the real one fails (see --help), and logs every
// request.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

const USAGE = `Usage:
  node testing/peers/tracker-standin.js --port-file FILE --log FILE [--script FILE] [--exit-with-stdin]
  node testing/peers/tracker-standin.js --summary LOG

Listens on 127.0.0.1 on a free port and writes that port to --port-file once it accepts
connections. Point the ticket sender at it with JIRA_BASE_URL=http://127.0.0.1:PORT.
Stops on SIGTERM or SIGINT; with --exit-with-stdin also when its standard input closes (so a
test that dies takes the server with it). testing/peers/tracker starts and stops it for tests
and the demo.

Authentication (checked on every /rest/ request; 401 otherwise):
  STANDIN_TOKEN=secret       expects "Authorization: Bearer secret"
  STANDIN_BASIC=user:pass    expects "Authorization: Basic base64(user:pass)"
  Either one may match when both are set; with neither set every request is accepted.

Calls, answered as the tracker answers them (the projects of the script, by default ORVEXSQ;
keys PROJECT-1, -2, ... counting up across requests in each project, ids from 10000), under
the context path when the script sets one (below); any other address outside /rest/ gets the
tracker's 404 page (HTML), and one outside the context path the servlet container's:
  GET  /rest/api/2/myself
      200 {self,key,name,emailAddress,displayName,active,timeZone,locale,..}: the account of the
      credentials (the user of STANDIN_BASIC, else teskal-bot); 401 for bad ones, as any call
  GET  /rest/api/2/project/{key}
      200 {self,id,key,name,projectTypeKey,issueTypes:[..],components:[..],..}: the project
      (its key in any case), ids from 10100
      404 {"errorMessages":["No project could be found with key 'KEY'."],"errors":{}}: none of
      the script's, or the account lost its Browse permission (browse_lost, below)
    These two change nothing; a queue entry (below) makes either fail, e.g.
    {"on": "GET .*/myself", "status": 401}.
  POST /rest/api/2/issue/bulk  {"issueUpdates":[{"fields":{...}}, ...]}
      201 {"issues":[{id,key,self}...],"errors":[...]}  at least one element created
      400 the same shape with "issues": []               every element failed
      400 {"errorMessages":[...],"errors":{}}            empty list or a body that is not JSON
    Elements are created one after another, no rollback, no deduplication. An element fails
    with {"status":400,"elementErrors":{"errorMessages":[],"errors":{...}},"failedElementNumber":i}
    when it lacks a project key, a summary or an issue type; when its project is not one of the
    script's ("valid project is required"), its issue type not one its project offers ("valid
    issue type is required"), a component not one of its project's, its priority not one of the
    priorities; when its summary is longer than 255 characters (UTF-16 units) or holds a line
    end; when its assignee name is in the reject list, or when a label is not a string without
    white space of 1 to 255 characters.
    Labels are stored and returned by search and GET issue. A new issue has the workflow's
    first status.
  GET  /rest/api/2/issue/{key}    {id,key,self,fields:{summary,labels,status,resolution,assignee}}
  GET  /rest/api/2/search?jql=..&fields=labels,status,resolution&startAt=K&maxResults=N
  POST /rest/api/2/search  {"jql":"..","fields":[..],"startAt":K,"maxResults":N}
      200 {"startAt":K,"maxResults":N,"total":T,"issues":[{id,key,self,fields:{..}}]}
      400 {"errorMessages":["Error in the JQL Query: .."],"errors":{}}
    JQL: conditions joined by AND, then an optional ORDER BY (key, created, id; ASC or DESC;
    default: creation order). Conditions (keywords in any case, values bare or quoted):
      project = X | project in (..)  (400 naming a project that is not one of the script's)
      labels = x | labels in ("a", "b") | labels not in (..) | labels is EMPTY
      status = "Open" | status != X | status in (..) | status not in (..)
      statusCategory = Done | != | in (..) | not in (..)   (by name or key: new, indeterminate,
                                                           done; "To Do", "In Progress", "Done")
      key = ORVEXSQ-1 | key in (..)  (issuekey too)
    fields: a list or comma-separated; default summary,labels,status,resolution,assignee; status
    is {self,id,name,statusCategory:{id,key,name}}, resolution {self,id,name} or null. maxResults
    defaults to 50 and is cut to max_results (below). Issues created less than index_lag_ms
    ago are not found yet, as with the tracker's search index.
  POST /rest/api/2/issue/{key}/comment  {"body":"wiki text"}  201 {id,self,body,created}
  GET  /rest/api/2/issue/{key}/comment?startAt=K&maxResults=N
      {"startAt":K,"maxResults":N,"total":T,"comments":[{id,self,body,created}..]} oldest first;
      maxResults defaults to 5000 and is cut to max_results (below)
  GET  /rest/api/2/issue/{key}/transitions
      {"expand":"transitions","transitions":[{id,name,to:{name,statusCategory:{key,name}}}]}
      only those allowed from the issue's status
  POST /rest/api/2/issue/{key}/transitions  {"transition":{"id":"31"},"fields":{..}}
      204; 400 {"errorMessages":[..]} for a transition not offered now, or a refused one; 400
      {"errors":{"resolution":..}} for a fields.resolution.name that is not one of the site's.
      A transition into a status of the done category sets the resolution (fields.resolution,
      else the transition's own, else Done); one into any other status clears it
  An issue deleted or moved away answers 404 {"errorMessages":["Issue Does Not Exist"],...} on
  every call above and is no longer found by search.

Stand-in controls (no authentication; not part of the tracker's API), each logged:
  POST /standin/delete/{key}   the issue is gone, as if deleted or moved to another project
  POST /standin/resolve/{key} {"resolution":"Won't Fix"[,"status":"Done"]}   a person resolves
                               it: into that status (default: the workflow's first of the done
                               category) with that resolution (one of the site's: 400 else)
  POST /standin/reopen/{key}   a person reopens it: the workflow's first status, no resolution
  POST /standin/move/{key} {"status":"In Progress"}   a person moves it to that status (the
                               resolution cleared unless the status is of the done category)
  GET  /standin/issues         every issue as stored: key, project, issuetype, summary,
                               priority, components, labels, status, resolution,
                               comments, deleted
  POST /standin/knobs {..}     sets the knobs named (below) from now on, the others stay: 204;
                               400 for a knob it does not know

--script FILE (JSON): either a list of queue entries, or an object with
  "projects": {"ACME": {"issue_types": ["Defect", "Task"], "components": ["Core"]}, ..}
                                the projects, each with its issue types and components and
                                optionally its "name" (default: ORVEXSQ, Orvex Static Analysis,
                                with Bug, Task, Story and Epic, no components); new issues and
                                "existing" ones without a project go to the first
  "priorities": [names]         the tracker's priorities (default: Highest, High, Medium, Low,
                                Lowest)
  "resolutions": [names]        the site's resolutions (default: Done, Fixed, Won't Fix, Won't
                                Do, Duplicate, Cannot Reproduce, Not a Bug, False Positive)
  "reject_assignees": [names]   rejected on every request
  "workflow": "done-reopen" (default) | "no-done" | {custom}
      done-reopen: Open -(11 Start Progress)-> In Progress -(21 Stop Progress)-> Open;
                   Open, In Progress -(31 Done)-> Done; Done -(41 Reopen)-> Open
      no-done:     Open -(11 Start Progress)-> In Progress -(21 Stop Progress)-> Open; nothing
                   leads to a done status, and nothing is named Done or Reopen
      custom: {"statuses":{"Open":"new","Closed":"done",..} (first is the initial one),
               "transitions":[{"id":"5","name":"Close","from":["Open"],"to":"Closed",
                               "resolution":"Fixed"},..]}  ("resolution": what it sets)
  "refuse_transitions": [names]  these transitions are offered but refused with 400 (a
                                 workflow validator saying no)
  "context_path": "/jira"        the tracker answers only below this path (JIRA_BASE_URL then
                                 ends in it), as one deployed with a context path; the stand-in
                                 controls answer with and without it
  "index_lag_ms": N              search does not see issues younger than N ms (default 0)
  "max_results": N               most issues per search page, comments per page (default 1000)
  "existing": [{"labels":[..],"status":"Done","resolution":"Fixed","summary":"..",
                "project":".."}, ..]   issues there from the start, keys PROJECT-1, -2, ... in
                                 order (an existing issue in a done status without a
                                 resolution gets Done)
  the knobs, also set later by POST /standin/knobs; each a way a proxy or the tracker misbehaves:
  "ignore_start_at": true | "echo"   search and comment pages start at 0 whatever startAt asks;
                                 true: the answer says startAt 0, "echo": the startAt asked
  "report_total": N              search and comment pages say this total
  "search_without_labels": true  the issues of search answers come without fields.labels
  "browse_lost": true            the account lost its Browse permission: every issue call and
                                 the project call answer 404 (as for an issue that does not
                                 exist), a search in the project 400, and a creation fails
                                 each element with "valid project is required"
  "queue": [entries]
Queue entries shape the next requests, in order: a request takes the first entry whose "on"
matches it ("on": a regular expression against "METHOD /path", e.g. "POST .*/issue/bulk";
without "on" an entry matches any request). When the queue is used up requests are answered
normally. An entry is an object with
  "status": 500 (or any code)  answer that status with an error body, create or change nothing
  "status": 504, "act": true   do the work (create, comment, transition), then answer 504
  "status": "hang"             read the request and never answer ("act": true: do the work first)
  "status": "close"            read the request and drop the connection without an answer
                               ("act": true: do the work first)
  "status": "late"             do the work, answer normally after "delay_ms" (default 10000),
                               i.e. after the client stopped waiting
  "status": 201, "body": "<html>.."   answer that status with this text (text/html) instead of
                               the tracker's answer ("act": true: do the work first)
  "reject_assignees": [names]  for this request, also reject these assignees
  "knobs": {..}                from this request on, these knobs (above), as POST /standin/knobs
  {}                           answer normally
Example: [{"status":503},{"on":"POST .*/bulk","status":504,"act":true},{"status":"late"}]

--log FILE gets one JSON line per request:
  {"n":1,"time":...,"method":"POST","path":...,"headers":{...},"body":<parsed JSON or text>,
   "behaviour":"normal"|"status"|"body"|"hang"|"close"|"late","acted":true|false,"status":201,
   "created":["ORVEXSQ-1",...],"failed":[{"element":1,"errors":{...}}],
   "found":[keys] (search), "comment":key, "transition":{"key","name","to","resolution"},
   "person":{"key","status","resolution"} (a stand-in control)}
A request that gets no answer is logged when it arrives, with "status":"hang" or "close".
--summary LOG prints one line per request and the created keys in total.`;

const DEFAULT_PROJECTS = { ORVEXSQ: { name: 'Orvex Static Analysis',
  issue_types: ['Bug', 'Task', 'Story', 'Epic'], components: [] } };
const DEFAULT_PRIORITIES = ['Highest', 'High', 'Medium', 'Low', 'Lowest'];
const DEFAULT_RESOLUTIONS = [
  'Done', 'Fixed', 'Won\'t Fix', 'Won\'t Do', 'Duplicate', 'Cannot Reproduce', 'Not a Bug',
  'False Positive'
];

const CATEGORIES = {
  new: { id: 2, key: 'new', name: 'To Do' },
  indeterminate: { id: 4, key: 'indeterminate', name: 'In Progress' },
  done: { id: 3, key: 'done', name: 'Done' },
};

const WORKFLOWS = {
  'done-reopen': {
    statuses: { Open: 'new', 'In Progress': 'indeterminate', Done: 'done' },
    transitions: [
      { id: '11', name: 'Start Progress', from: ['Open'], to: 'In Progress' },
      { id: '21', name: 'Stop Progress', from: ['In Progress'], to: 'Open' },
      { id: '31', name: 'Done', from: ['Open', 'In Progress'], to: 'Done' },
      { id: '41', name: 'Reopen', from: ['Done'], to: 'Open' },
    ],
  },
  'no-done': {
    statuses: { Open: 'new', 'In Progress': 'indeterminate' },
    transitions: [
      { id: '11', name: 'Start Progress', from: ['Open'], to: 'In Progress' },
      { id: '21', name: 'Stop Progress', from: ['In Progress'], to: 'Open' },
    ],
  },
};

function parseArgs(argv) {
  const opts = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--help' || a === '-h') opts.help = true;
    else if (a === '--exit-with-stdin') opts.exitWithStdin = true;
    else if (['--port-file', '--log', '--script', '--summary'].includes(a) && i + 1 < argv.length)
      opts[a.slice(2)] = argv[++i];
    else throw new Error(`unknown or incomplete option ${a}`);
  }
  return opts;
}

function loadScript(file) {
  const raw = file ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
  const script = Array.isArray(raw) ? { queue: raw } : raw;
  let workflow = script.workflow || 'done-reopen';
  if (typeof workflow === 'string') {
    if (!WORKFLOWS[workflow]) throw new Error(`unknown workflow ${workflow}`);
    workflow = WORKFLOWS[workflow];
  }
  for (const category of Object.values(workflow.statuses)) {
    if (!CATEGORIES[category]) throw new Error(`unknown status category ${category}`);
  }
  const projects = script.projects || DEFAULT_PROJECTS;
  if (typeof projects !== 'object' || Object.keys(projects).length === 0)
    throw new Error('"projects" must name at least one project');
  for (const [key, p] of Object.entries(projects)) {
    if (!p || !Array.isArray(p.issue_types || []) || !Array.isArray(p.components || []))
      throw new Error(`project ${key}: issue_types and components must be lists`);
  }
  return {
    projects,
    priorities: script.priorities || DEFAULT_PRIORITIES,
    resolutions: script.resolutions || DEFAULT_RESOLUTIONS,
    rejectAll: script.reject_assignees || [],
    queue: (script.queue || []).map((e) => {
      if (e.knobs) setKnobs(defaultKnobs(), e.knobs); // checked now, set when the entry is taken
      return { ...e, on: e.on ? new RegExp(e.on) : null };
    }),
    workflow,
    refused: script.refuse_transitions || [],
    lag: script.index_lag_ms || 0,
    maxResults: script.max_results || 1000,
    existing: script.existing || [],
    knobs: setKnobs(defaultKnobs(), script),
    context: script.context_path ? String(script.context_path).replace(/\/+$/, '') : '',
  };
}

function defaultKnobs() {
  return { ignore_start_at: false, report_total: null, search_without_labels: false,
    browse_lost: false };
}

// The knobs named in `from` (script keys of the same names), checked; unknown ones are left to
// the caller (a script holds other keys too).
function setKnobs(knobs, from) {
  for (const name of Object.keys(knobs)) {
    if (!(name in from)) continue;
    const v = from[name];
    const ok = name === 'ignore_start_at' ? [true, false, 'echo'].includes(v)
      : name === 'report_total' ? v === null || (Number.isInteger(v) && v >= 0)
        : typeof v === 'boolean';
    if (!ok) throw new Error(`knob ${name}: ${JSON.stringify(v)} is not a value it takes`);
    knobs[name] = v;
  }
  return knobs;
}

// Writes beside the target and renames, so a reader never sees a partial port number.
function writeWhole(file, text) {
  const tmp = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.tmp`);
  fs.writeFileSync(tmp, text);
  fs.renameSync(tmp, file);
}

function authorised(header) {
  const token = process.env.STANDIN_TOKEN;
  const basic = process.env.STANDIN_BASIC;
  if (!token && !basic) return true;
  if (token && header === `Bearer ${token}`) return true;
  if (basic && header === `Basic ${Buffer.from(basic).toString('base64')}`) return true;
  return false;
}

function errorCollection(...messages) {
  return { errorMessages: messages, errors: {} };
}

// An HTML page for an answer, where the tracker (or what it runs in) answers with one.
class Page {
  constructor(title, text) {
    this.html = `<!doctype html><html lang="en"><head><title>${title}</title></head>` +
        `<body><h1>${title}</h1><p>${text}</p></body></html>`;
  }
}

// Outside the tracker's context path: the servlet container's own page.
const CONTAINER_404 = new Page('HTTP Status 404 \u2013 Not Found', 'The origin server did not ' +
    'find a current representation for the target resource or is not willing to disclose that ' +
    'one exists.');
// Inside it, an address that is none of the tracker's pages or calls.
const TRACKER_404 = new Page('Oops, you&#39;ve found a dead link.', 'The page you were looking ' +
    'for could not be found.');

class Refusal extends Error {
  constructor(status, reply) {
    super('refused');
    this.status = status;
    this.reply = reply;
  }
}

// ---- JQL, the part of it the pipeline uses ---------------------------------------------------

function tokenize(jql) {
  const tokens = [];
  const re = /"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|(!=|=|\(|\)|,)|([^\s=!(),"']+)/y;
  let at = 0;
  for (;;) {
    while (at < jql.length && /\s/.test(jql[at])) at++;
    if (at >= jql.length) return tokens;
    re.lastIndex = at;
    const m = re.exec(jql);
    if (m === null) throw new Error(`cannot read the query at '${jql.slice(at)}'`);
    at = re.lastIndex;
    if (m[1] !== undefined || m[2] !== undefined) {
      const v = m[1] !== undefined ? m[1] : m[2];
      tokens.push({ value: v.replace(/\\(.)/g, '$1'), quoted: true });
    } else if (m[3] !== undefined) {
      tokens.push({ op: m[3] });
    } else {
      tokens.push({ value: m[4], quoted: false });
    }
  }
}

const FIELDS = { project: 'project', labels: 'labels', status: 'status',
  statuscategory: 'statusCategory', key: 'key', issuekey: 'key' };

function parseJql(jql) {
  const tokens = tokenize(jql);
  let i = 0;
  const word = (t) => t && !t.quoted && t.value !== undefined ? t.value.toLowerCase() : null;
  const fail = (why) => { throw new Error(why); };
  const value = () => {
    const t = tokens[i++];
    if (!t || t.value === undefined) fail('a value is missing');
    return t.value;
  };
  const list = () => {
    if (!tokens[i] || tokens[i].op !== '(') fail("expected '(' after in");
    i++;
    const values = [value()];
    while (tokens[i] && tokens[i].op === ',') { i++; values.push(value()); }
    if (!tokens[i] || tokens[i].op !== ')') fail("expected ')' after the list");
    i++;
    return values;
  };
  const conditions = [];
  let order = null;
  while (i < tokens.length) {
    if (word(tokens[i]) === 'order' && word(tokens[i + 1]) === 'by') {
      i += 2;
      const field = word(tokens[i++]);
      if (!['key', 'created', 'id', 'issuekey'].includes(field)) fail(`cannot order by ${field}`);
      let desc = false;
      if (['asc', 'desc'].includes(word(tokens[i]))) desc = word(tokens[i++]) === 'desc';
      order = { desc };
      if (i < tokens.length) fail('nothing may follow ORDER BY');
      break;
    }
    const name = word(tokens[i++]);
    const field = FIELDS[name];
    if (!field) fail(`Field '${tokens[i - 1] ? tokens[i - 1].value : ''}' is not supported by the stand-in`);
    let op;
    let values;
    const t = tokens[i];
    if (t && t.op) {
      op = t.op;
      i++;
      if (op !== '=' && op !== '!=') fail(`unexpected '${op}'`);
      values = [value()];
    } else if (word(t) === 'in') {
      i++;
      op = 'in';
      values = list();
    } else if (word(t) === 'not' && word(tokens[i + 1]) === 'in') {
      i += 2;
      op = 'not in';
      values = list();
    } else if (word(t) === 'is' && word(tokens[i + 1]) === 'empty') {
      i += 2;
      op = 'is empty';
      values = [];
    } else {
      fail(`expected an operator after ${name}`);
    }
    conditions.push({ field, op, values });
    if (i < tokens.length && word(tokens[i]) === 'and') {
      i++;
      if (i >= tokens.length) fail('a condition is missing after AND');
    } else if (i < tokens.length && word(tokens[i]) !== 'order') {
      fail(`'${tokens[i].value || tokens[i].op}' is not supported here (only AND joins conditions)`);
    }
  }
  return { conditions, order };
}

function matches(issue, condition, workflow) {
  const { field, op, values } = condition;
  let have;
  if (field === 'project') have = [issue.project.toLowerCase()];
  else if (field === 'labels') have = issue.labels;
  else if (field === 'status') have = [issue.status.toLowerCase()];
  else if (field === 'key') have = [issue.key.toLowerCase()];
  else {
    const category = CATEGORIES[workflow.statuses[issue.status]];
    have = [category.key, category.name.toLowerCase(), String(category.id)];
  }
  const wanted = field === 'labels' ? values : values.map((v) => v.toLowerCase());
  const any = wanted.some((v) => have.includes(v));
  if (op === '=' || op === 'in') return any;
  if (op === 'is empty') return have.length === 0;
  return !any;
}

// One page of `all` as the knobs let it out: [startAt said, total said, items].
function page(knobs, all, startAt, maxResults) {
  const from = knobs.ignore_start_at ? 0 : startAt;
  const said = knobs.ignore_start_at === true ? 0 : startAt;
  const total = knobs.report_total === null ? all.length : knobs.report_total;
  return [said, total, all.slice(from, from + maxResults)];
}

// ---- the server --------------------------------------------------------------------------------

function serve(opts) {
  const script = loadScript(opts.script);
  const { workflow } = script;
  const initial = Object.keys(workflow.statuses)[0];
  let requests = 0;
  let nextId = 10000;
  const nextKey = {}; // project -> the number of its next key
  const firstProject = Object.keys(script.projects)[0];
  const project = (key) => Object.keys(script.projects).find((p) => p === key);
  // The projects the account sees: none once it lost its Browse permission.
  const visible = (key) => (script.knobs.browse_lost ? undefined : project(key));
  let nextComment = 20000;
  const issues = new Map(); // key -> issue
  const sockets = new Set();

  const log = (entry) => {
    if (opts.log) fs.appendFileSync(opts.log, JSON.stringify(entry) + '\n');
  };

  const statusOf = (name) => ({
    self: '', name, id: String(Object.keys(workflow.statuses).indexOf(name) + 1),
    statusCategory: CATEGORIES[workflow.statuses[name]],
  });

  const isDone = (status) => workflow.statuses[status] === 'done';
  const addIssue = (fields, labels, status, base, projectKey, resolution) => {
    const id = String(nextId++);
    const n = nextKey[projectKey] || 1;
    nextKey[projectKey] = n + 1;
    const key = `${projectKey}-${n}`;
    const issue = {
      id,
      key,
      project: projectKey,
      fields,
      labels,
      status: status || initial,
      resolution: resolution || null,
      created: Date.now(),
      comments: [],
      deleted: false,
      self: `${base}/rest/api/2/issue/${id}`
    };
    if (isDone(issue.status) && !issue.resolution) issue.resolution = 'Done';
    issues.set(key, issue);
    return issue;
  };
  for (const e of script.existing) {
    if (e.status && !workflow.statuses[e.status]) throw new Error(`unknown status ${e.status}`);
    if (e.project && !project(e.project)) throw new Error(`unknown project ${e.project}`);
    if (e.resolution && !script.resolutions.includes(e.resolution))
      throw new Error(`unknown resolution ${e.resolution}`);
    addIssue(
        {summary: e.summary || 'existing issue'}, e.labels || [], e.status, 'http://127.0.0.1',
        e.project || firstProject, e.resolution);
  }
  // Where an issue goes, and the resolution it gets: one of the done category keeps the one
  // given (else Done), any other has none.
  const moveTo = (issue, status, resolution) => {
    issue.status = status;
    issue.resolution = isDone(status) ? resolution || 'Done' : null;
  };
  const resolutionOf = (name) => {
    const i = script.resolutions.indexOf(name);
    return {self: `http://127.0.0.1/rest/api/2/resolution/${i + 1}`, id: String(i + 1), name};
  };

  const view = (issue, wanted, base) => {
    const all = {
      summary: issue.fields.summary,
      labels: issue.labels,
      status: statusOf(issue.status),
      resolution: issue.resolution ? resolutionOf(issue.resolution) : null,
      assignee: issue.fields.assignee || null,
    };
    const fields = {};
    for (const f of wanted)
      if (f in all) fields[f] = all[f];
    return { id: issue.id, key: issue.key, self: `${base}/rest/api/2/issue/${issue.id}`, fields };
  };

  const live = (key) => {
    const issue = issues.get(key);
    if (!issue || issue.deleted || script.knobs.browse_lost)
      throw new Refusal(404, errorCollection('Issue Does Not Exist'));
    return issue;
  };

  const offered = (issue) => workflow.transitions.filter((t) => t.from.includes(issue.status));

  // Each call: (request, parsed body, log entry, base address, queue step) -> [status, reply].
  const bulk = (req, parsed, entry, base, step) => {
    if (req.method !== 'POST') return [405, errorCollection('Method Not Allowed')];
    if (parsed === undefined) return [400, errorCollection('Unexpected character in the request body')];
    const updates = parsed && Array.isArray(parsed.issueUpdates) ? parsed.issueUpdates : [];
    if (updates.length === 0) return [400, errorCollection('Nothing to create: issueUpdates is empty.')];
    const reject = script.rejectAll.concat(step.reject_assignees || []);
    const created = [];
    const errors = [];
    updates.forEach((element, index) => {
      const fields = (element && element.fields) || {};
      const fieldErrors = {};
      const into = fields.project && fields.project.key ? visible(fields.project.key) : undefined;
      if (!fields.project || !fields.project.key) fieldErrors.project = 'project is required';
      else if (!into) fieldErrors.project = 'valid project is required';
      if (typeof fields.summary !== 'string' || fields.summary.trim() === '')
        fieldErrors.summary = 'You must specify a summary of the issue.';
      else if (fields.summary.length > 255)
        fieldErrors.summary = 'Summary must be less than 255 characters.';
      else if (/[\r\n]/.test(fields.summary))
        fieldErrors.summary = 'The summary is invalid because it contains newline characters.';
      if (!fields.issuetype || !fields.issuetype.name) fieldErrors.issuetype = 'issue type is required';
      else if (into && !(script.projects[into].issue_types || []).includes(fields.issuetype.name))
        fieldErrors.issuetype = 'valid issue type is required';
      if (fields.priority !== undefined) {
        const name = fields.priority && fields.priority.name;
        if (!script.priorities.includes(name)) fieldErrors.priority = `Priority name '${name}' is not valid`;
      }
      if (fields.components !== undefined) {
        const known = into ? script.projects[into].components || [] : [];
        const names = Array.isArray(fields.components) ? fields.components.map((c) => c && c.name) : [undefined];
        const bad = names.find((n) => !known.includes(n));
        if (bad !== undefined || !Array.isArray(fields.components))
          fieldErrors.components = `Component name '${bad}' is not valid`;
      }
      const assignee = fields.assignee && fields.assignee.name;
      if (typeof assignee === 'string' && reject.includes(assignee))
        fieldErrors.assignee = `User '${assignee}' does not exist.`;
      const labels = fields.labels === undefined ? [] : fields.labels;
      if (!Array.isArray(labels) || labels.some((l) => typeof l !== 'string' || l === '' ||
          /\s/.test(l) || l.length > 255))
        fieldErrors.labels = 'Labels must be a list of words without spaces, at most 255 characters each.';
      if (Object.keys(fieldErrors).length) {
        errors.push({ status: 400, elementErrors: { errorMessages: [], errors: fieldErrors },
          failedElementNumber: index });
        entry.failed.push({ element: index, errors: fieldErrors });
        return;
      }
      const issue = addIssue(fields, labels.slice(), null, base, into);
      created.push({ id: issue.id, key: issue.key, self: issue.self });
      entry.created.push(issue.key);
    });
    return [created.length ? 201 : 400, { issues: created, errors }];
  };

  const search = (req, parsed, entry, base, query) => {
    let params;
    if (req.method === 'GET') {
      params = {
        jql: query.get('jql') || '',
        fields: query.get('fields'),
        startAt: query.get('startAt'),
        maxResults: query.get('maxResults'),
      };
    } else if (req.method === 'POST') {
      if (!parsed || typeof parsed !== 'object') return [400, errorCollection('Unexpected character in the request body')];
      params = parsed;
    } else {
      return [405, errorCollection('Method Not Allowed')];
    }
    let jql;
    try {
      jql = parseJql(String(params.jql || ''));
    } catch (e) {
      return [400, errorCollection(`Error in the JQL Query: ${e.message}`)];
    }
    for (const c of jql.conditions) {
      const unknown = c.field === 'project' ? c.values.find((v) => !visible(v.toUpperCase())) : undefined;
      if (unknown !== undefined)
        return [400, errorCollection(`The value '${unknown}' does not exist for the field 'project'.`)];
    }
    let fields = params.fields;
    if (typeof fields === 'string') fields = fields.split(',').map((f) => f.trim());
    if (!Array.isArray(fields) || fields.length === 0 || fields.includes('*all') || fields.includes('*navigable'))
      fields = ['summary', 'labels', 'status', 'resolution', 'assignee'];
    const startAt = Math.max(0, parseInt(params.startAt, 10) || 0);
    const asked = parseInt(params.maxResults, 10);
    const maxResults = Math.min(Number.isNaN(asked) || asked < 0 ? 50 : asked, script.maxResults);
    const visibleBefore = Date.now() - script.lag;
    let found = [...issues.values()].filter((issue) => !issue.deleted && !script.knobs.browse_lost &&
        issue.created <= visibleBefore && jql.conditions.every((c) => matches(issue, c, workflow)));
    if (jql.order && jql.order.desc) found = found.reverse();
    const [said, total, shown] = page(script.knobs, found, startAt, maxResults);
    entry.found = shown.map((i) => i.key);
    const shownFields = script.knobs.search_without_labels ? fields.filter((f) => f !== 'labels') : fields;
    return [200, { expand: 'schema,names', startAt: said, maxResults, total,
      issues: shown.map((i) => view(i, shownFields, base)) }];
  };

  const issueCall = (req, parsed, entry, base, key, what, query) => {
    const issue = live(key);
    if (what === '') {
      if (req.method !== 'GET') return [405, errorCollection('Method Not Allowed')];
      return [200, view(issue, ['summary', 'labels', 'status', 'resolution', 'assignee'], base)];
    }
    if (what === 'comment') {
      if (req.method === 'GET') {
        // Paged like search: startAt, maxResults (cut to max_results), oldest first.
        const startAt = Math.max(0, parseInt(query.get('startAt'), 10) || 0);
        const asked = parseInt(query.get('maxResults'), 10);
        const maxResults = Math.min(Number.isNaN(asked) || asked < 0 ? 5000 : asked, script.maxResults);
        const [said, total, shown] = page(script.knobs, issue.comments, startAt, maxResults);
        return [200, { startAt: said, maxResults, total, comments: shown }];
      }
      if (req.method !== 'POST') return [405, errorCollection('Method Not Allowed')];
      if (!parsed || typeof parsed.body !== 'string' || parsed.body.trim() === '')
        return [400, { errorMessages: [], errors: { comment: 'Comment body can not be empty!' } }];
      const id = String(nextComment++);
      const comment = { self: `${base}/rest/api/2/issue/${issue.id}/comment/${id}`, id,
        body: parsed.body, created: new Date().toISOString() };
      issue.comments.push(comment);
      entry.comment = key;
      return [201, comment];
    }
    // transitions
    if (req.method === 'GET') {
      return [200, { expand: 'transitions', transitions: offered(issue).map((t) => ({
        id: t.id, name: t.name, to: statusOf(t.to) })) }];
    }
    if (req.method !== 'POST') return [405, errorCollection('Method Not Allowed')];
    const id = parsed && parsed.transition && String(parsed.transition.id || '');
    if (!id) return [400, errorCollection('Missing transition id.')];
    const t = offered(issue).find((o) => o.id === id);
    if (!t) {
      return [400, errorCollection(`It seems that you have tried to perform a workflow operation` +
        ` (${id}) that is not valid for the current state of this issue (${key}).`)];
    }
    if (script.refused.includes(t.name))
      return [400, errorCollection(`The transition ${t.name} was refused by a workflow validator.`)];
    const asked = parsed.fields && parsed.fields.resolution && parsed.fields.resolution.name;
    if (asked !== undefined && !script.resolutions.includes(asked))
      return [400, {errorMessages: [], errors: {resolution: `Resolution '${asked}' is not valid`}}];
    moveTo(issue, t.to, asked || t.resolution);
    entry.transition = {key, name: t.name, to: t.to, resolution: issue.resolution};
    return [204, null];
  };

  // GET /rest/api/2/myself: the account the credentials belong to.
  const myself = (req, base) => {
    if (req.method !== 'GET') return [405, errorCollection('Method Not Allowed')];
    const basic = process.env.STANDIN_BASIC;
    const auth = req.headers.authorization || '';
    const name = basic && auth.startsWith('Basic ') ? basic.split(':')[0] : 'teskal-bot';
    return [200, { self: `${base}/rest/api/2/user?username=${encodeURIComponent(name)}`,
      key: name, name, emailAddress: `${name}@orvex.test`, avatarUrls: {},
      displayName: 'Teskal Report', active: true, deleted: false, timeZone: 'Etc/UTC',
      locale: 'en_US', groups: { size: 1, items: [] }, applicationRoles: { size: 1, items: [] },
      expand: 'groups,applicationRoles' }];
  };

  // GET /rest/api/2/project/{key}: one of the script's projects, by its key in any case, while
  // the account may browse it.
  const projectCall = (req, base, wanted) => {
    if (req.method !== 'GET') return [405, errorCollection('Method Not Allowed')];
    const key = visible(wanted.toUpperCase());
    if (!key) return [404, errorCollection(`No project could be found with key '${wanted}'.`)];
    const id = String(10100 + Object.keys(script.projects).indexOf(key));
    const { name = key, issue_types: types = [], components = [] } = script.projects[key];
    return [200, { expand: 'description,lead,url,projectKeys,permissions',
      self: `${base}/rest/api/2/project/${id}`, id, key, description: '',
      lead: { name: 'admin', displayName: 'Administrator', active: true },
      components: components.map((name, i) => ({ self: `${base}/rest/api/2/component/${i + 1}`,
        id: String(i + 1), name })),
      issueTypes: types.map((name, i) => ({ self: `${base}/rest/api/2/issuetype/${i + 1}`,
        id: String(i + 1), description: '', name, subtask: false })),
      assigneeType: 'UNASSIGNED', versions: [], name, roles: {},
      projectKeys: [key], projectTypeKey: 'software', archived: false }];
  };

  const control = (req, parsed, entry, url) => {
    const del = /^\/standin\/delete\/([^/]+)$/.exec(url);
    if (del && req.method === 'POST') {
      const issue = issues.get(decodeURIComponent(del[1]));
      if (!issue) return [404, errorCollection('Issue Does Not Exist')];
      issue.deleted = true;
      entry.deleted = issue.key;
      return [204, null];
    }
    // A person at the tracker: resolves, reopens or moves an issue.
    const person = /^\/standin\/(resolve|reopen|move)\/([^/]+)$/.exec(url);
    if (person && req.method === 'POST') {
      const issue = issues.get(decodeURIComponent(person[2]));
      if (!issue || issue.deleted) return [404, errorCollection('Issue Does Not Exist')];
      const asked = parsed && typeof parsed === 'object' ? parsed : {};
      let status = initial;
      let resolution = null;
      if (person[1] === 'resolve') {
        status = asked.status || Object.keys(workflow.statuses).find(isDone);
        resolution = asked.resolution || 'Done';
        if (!script.resolutions.includes(resolution))
          return [400, errorCollection(`unknown resolution ${resolution}`)];
      } else if (person[1] === 'move') {
        status = asked.status;
        resolution = issue.resolution;
      }
      if (!workflow.statuses[status]) return [400, errorCollection(`unknown status ${status}`)];
      moveTo(issue, status, resolution);
      entry.person = {key: issue.key, status: issue.status, resolution: issue.resolution};
      return [204, null];
    }
    if (url === '/standin/knobs' && req.method === 'POST') {
      const asked = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : null;
      const unknown = asked ? Object.keys(asked).filter((k) => !(k in script.knobs)) : ['(not an object)'];
      if (unknown.length) return [400, errorCollection(`unknown knob(s): ${unknown.join(', ')}`)];
      try {
        setKnobs(script.knobs, asked);
      } catch (e) {
        return [400, errorCollection(e.message)];
      }
      entry.knobs = { ...script.knobs };
      return [204, null];
    }
    if (url === '/standin/issues' && req.method === 'GET') {
      return [
        200,
        [...issues.values()].map((i) => ({
                                   key: i.key,
                                   project: i.project,
                                   issuetype: i.fields.issuetype ? i.fields.issuetype.name : null,
                                   summary: i.fields.summary,
                                   priority: i.fields.priority ? i.fields.priority.name : null,
                                   components: (i.fields.components || []).map((c) => c.name),
                                   labels: i.labels,
                                   status: i.status,
                                   resolution: i.resolution,
                                   comments: i.comments.map((c) => c.body),
                                   deleted: i.deleted
                                 }))
      ];
    }
    return [404, errorCollection('null for uri: ' + url)];
  };

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const n = ++requests;
      const text = Buffer.concat(chunks).toString('utf8');
      let body = text;
      let parsed;
      try {
        parsed = JSON.parse(text);
        body = parsed;
      } catch (e) {
        parsed = undefined;
      }
      const url = new URL(req.url, 'http://127.0.0.1');
      const entry = {
        n, time: new Date().toISOString(), method: req.method, path: req.url,
        headers: req.headers, body, behaviour: 'normal', acted: false, status: null, created: [],
        failed: [],
      };
      const where = `${req.method} ${url.pathname}`;
      // The tracker's own path: below its context path, when it has one.
      const { context } = script;
      const inContext = !context || url.pathname === context ||
          url.pathname.startsWith(`${context}/`);
      const path = context && inContext ? url.pathname.slice(context.length) || '/' : url.pathname;
      const control_ = url.pathname.startsWith('/standin/') ||
          (inContext && path.startsWith('/standin/'));
      let step = {};
      if (!control_) {
        const at = script.queue.findIndex((e) => !e.on || e.on.test(where));
        if (at >= 0) step = script.queue.splice(at, 1)[0];
        if (step.knobs) setKnobs(script.knobs, step.knobs);
      }
      const base = `http://${req.headers.host || '127.0.0.1'}${context}`;
      const say = (what) => console.log(`#${n} ${req.method} ${req.url} -> ${what}`);

      const send = (status, reply) => {
        if (reply === null) {
          res.writeHead(status);
          res.end();
        } else if (reply instanceof Page) {
          res.writeHead(status, {
            'Content-Type': 'text/html;charset=UTF-8',
            'Content-Length': Buffer.byteLength(reply.html),
          });
          res.end(reply.html);
        } else {
          const payload = JSON.stringify(reply);
          res.writeHead(status, {
            'Content-Type': 'application/json;charset=UTF-8',
            'Content-Length': Buffer.byteLength(payload),
          });
          res.end(payload);
        }
      };
      const finish = (status, reply) => {
        entry.status = status;
        log(entry);
        say(`${status}` + (entry.created.length ? ` created ${entry.created.join(' ')}` : '') +
            (entry.failed.length ? ` failed ${entry.failed.length}` : ''));
        send(status, reply);
      };

      // The work itself: [status, reply].
      const act = () => {
        entry.acted = true;
        try {
          if (control_) {
            return control(req, parsed, entry,
                url.pathname.startsWith('/standin/') ? url.pathname : path);
          }
          if (!inContext || !path.startsWith('/rest/')) {
            entry.acted = false;
            return [404, inContext ? TRACKER_404 : CONTAINER_404];
          }
          if (!authorised(req.headers.authorization)) {
            entry.acted = false;
            return [401, errorCollection(
                'You are not authenticated. Authentication required to perform this operation.')];
          }
          if (path === '/rest/api/2/issue/bulk') return bulk(req, parsed, entry, base, step);
          if (path === '/rest/api/2/search') return search(req, parsed, entry, base, url.searchParams);
          if (path === '/rest/api/2/myself') return myself(req, base);
          const p = /^\/rest\/api\/2\/project\/([^/]+)\/?$/.exec(path);
          if (p) return projectCall(req, base, decodeURIComponent(p[1]));
          const m = /^\/rest\/api\/2\/issue\/([^/]+)(?:\/(comment|transitions))?\/?$/.exec(path);
          if (m) {
            return issueCall(req, parsed, entry, base, decodeURIComponent(m[1]), m[2] || '',
                url.searchParams);
          }
          entry.acted = false;
          return [404, errorCollection('null for uri: ' + req.url)];
        } catch (e) {
          if (e instanceof Refusal) return [e.status, e.reply];
          throw e;
        }
      };

      if (step.status === 'hang' || step.status === 'close') {
        if (step.act) act();
        entry.behaviour = step.status;
        entry.status = step.status;
        log(entry);
        if (step.status === 'hang') {
          say('no answer (hang)');
        } else {
          say('connection dropped');
          req.socket.destroy();
        }
        return;
      }
      if (step.status === 'late') {
        const [status, reply] = act();
        entry.behaviour = 'late';
        entry.status = status;
        log(entry);
        say(`${status}, answered after ${step.delay_ms || 10000} ms`);
        setTimeout(() => {
          if (!res.socket || res.socket.destroyed) return;
          send(status, reply);
        }, step.delay_ms || 10000);
        return;
      }
      if (typeof step.status === 'number' && typeof step.body === 'string') {
        entry.behaviour = 'body';
        if (step.act) act();
        entry.status = step.status;
        log(entry);
        say(`${step.status} with a scripted body` + (entry.created.length ? `, created ${entry.created.join(' ')}` : ''));
        res.writeHead(step.status, { 'Content-Type': 'text/html;charset=UTF-8',
          'Content-Length': Buffer.byteLength(step.body) });
        res.end(step.body);
        return;
      }
      if (typeof step.status === 'number') {
        entry.behaviour = 'status';
        if (step.act) act();
        return finish(step.status, step.status >= 500
          ? errorCollection('Internal server error (stand-in, scripted)')
          : errorCollection(`Scripted answer ${step.status} (stand-in)`));
      }
      const [status, reply] = act();
      finish(status, reply);
    });
  });

  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  const stop = () => {
    server.close();
    for (const s of sockets) s.destroy();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (opts.exitWithStdin) {
    process.stdin.on('end', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }

  server.listen(0, '127.0.0.1', () => {
    const port = server.address().port;
    writeWhole(opts['port-file'], String(port) + '\n');
    console.log(`tracker-standin: listening on http://127.0.0.1:${port}`);
  });
}

function summary(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.trim() !== '');
  const keys = [];
  for (const l of lines) {
    const e = JSON.parse(l);
    const sent = e.body && Array.isArray(e.body.issueUpdates) ? e.body.issueUpdates.length : 0;
    const created = e.created || [];
    const failed = e.failed || [];
    keys.push(...created);
    console.log(
        `#${e.n} ${e.method} ${e.path} ${sent} sent -> ${e.status}` +
        (created.length ? `, created ${created.join(' ')}` : '') +
        (failed.length ? `, ${failed.length} failed` : '') +
        (e.found ? `, found ${e.found.length}` : '') +
        (e.comment ? `, comment on ${e.comment}` : '') +
        (e.transition ? `, ${e.transition.key} ${e.transition.name} -> ${e.transition.to}` : '') +
        (e.person ? `, a person: ${e.person.key} ${e.person.status}` +
                 (e.person.resolution ? ` (${e.person.resolution})` : '') :
                                        ''));
  }
  console.log(`${lines.length} request(s), ${keys.length} issue(s) created` +
      (keys.length ? `: ${keys.join(' ')}` : ''));
}

function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(`tracker-standin: ${e.message}\n\n${USAGE}`);
    process.exit(64);
  }
  if (opts.help) {
    console.log(USAGE);
    return;
  }
  if (opts.summary) return summary(opts.summary);
  if (!opts['port-file']) {
    console.error(`tracker-standin: --port-file is required\n\n${USAGE}`);
    process.exit(64);
  }
  try {
    serve(opts);
  } catch (e) {
    console.error(`tracker-standin: ${e.message}`);
    process.exit(1);
  }
}

main();
